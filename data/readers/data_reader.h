// Reading data files: any open file into a sink (on several threads when it
// is a large regular file and the sink can be split, see parallel_reader.h;
// else with the block reader of one thread). Failures are thrown as
// BrisvelError: "error w/ <path>" for a file that cannot be opened or read, the
// format message for the first bad line.
#ifndef BRISVEL_DATA_READERS_DATA_READER_H
#define BRISVEL_DATA_READERS_DATA_READER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "data/readers/data_set_reader.h"
#include "data/readers/example_sinks.h"
#include "data/readers/parallel_reader.h"

namespace brisvel {

// The text the block reader holds at a time: memory holds the examples and
// one block rather than the whole file. A line longer than a block grows it.
constexpr size_t kReadBlockBytes = size_t(1) << 22;

struct ReadOptions {
  size_t block_bytes = kReadBlockBytes;
  int threads = 0;  // 0: worker_threads()
  size_t range_bytes = kParallelRangeBytes;
  size_t window_bytes = kDataSetWindowBytes;  // a data set's reader
  uint64_t parallel_from_bytes = kParallelFromBytes;
};

// Reads the rest of an open file, which stays open, into sink. Both ways of
// reading give the sink the same examples in the same order, and throw the
// same error for the same file.
void read_data(std::FILE* file, const std::string& path, ExampleSink& sink,
               const ReadOptions& options = ReadOptions());

// Opens, reads and closes the file at path.
void read_data_file(const std::string& path, ExampleSink& sink);

}  // namespace brisvel

#endif
