#include "data/line_ranges.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "data/data_reader.h"
#include "data/parallel_reader.h"
#include "data/worker_threads.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The offset of the first "\n" at or after `from`, or size when there is
// none; false on a read error.
bool find_newline(int fd, uint64_t from, uint64_t size, uint64_t& found) {
  constexpr size_t kStep = size_t(1) << 16;
  std::vector<char> bytes(kStep);
  for (uint64_t at = from; at < size;) {
    const size_t wanted =
        static_cast<size_t>(std::min<uint64_t>(kStep, size - at));
    const ssize_t got = pread(fd, bytes.data(), wanted, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // an error, or a file cut short
    const void* nl = std::memchr(bytes.data(), '\n', static_cast<size_t>(got));
    if (nl != nullptr) {
      found = at + static_cast<uint64_t>(static_cast<const char*>(nl) -
                                         bytes.data());
      return true;
    }
    at += static_cast<uint64_t>(got);
  }
  found = size;
  return true;
}

// Where range `part` begins; range `parts` is the end of the last.
bool range_begin(int fd, uint64_t size, uint64_t part, uint64_t parts,
                 uint64_t& begin) {
  if (part >= parts) {
    begin = size;
    return true;
  }
  const uint64_t nominal = nominal_range(size, part, parts).begin;
  if (nominal == 0) {
    begin = 0;
    return true;
  }
  uint64_t newline = 0;
  if (!find_newline(fd, nominal - 1, size, newline)) return false;
  begin = std::min(newline + 1, size);
  return true;
}

}  // namespace

// part * size / parts without overflow: the quotient and the remainder are
// scaled apart.
ByteRange nominal_range(uint64_t size, uint64_t part, uint64_t parts) {
  const auto at = [&](uint64_t i) {
    return i * (size / parts) + i * (size % parts) / parts;
  };
  ByteRange range;
  range.begin = at(part);
  range.end = at(part + 1);
  return range;
}

RangeReading read_line_range(const std::string& path, uint64_t part,
                             uint64_t parts, ExampleSink& sink) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (file == nullptr) throw file_error(path);
  RangeReading reading;
  reading.file = take_snapshot(file.get());
  if (!reading.file.regular)
    throw file_error(
        path, "its lines are read in ranges, which needs a regular file");
  const int fd = fileno(file.get());
  const uint64_t size = reading.file.size;
  ByteRange range;
  if (!range_begin(fd, size, part, parts, range.begin) ||
      !range_begin(fd, size, part + 1, parts, range.end))
    throw file_error(path);
  // As read_data has it: starting threads for a small range costs more
  // than they save.
  const int threads =
      range.end - range.begin < kParallelFromBytes ? 1 : worker_threads();
  reading.lines =
      read_in_parallel(fd, range.begin, range.end, path, sink, threads,
                       kParallelRangeBytes, range.begin == 0);
  check_unchanged(file.get(), reading.file, size - reading.file.offset, path);
  return reading;
}

BrisvelError in_whole_file(const BrisvelError& error, uint64_t lines_before) {
  if (error.kind != ErrorKind::kFormat || error.line == 0) return error;
  const std::string where = where_and_what(error.path, error.line, "");
  if (error.detail.compare(0, where.size(), where) != 0) return error;
  return format_error(error.path, error.line + lines_before,
                      error.detail.substr(where.size()));
}
