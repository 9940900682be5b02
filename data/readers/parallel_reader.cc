#include "data/readers/parallel_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "data/formats/data_parser.h"
#include "data/readers/compressed_input.h"
#include "data/readers/data_cache.h"
#include "data/system/threads.h"

namespace brisvel {

namespace {

// Ranges per thread and round: enough that threads which come free take
// the ranges that are left (a page fault or a long line slows a range), and
// that the join between rounds is rare; only the threads' buffers, not the
// ranges, are held at a time.
constexpr int kRangesPerThread = 8;

// The bytes one thread has read: the file from window_start on.
class ThreadBuffer {
 public:
  // Reads the bytes of [from, to); false on a read error.
  bool read_window(int fd, uint64_t from, uint64_t to) {
    window_start = from;
    held = 0;
    return extend(fd, to);
  }

  // The file offset of the first "\n" at or after offset, reading on as
  // needed; file_size when there is none.
  bool next_newline(int fd, uint64_t offset, uint64_t file_size,
                    uint64_t& found) {
    for (;;) {
      const uint64_t held_end = window_start + held;
      if (offset < held_end) {
        const char* p = bytes.data() + (offset - window_start);
        const void* nl = std::memchr(p, '\n', held_end - offset);
        if (nl != nullptr) {
          found = window_start + (static_cast<const char*>(nl) - bytes.data());
          return true;
        }
        offset = held_end;
      }
      if (held_end >= file_size) {
        found = file_size;
        return true;
      }
      if (!extend(fd, std::min(file_size, held_end + kStep))) return false;
    }
  }

  // The first "\n" in the bytes held of [from, to); false when there is
  // none.
  bool newline_within(uint64_t from, uint64_t to, uint64_t& found) const {
    to = std::min<uint64_t>(to, window_start + held);
    if (from >= to) return false;
    const char* p = at(from);
    const void* nl = std::memchr(p, '\n', static_cast<size_t>(to - from));
    if (nl == nullptr) return false;
    found = from + static_cast<uint64_t>(static_cast<const char*>(nl) - p);
    return true;
  }

  const char* at(uint64_t offset) const {
    return bytes.data() + (offset - window_start);
  }

  int read_error = 0;  // errno of a failed read; 0 for a file cut short

 private:
  static constexpr size_t kStep = size_t(1) << 16;

  // Appends the bytes up to file offset `to`.
  bool extend(int fd, uint64_t to) {
    const size_t wanted = static_cast<size_t>(to - (window_start + held));
    if (bytes.size() < held + wanted) bytes.resize(held + wanted);
    while (window_start + held < to) {
      const ssize_t got = pread(fd, bytes.data() + held,
                                static_cast<size_t>(to - window_start - held),
                                static_cast<off_t>(window_start + held));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {  // an error, or a file cut short
        read_error = got < 0 ? errno : 0;
        return false;
      }
      held += static_cast<size_t>(got);
    }
    return true;
  }

  std::vector<char> bytes;
  uint64_t window_start = 0;
  size_t held = 0;
};

// What one range of a round gave.
struct RangeOutcome {
  std::unique_ptr<ExampleSink> part;
  LabelRule labels = LabelRule::kSigns;  // the rule of the sink parted
  uint64_t end = 0;  // where the range ended; 0 for a range without lines
  uint64_t lines = 0;
  uint64_t bad_line = 0;  // 1-based within the range; 0 when none
  std::string problem;
  bool read_failed = false;
  int read_error = 0;
  std::exception_ptr fault;  // what the range's work threw (memory)
};

void parse_range(const char* p, const char* last, bool at_file_end,
                 bool text_start, RangeOutcome& out) {
  DataParser parser(*out.part, out.labels);
  if (text_start) {
    const char* problem = nullptr;
    p = skip_byte_order_mark(p, last, problem);
    if (problem != nullptr) {
      out.bad_line = 1;
      out.problem = problem;
      return;
    }
  }
  // Every pair holds a colon, and the sink may add some to each line: the
  // part can size its storage once.
  size_t pairs = static_cast<size_t>(count_colons(p, last));
  if (const size_t added = out.part->added_pairs())
    pairs += added * static_cast<size_t>(count_lines(p, last));
  out.part->expect_pairs(pairs);
  ParseStop stop = parser.parse_lines(p, last);
  if (!stop.problem && at_file_end)
    stop.problem = parser.parse_last_line(stop.rest, last);
  if (stop.problem) {
    out.bad_line = parser.lines + 1;
    out.problem = *stop.problem;
  }
  out.lines = parser.lines;
}

// Range i of a round covers the lines that start in [nominal_i,
// nominal_{i+1}): it begins after the first "\n" at or after nominal_i - 1
// and ends after the first "\n" at or after nominal_{i+1} - 1, so that
// neighbouring ranges find the same boundary on their own. A range without
// such a "\n" before its end holds no line start (it lies inside a long
// line) and reads no further: the range where the line starts holds it, so
// that a line's bytes are held once, whatever the number of threads.
void read_range(int fd, uint64_t round_start, uint64_t nominal,
                uint64_t next_nominal, uint64_t file_size, bool text_start,
                ThreadBuffer& buffer, RangeOutcome& out) {
  out.end = file_size;
  const bool first = nominal == round_start;
  const uint64_t window = first ? nominal : nominal - 1;
  if (window >= file_size) return;
  uint64_t begin = nominal, end = file_size, newline = 0;
  bool ok = buffer.read_window(fd, window, std::min(next_nominal, file_size));
  if (ok && !first) {
    if (!buffer.newline_within(window, next_nominal - 1, newline)) {
      out.end = 0;
      return;
    }
    begin = newline + 1;
  }
  if (ok && next_nominal < file_size) {
    ok = buffer.next_newline(fd, next_nominal - 1, file_size, newline);
    end = std::min(newline + 1, file_size);
  }
  if (!ok) {
    out.read_failed = true;
    out.read_error = buffer.read_error;
    return;
  }
  out.end = end;
  if (begin < end)
    parse_range(buffer.at(begin), buffer.at(end), end == file_size,
                text_start && first, out);
}

// A read that failed: a file that is shorter now than it was changed while
// it was read; else the read's own error.
[[noreturn]] void read_failure(int fd, uint64_t size, const std::string& path,
                               int error) {
  struct stat info;
  if (error == 0 ||
      (fstat(fd, &info) == 0 && static_cast<uint64_t>(info.st_size) != size))
    throw file_error(path, "the file changed while it was read");
  throw system_file_error(path, error);
}

}  // namespace

uint64_t read_in_parallel(int fd, uint64_t start, uint64_t size,
                          const std::string& path, ExampleSink& sink,
                          int threads, size_t range_bytes, bool text_start) {
  const int ranges = kRangesPerThread * threads;
  // One buffer a thread of the pool, filled only by the threads that read.
  std::vector<ThreadBuffer> buffers(std::max(threads, worker_threads()));
  std::vector<RangeOutcome> outcomes(ranges);
  uint64_t lines_before = 0;
  for (uint64_t round = start; round < size;) {
    for (RangeOutcome& out : outcomes) {
      out = RangeOutcome();
      out.part = sink.new_part();
      out.labels = sink.label_rule();
    }
    // No exception may leave a task: each range keeps its own, so that the
    // first fault in file order is the one told.
    parallel_for(ranges, threads, [&](size_t i, int thread) {
      RangeOutcome& out = outcomes[i];
      try {
        read_range(fd, round, round + uint64_t(i) * range_bytes,
                   round + uint64_t(i + 1) * range_bytes, size,
                   text_start && round == start, buffers[thread], out);
      } catch (...) {
        out.fault = std::current_exception();
      }
    });
    // The parts in file order: the first fault in the file is the one told.
    uint64_t round_end = round;
    for (RangeOutcome& out : outcomes) {
      if (out.fault) std::rethrow_exception(out.fault);
      if (out.read_failed) read_failure(fd, size, path, out.read_error);
      if (out.bad_line != 0)
        throw format_error(path, lines_before + out.bad_line, out.problem);
      sink.append_part(*out.part);
      lines_before += out.lines;
      round_end = std::max(round_end, out.end);
    }
    // The next round starts where the last range with lines ended.
    round = round_end;
  }
  return lines_before;
}

namespace {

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
    if (got <= 0) {  // an error, or a file cut short
      if (got == 0) errno = 0;
      return false;
    }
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
  const OpenFile file = open_for_reading(path);
  RangeReading reading;
  reading.file = take_snapshot(file.get());
  if (!reading.file.regular)
    throw file_error(
        path, "its lines are read in ranges, which needs a regular file");
  const int fd = fileno(file.get());
  if (starts_as_data_cache(fd))
    throw file_error(path,
                     "a binary cache is read whole, not in ranges: give its "
                     "text, or one cache a shard");
  const uint64_t size = reading.file.size;
  // A compressed text's lines are not at its bytes' places.
  unsigned char magic[kMagicBytes];
  const ssize_t got = pread(fd, magic, sizeof magic, 0);
  const Compression format =
      compression_of(magic, got > 0 ? static_cast<size_t>(got) : 0);
  if (format != Compression::kNone)
    throw file_error(path, std::string("a ") + compression_name(format) +
                               " file cannot be read in ranges by several "
                               "processes: decompress it first");
  ByteRange range;
  if (!range_begin(fd, size, part, parts, range.begin) ||
      !range_begin(fd, size, part + 1, parts, range.end))
    read_failure(fd, size, path, errno);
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

}  // namespace brisvel
