// Reading a regular file on several threads. Each round, every thread reads
// a range of the file itself (pread, so that the copy out of the page cache
// is parallel too and the bytes are parsed while they are in its cache),
// moves the range's ends to line ends, and parses it into a part of the
// sink; the parts are then handed to the sink in file order. Which of two
// faults is reported is the one that comes first in the file.
#ifndef BRISVEL_DATA_PARALLEL_READER_H
#define BRISVEL_DATA_PARALLEL_READER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "data/example_sink.h"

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

#endif
