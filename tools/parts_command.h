// What the tools whose processes hold the data in parts add to train and
// test_objective: where the data's parts are, read into the training's
// data, and where the wall-clock time goes.
//   -shards N       the data file is a pattern naming N shard files
//   -times          the phases' wall-clock seconds on standard error
//   -test_shards M  the same as -shards for the test file (train_mpi)
//   -manifest FILE  the training shards' manifest (default: the one beside
//                   them, if any)
//   -timeout S      how long a process waits for one that stopped answering
//
// Where the wall-clock time of a training across processes goes, as rank 0
// sees it: reading its part, the iterations (and, of them, the exchanges of
// drawn examples, waits for slower processes included), and the
// measurement; for the dual solver, the moving of the examples to their
// partitions' processes, the rounds and their exchanges, and the bytes.
// train_mpi -times prints them, for the benchmarks, and test_objective_mpi
// -times its reading (which scores) and its sum.
#ifndef BRISVEL_TOOLS_PARTS_COMMAND_H
#define BRISVEL_TOOLS_PARTS_COMMAND_H

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "data/simple_sparse_vec_hash.h"
#include "mpi/data_parts.h"
#include "mpi/dual_parts.h"
#include "mpi/newton_parts.h"
#include "mpi/part_sets.h"
#include "mpi/process_group.h"
#include "options/cmd_line.h"
#include "tools/command_line.h"
#include "tools/train_command.h"

namespace brisvel {

class PartsArgs {
 public:
  int shards = 0, test_shards = 0;
  bool times = false;
  std::string manifest;
  int timeout = 0;  // seconds a meeting waits (-timeout); 0: the default rule
  checked_option *shards_option = nullptr, *test_shards_option = nullptr;
  checked_option* timeout_option = nullptr;
};

// with_test: the training tool's options (-test_shards, -times) too.
void register_parts_options(learning::cmd_line& cmd, PartsArgs& args,
                            bool with_test);

// Why the data paths cannot be read in parts as asked, or -timeout cannot
// be used, if they cannot (else the counts and the timeout are set).
std::optional<std::string> parts_usage_problem(PartsArgs& args,
                                               const std::string& data_path,
                                               const std::string& test_path);

// train_mpi's data: the training and test sets held in parts, one a
// process, read where they live (mpi/data_parts.h); the training draws
// through the gathered source and is measured on the parts.
class PartsTrainingData : public TrainingData {
 public:
  // test.path empty: no test set. Every example ends with a bias feature
  // of this value, where it is not 0. traffic, newton_traffic: where the
  // dual solver's and Newton's exchanges are counted (null: here).
  PartsTrainingData(ProcessGroup& group, const DataLocation& train,
                    const DataLocation& test, double bias = 0,
                    DualTraffic* traffic = nullptr,
                    NewtonTraffic* newton_traffic = nullptr);
  ExampleSource& source() override { return examples; }
  const ScoringSet& train_set() override { return train_scores; }
  const ScoringSet& test_set() override { return test_scores; }
  DataSet& train_part() override { return train_part_; }
  DataSet& test_part() override { return test_part_; }
  uint32_t dimension() override { return train_read.dimension; }
  uint32_t test_dimension() override { return test_read.dimension; }
  std::vector<int> labels_of_all(const std::vector<int>& own) override {
    return brisvel::labels_of_all(group, own);
  }
  uint64_t sum_of_all(uint64_t own) override {
    return brisvel::sum_of_all(group, own);
  }
  int processes() override { return group.size(); }
  int rank() override { return group.rank(); }
  std::vector<double> values_of_all(const std::vector<double>& own) override {
    return brisvel::values_of_all(group, own);
  }
  uint64_t first_example() override {
    return examples.layout.first(group.rank());
  }
  PartitionedSet* partitioned_set() override { return &newton_parts; }

  ProcessGroup& group;
  DataSet train_part_, test_part_;
  PartsRead train_read, test_read;
  GatheredSource examples;
  PartScoringSet train_scores, test_scores;
  DualTraffic own_traffic;
  MpiPartitionedSet partitions;
  NewtonTraffic own_newton_traffic;
  MpiNewtonSet newton_parts;  // Newton's view, the dual's through partitions
};

struct PhaseTimes {
  double reading = 0, iterations = 0, exchanges = 0, measurement = 0;
  // The iterations run from the first fetch to the next measurement.
  bool iterating = false;
  double iterations_start = 0;
};

// Seconds of a steady clock.
double wall_seconds();

// Training data whose source and sets add their time to times.
class TimedTrainingData : public TrainingData {
 public:
  TimedTrainingData(std::unique_ptr<TrainingData> data, PhaseTimes& times);
  ~TimedTrainingData() override;
  ExampleSource& source() override;
  const ScoringSet& train_set() override;
  const ScoringSet& test_set() override;
  DataSet& train_part() override { return data->train_part(); }
  DataSet& test_part() override { return data->test_part(); }
  uint32_t dimension() override { return data->dimension(); }
  uint32_t test_dimension() override { return data->test_dimension(); }
  std::vector<int> labels_of_all(const std::vector<int>& own) override {
    return data->labels_of_all(own);
  }
  uint64_t sum_of_all(uint64_t own) override { return data->sum_of_all(own); }
  int processes() override { return data->processes(); }
  int rank() override { return data->rank(); }
  std::vector<double> values_of_all(const std::vector<double>& own) override {
    return data->values_of_all(own);
  }
  uint64_t first_example() override { return data->first_example(); }
  const std::vector<double>& example_weights() override {
    return data->example_weights();
  }
  PartitionedSet* partitioned_set() override { return data->partitioned_set(); }

 private:
  class Source;
  class Set;
  std::unique_ptr<TrainingData> data;
  std::unique_ptr<Source> timed_source;
  std::unique_ptr<Set> timed_train, timed_test;
};

// One line: "phase seconds: reading R iterations I exchanges E measurement M".
void print_times(std::ostream& os, const PhaseTimes& times);

// Newton's line: "newton seconds: exchanges E products N bytes a product B
// largest L sums S moved bytes M" (B: what this process sent for a product
// on average, L for the largest, the factored system's where it is).
void print_newton_times(std::ostream& os, const NewtonTraffic& traffic);

// The dual solver's line: "dual seconds: moving M rounds R exchanges E
// rounds N bytes a round B" (B: what this process sent in a round's
// exchanges).
void print_dual_times(std::ostream& os, const DualTraffic& traffic);

}  // namespace brisvel

#endif
