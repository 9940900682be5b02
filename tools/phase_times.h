// Where the wall-clock time of a training across processes goes, as rank 0
// sees it: reading its part, the iterations (and, of them, the exchanges of
// drawn examples, waits for slower processes included), and the
// measurement. train_mpi -times prints them, for the benchmarks, and
// test_objective_mpi -times its reading (which scores) and its sum.
#ifndef BRISVEL_TOOLS_PHASE_TIMES_H
#define BRISVEL_TOOLS_PHASE_TIMES_H

#include <iosfwd>
#include <memory>

#include "tools/train_command.h"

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
  uint32_t dimension() override { return data->dimension(); }

 private:
  class Source;
  class Set;
  std::unique_ptr<TrainingData> data;
  std::unique_ptr<Source> timed_source;
  std::unique_ptr<Set> timed_train, timed_test;
};

// One line: "phase seconds: reading R iterations I exchanges E measurement M".
void print_times(std::ostream& os, const PhaseTimes& times);

#endif
