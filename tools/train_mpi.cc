// train across processes: the options, printed lines and model file of
// train, with the training and test sets held in parts, one a process (one
// file read in ranges, or shard files). Run under mpirun; rank 0 alone
// prints and writes.
#include <cstdlib>
#include <iostream>
#include <string>

#include "mpi/data_parts.h"
#include "tools/mpi_edge.h"
#include "tools/parts_command.h"
#include "tools/tool_edge.h"
#include "tools/train_command.h"

using namespace brisvel;

namespace {

// The fault tests' switch, in the test build of this tool only
// (BRISVEL_TEST_ABORT_SWITCH): the process of this rank dies as a crashing
// one would, once the parts are read.
bool aborts_here(const ProcessGroup& group) {
#ifdef BRISVEL_TEST_ABORT_SWITCH
  const char* rank = std::getenv("BRISVEL_TEST_ABORT_RANK");
  return rank != nullptr && std::to_string(group.rank()) == rank;
#else
  (void)group;
  return false;
#endif
}

// A shard is an input like the data file it stands for.
std::vector<RolePath> shard_inputs(const TrainArgs& a, const PartsArgs& parts) {
  std::vector<RolePath> shards;
  for (int i = 0; i < parts.shards; ++i)
    shards.push_back({"a training shard", shard_name(a.train_path, i)});
  for (int i = 0; i < parts.test_shards; ++i)
    shards.push_back({"a test shard", shard_name(a.test_path, i)});
  if (!parts.manifest.empty())
    shards.push_back({"the shards' manifest", parts.manifest});
  return shards;
}

int train_mpi_main(ProcessGroup& group, int argc, char** argv) {
  TrainArgs a;
  PartsArgs parts;
  learning::cmd_line cmd;
  register_parts_options(cmd, parts, true);
  const bool writes = group.rank() == 0;
  if (const std::optional<int> done =
          parse_train_command(argc, argv, cmd, a, writes, [&] {
            return parts_usage_problem(parts, a.train_path, a.test_path);
          }))
    return *done;
  group.set_wait_limit(parts.timeout);
  // Across processes the automatic solver is Newton's method, whose
  // iterations and work a process do not depend on the processes (the
  // dual's partitions, K = 1 by default, would leave all but one idle);
  // with -partitions, or checkpoints (Newton's method keeps none), the
  // dual's. The dual hands nothing over: its partitions alone fix its bits.
  if (a.params.solver == Solver::kAuto)
    a.params.solver = a.params.dual.partitions == 0 &&
                              a.params.checkpoint_path.empty() &&
                              a.params.resume_path.empty()
                          ? Solver::kNewton
                          : Solver::kDual;
  a.params.hands_over = false;
  PhaseTimes times;
  DualTraffic traffic;
  NewtonTraffic newton_traffic;
  const auto load_parts = [&](double bias) {
    const double start = wall_seconds();
    std::unique_ptr<TrainingData> data = std::make_unique<PartsTrainingData>(
        group, DataLocation{a.train_path, parts.shards, parts.manifest},
        DataLocation{a.test_path, parts.test_shards}, bias, &traffic,
        &newton_traffic);
    times.reading = wall_seconds() - start;
    if (aborts_here(group)) std::abort();
    if (!parts.times) return data;
    return std::unique_ptr<TrainingData>(
        std::make_unique<TimedTrainingData>(std::move(data), times));
  };
  const int status = run_train_command(a, cmd.program_name, writes, load_parts,
                                       shard_inputs(a, parts));
  const bool partitioned = solver_info(a.params.solver).has_partitions;
  if (writes && parts.times) {
    print_times(std::cerr, times);
    if (partitioned) print_dual_times(std::cerr, traffic);
    if (a.params.solver == Solver::kNewton)
      print_newton_times(std::cerr, newton_traffic);
  }
  if (writes && !a.quiet && partitioned && traffic.partitions < group.size())
    std::cerr << cmd.program_name << ": " << traffic.partitions
              << (traffic.partitions == 1 ? " partition ran on "
                                          : " partitions ran on ")
              << group.size() << " processes, "
              << group.size() - traffic.partitions
              << " of which held no examples; -partitions " << group.size()
              << " or more puts every process to work" << std::endl;
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  return run_mpi_tool_main(train_mpi_main, argc, argv);
}
