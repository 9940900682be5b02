#include "data/brisvel_error.h"

#include <ostream>

BrisvelError::BrisvelError(ErrorKind kind, const std::string& message,
                           const std::string& path, uint64_t line)
    : std::runtime_error(message), kind(kind), path(path), line(line) {}

BrisvelError file_error(const std::string& path) {
  return BrisvelError(ErrorKind::kFile, "error w/ " + path, path);
}

void print_error(std::ostream& os, const BrisvelError& error) {
  os << error.what() << std::endl;
}
