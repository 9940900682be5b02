#include "support/failing_file.h"

#include <cerrno>
#include <cstring>
#include <sys/types.h>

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

int close_source(void* cookie) {
  delete static_cast<FailingSource*>(cookie);
  return 0;
}

}  // namespace

std::FILE* file_failing_after(const std::string& text) {
  cookie_io_functions_t functions = {read_then_fail, nullptr, nullptr,
                                     close_source};
  return fopencookie(new FailingSource{text, 0}, "r", functions);
}
