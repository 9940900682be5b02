// A trace of a training: at chosen iterations, the vector the trainer would
// return if it stopped there, scored on the training set (and the test set)
// as the final measurement scores it, one tab-separated row each. The trace
// draws nothing and changes nothing; its cost is a pass over the sets at
// each row, and its own time is left out of the CPU seconds it reports.
#ifndef BRISVEL_TRAINING_TRACE_H
#define BRISVEL_TRAINING_TRACE_H

#include <ctime>
#include <iosfwd>
#include <string>
#include <vector>

#include "training/scoring.h"
#include "training/training.h"

namespace brisvel {

// The iterations that get a row: 1, 2, 5, 10, 20, 50, ... (every means
// "1-2-5 in every decade" when 0) or every `every`-th, and always the last.
class TraceSchedule {
 public:
  explicit TraceSchedule(long long every = 0) : every(every) {}
  bool due(long long done, long long total) const;

  long long every;
};

class TraceWriter : public TrainObserver {
 public:
  // Writes to out: a first line "# " + description (what was trained, for
  // a legend), the header, then the rows. test may be null: no test
  // columns.
  TraceWriter(std::ostream& out, const std::string& description,
              const ScoringSet& train, const ScoringSet* test, double lambda,
              TraceSchedule schedule);

  void training_started() override;
  void after_iteration(long long done, long long total,
                       const WeightVector& current, double scale) override;
  bool wants_vector(long long done, long long total) const override;
  std::clock_t cpu_spent() const override { return spent_tracing; }
  // A training in passes: a row at the end of every pass (every `every`-th
  // pass when every is set), then a last line "# epochs P", the passes
  // made, why the run stopped and the step divisions.
  void after_epoch(long long epoch, long long done,
                   const WeightVector& current) override;
  void epochs_finished(const PassOutcome& outcome) override;

  std::ostream& out;
  const ScoringSet& train;
  const ScoringSet* test;
  double lambda;
  TraceSchedule schedule;
  ClassWeights weights;  // of the losses, as the training weighs them

 private:
  void write_row(long long done, const WeightVector& current, double scale);

  std::clock_t start = 0;
  std::clock_t spent_tracing = 0;
  // Without a test set, the measurement scores an empty one.
  DataSet no_examples;
  InMemoryScoringSet no_test;
};

}  // namespace brisvel

#endif
