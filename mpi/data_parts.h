// Where a data set of a job lives, and each process's reading of its part:
// either one file that every process can read (a shared file system), of
// which process r parses the r-th of P byte ranges cut at line ends
// (line_ranges.h), or shard files named by a pattern (shard_names.h), of
// which each process reads a run, in order. Either way the parts follow
// each other in rank order, so the set's order is the file's, or the
// shards' one after the other.
//
// Where each process's part of a set stands in the set's order: part r holds
// the examples [first(r), first(r + 1)), the parts following each other in
// rank order (a process may hold none).
//
// The names of a data set's shard files, from a pattern in the manner of
// printf: one conversion %d, with an optional 0 flag and width (part-%03d.txt
// names part-000.txt, part-001.txt, ...), and %% for a percent sign. The
// pattern is expanded here, never handed to printf, so that no other
// conversion in a user's text can read what is not there.
//
// A shard is checked before it is read: against its set's manifest
// (shard_sets.h), given or found beside the shards (manifest_beside), or
// without one for holding a line and ending in a line end, so that a shard
// cut short, swapped or empty is refused rather than trained on.
#ifndef BRISVEL_MPI_DATA_PARTS_H
#define BRISVEL_MPI_DATA_PARTS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "data/readers/example_sinks.h"
#include "mpi/process_group.h"

namespace brisvel {

class PartLayout {
 public:
  PartLayout() : offsets(1, 0) {}
  // The parts' example counts, in rank order.
  explicit PartLayout(const std::vector<uint64_t>& counts);

  uint64_t total() const { return offsets.back(); }
  uint64_t first(int rank) const { return offsets[static_cast<size_t>(rank)]; }
  // The process whose part holds the example at index (below total()).
  int owner(uint64_t index) const;

  std::vector<uint64_t> offsets;  // one more than the parts
};

// Why the pattern cannot name shards, if it cannot.
std::optional<std::string> shard_pattern_problem(const std::string& pattern);

// The name of shard i (from 0) of a pattern without problem.
std::string shard_name(const std::string& pattern, int i);

struct DataLocation {
  std::string path;  // the file, or the shards' pattern
  int shards = 0;    // 0: one file read in ranges
  // The shards' manifest; empty: the one beside them, where there is one.
  std::string manifest = "";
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

}  // namespace brisvel

#endif
