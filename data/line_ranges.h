// A data file shared by several readers (processes) that each parse one
// range of its bytes. Range i of n holds the lines that start in its nominal
// bytes [i size / n, (i + 1) size / n), by the parallel reader's boundary
// rule: a range begins after the first "\n" at or after its nominal start
// - 1, so that neighbouring ranges find the same boundary on their own and
// the ranges in order give the file's lines in order, each once.
#ifndef BRISVEL_DATA_LINE_RANGES_H
#define BRISVEL_DATA_LINE_RANGES_H

#include <cstdint>
#include <string>

#include "data/brisvel_error.h"
#include "data/example_sink.h"
#include "data/file_snapshot.h"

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

#endif
