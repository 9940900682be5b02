// Reading data files: the block reader over an open file, the whole-file
// convenience, and the in-memory parse. Failures are thrown as BrisvelError:
// "error w/ <path>" for a file that cannot be opened or read, the format
// message for the first bad line.
#ifndef BRISVEL_DATA_DATA_READER_H
#define BRISVEL_DATA_DATA_READER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "data/brisvel_error.h"
#include "data/data_set.h"
#include "data/example_sink.h"

// The text the reader holds at a time: memory holds the examples and one
// block rather than the whole file. A line longer than a block grows it.
constexpr size_t kReadBlockBytes = size_t(1) << 22;

// With several threads, the file is read in ranges of about this size; each
// thread holds one at a time, so that a streamed evaluator on 15 threads
// stays within about 15 MiB (1 MiB ranges read a large file no faster).
constexpr size_t kParallelRangeBytes = size_t(256) << 10;

// A file smaller than this is read by one thread: starting threads would
// cost more than they save.
constexpr uint64_t kParallelFromBytes = uint64_t(1) << 21;

struct ReadOptions {
  size_t block_bytes = kReadBlockBytes;
  int threads = 0;  // 0: worker_threads()
  size_t range_bytes = kParallelRangeBytes;
  uint64_t parallel_from_bytes = kParallelFromBytes;
};

// A line that is not in the data format: the format's message, then
// "<path>:<line>: <problem>"; line is 1-based.
BrisvelError format_error(const std::string& path, uint64_t line,
                          const std::string& problem);

// Reads the rest of an open file, which stays open, into sink: a regular
// file large enough, into a sink that can be split, on several threads (see
// parallel_reader.h); anything else (small files, pipes, standard input)
// with the block reader of one thread. Both give the sink the same examples
// in the same order, and throw the same error for the same file.
void read_data(std::FILE* file, const std::string& path, ExampleSink& sink,
               const ReadOptions& options = ReadOptions());

// Opens, reads and closes the file at path.
void read_data_file(const std::string& path, ExampleSink& sink);
DataSet read_data_set(const std::string& path);

// Where the first bad line of a text is; bad_line 0 when there is none.
struct ParseVerdict {
  uint64_t bad_line = 0;    // 1-based
  uint64_t bad_offset = 0;  // of the line's first byte
  std::string problem;      // what is wrong with it
  bool ok() const { return bad_line == 0; }
};

// Parses data text held in memory into sink.
ParseVerdict parse_data_text(const char* begin, const char* end,
                             ExampleSink& sink);

// parse_data_text appending to two sequences, with dimension set to one more
// than the text's largest index; false at a bad line.
bool ParseDataText(const char* begin, const char* end,
                   std::vector<simple_sparse_vector>& examples,
                   std::vector<int>& labels, uint32_t& dimension);

#endif
