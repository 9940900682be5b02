// The library's one error type. Below the edge nothing prints or ends the
// process: every failure travels up as a BrisvelError (or as the standard
// allocation failure), and only the edge (the tools, the process-ending entry
// points of the library, the Python binding) prints it and decides.
#ifndef BRISVEL_DATA_BRISVEL_ERROR_H
#define BRISVEL_DATA_BRISVEL_ERROR_H

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>

enum class ErrorKind {
  kFile,       // a file that cannot be opened, read or written
  kFormat,     // a data file line that is not in the data format
  kDimension,  // an assignment between weight vectors of unequal dimension
  kTraining,   // a training that cannot run as asked
  kParams,     // an experiment parameter file that cannot be used
};

class BrisvelError : public std::runtime_error {
 public:
  // what() is the message line exactly as the edge prints it.
  BrisvelError(ErrorKind kind, const std::string& message,
               const std::string& path = std::string(), uint64_t line = 0);

  ErrorKind kind;
  std::string path;  // the file concerned, or empty
  uint64_t line;     // its 1-based line, or 0 when not known
};

// "error w/ " and the path: a file that cannot be opened, read or written.
BrisvelError file_error(const std::string& path);

// Writes the error's message line to the stream, then a newline and a flush.
void print_error(std::ostream& os, const BrisvelError& error);

#endif
