// Where a data set of a job lives, and each process's reading of its part:
// either one file that every process can read (a shared file system), of
// which process r parses the r-th of P byte ranges cut at line ends
// (line_ranges.h), or shard files named by a pattern (shard_names.h), of
// which each process reads a run, in order. Either way the parts follow
// each other in rank order, so the set's order is the file's, or the
// shards' one after the other.
#ifndef BRISVEL_MPI_DATA_PARTS_H
#define BRISVEL_MPI_DATA_PARTS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data/example_sink.h"
#include "mpi/process_group.h"

struct DataLocation {
  std::string path;  // the file, or the shards' pattern
  int shards = 0;    // 0: one file read in ranges
};

// The shards [first, end) that process rank of size reads: runs as even as
// they can be, in rank order (with fewer shards than processes some read
// none).
struct ShardRun {
  int first = 0, end = 0;
};
ShardRun shard_run(int rank, int size, int shards);

// What a process's sink holds once its part is read.
struct PartContents {
  uint64_t examples = 0;
  uint32_t dimension = 0;
};

// What every process knows once all parts are read.
struct PartsRead {
  std::vector<uint64_t> examples;  // each part's count, in rank order
  uint32_t dimension = 0;          // the largest of the parts'
  uint64_t total() const;
};

// Reads this process's part into sink (which must give parts when the data
// are one file); contents tells what the sink then holds. Then the
// processes meet: a fault in any process stops every process, the first
// fault in the set's order being the one told (a bad line numbered in the
// whole file, or in its shard), and a file that processes found different
// is a file that changed while it was read.
PartsRead read_parts(ProcessGroup& group, const DataLocation& where,
                     ExampleSink& sink,
                     const std::function<PartContents()>& contents);

#endif
