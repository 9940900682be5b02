#include "support/failing_file.h"

#include <sys/types.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>

namespace {

struct FailingSource {
  std::string text;
  size_t offset;
};

ssize_t read_then_fail(void* cookie, char* to, size_t size) {
  FailingSource* source = static_cast<FailingSource*>(cookie);
  if (source->offset == source->text.size()) {
    errno = EIO;
    return -1;
  }
  const size_t n = std::min(size, source->text.size() - source->offset);
  std::memcpy(to, source->text.data() + source->offset, n);
  source->offset += n;
  return static_cast<ssize_t>(n);
}

// The sources stay reachable from here until the process ends: a death
// test ends inside a read, with the stream still open, and the leak checker
// must not take that for a leak.
std::list<FailingSource>& sources() {
  static std::list<FailingSource> all;
  return all;
}

}  // namespace

std::FILE* file_failing_after(const std::string& text) {
  cookie_io_functions_t functions = {read_then_fail, nullptr, nullptr, nullptr};
  sources().push_back(FailingSource{text, 0});
  return fopencookie(&sources().back(), "r", functions);
}
