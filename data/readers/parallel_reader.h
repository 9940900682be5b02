// Reading a regular file on several threads. Each round, every thread reads
// a range of the file itself (pread, so that the copy out of the page cache
// is parallel too and the bytes are parsed while they are in its cache),
// moves the range's ends to line ends, and parses it into a part of the
// sink; the parts are then handed to the sink in file order. Which of two
// faults is reported is the one that comes first in the file.
//
// A data file shared by several readers (processes) that each parse one
// range of its bytes. Range i of n holds the lines that start in its nominal
// bytes [i size / n, (i + 1) size / n), by the parallel reader's boundary
// rule: a range begins after the first "\n" at or after its nominal start
// - 1, so that neighbouring ranges find the same boundary on their own and
// the ranges in order give the file's lines in order, each once.
#ifndef BRISVEL_DATA_READERS_PARALLEL_READER_H
#define BRISVEL_DATA_READERS_PARALLEL_READER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "data/brisvel_error.h"
#include "data/readers/example_sinks.h"
#include "data/readers/text_file.h"

namespace brisvel {

// With several threads, a file is read in ranges of about this size; each
// thread holds one at a time, so that a streamed evaluator stays within a
// few MiB whatever the file's size.
constexpr size_t kParallelRangeBytes = size_t(256) << 10;

// A file smaller than this is read by one thread: starting threads would
// cost more than they save.
constexpr uint64_t kParallelFromBytes = uint64_t(1) << 21;

// Reads [start, size) of the open file descriptor fd into sink, whose
// new_part must give parts, with `threads` threads taking ranges of about
// range_bytes as they come free; memory holds one range per thread (and the
// rest of a line that crosses a range's end), and the parts of a round.
// text_start: whether the text begins at start, so that a byte-order mark is
// looked for there (not when [start, size) is one range of a longer text).
// Returns the number of lines read; a fault's line number counts from start.
uint64_t read_in_parallel(int fd, uint64_t start, uint64_t size,
                          const std::string& path, ExampleSink& sink,
                          int threads, size_t range_bytes,
                          bool text_start = true);

struct ByteRange {
  uint64_t begin = 0, end = 0;
};

// The nominal bytes of range `part` of `parts` of a text of `size` bytes.
ByteRange nominal_range(uint64_t size, uint64_t part, uint64_t parts);

// What reading one range found.
struct RangeReading {
  uint64_t lines = 0;  // the lines of the range, comment lines included
  FileSnapshot file;   // the file as the reader found it
};

// Reads the lines of range `part` of `parts` of the regular file at path into
// sink, which must give parts, on worker_threads() threads (one for a range
// smaller than kParallelFromBytes). A byte-order mark is looked for only at
// the file's first byte. Throws file_error for a file that cannot be read,
// is not regular, or changes while it is read, and format_error for a bad
// line, whose number counts from the range's first line (in_whole_file
// makes it the file's).
RangeReading read_line_range(const std::string& path, uint64_t part,
                             uint64_t parts, ExampleSink& sink);

// A format error of a range as the file's: its line number moved past the
// lines of the ranges before it. Other errors are returned as they are.
BrisvelError in_whole_file(const BrisvelError& error, uint64_t lines_before);

}  // namespace brisvel

#endif
