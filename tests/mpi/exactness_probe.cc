// The exactness tests' program across processes: trains on the data held in
// parts as train_mpi does and prints the fingerprints of probe_runs.h on
// rank 0, for the tests to compare with one process's bit for bit.
//   exactness_probe <train> <test> <train shards> <test shards>
//   exactness_probe --beyond-draws   a set larger than the draws reach
#include <iostream>
#include <string>

#include "mpi/part_sets.h"
#include "mpi/probe_runs.h"
#include "tools/mpi_edge.h"
#include "tools/parts_command.h"
#include "training/training.h"

using namespace brisvel;

namespace {

// Parts that hold more examples together than a draw reaches: the training
// is refused on the whole set's count before any draw, so the parts need
// not be there.
int train_beyond_draws(ProcessGroup& group) {
  const DataSet none;
  const uint64_t each = (uint64_t(1) << 31) / group.size() + 1;
  const PartLayout layout(std::vector<uint64_t>(group.size(), each));
  GatheredSource source(group, none, layout);
  const PartScoringSet set(group, none, layout.total(), layout.total());
  CRandGenerator generator;
  run_training(source, set, set, 1, TrainParams(), generator, nullptr, nullptr);
  return 0;
}

int probe_main(ProcessGroup& group, int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--beyond-draws")
    return train_beyond_draws(group);
  if (argc != 5) return 1;
  PartsTrainingData data(group, DataLocation{argv[1], std::atoi(argv[3])},
                         DataLocation{argv[2], std::atoi(argv[4])});
  const std::string lines = probe_fingerprints(
      data.source(), data.train_set(), data.test_set(), data.dimension());
  if (group.rank() == 0) std::cout << lines;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return run_mpi_tool_main(probe_main, argc, argv);
}
