// A trace of a training: at chosen iterations, the vector the trainer would
// return if it stopped there, scored on the training set (and the test set)
// as the final measurement scores it, one tab-separated row each. The trace
// draws nothing and changes nothing; its cost is a pass over the sets at
// each row, and its own time is left out of the CPU seconds it reports.
// Where the sets can be scored from any thread, a row's vector is copied and
// scored on a thread of the trace's own while the training goes on, the
// rows written in order.
#ifndef BRISVEL_TRAINING_TRACE_H
#define BRISVEL_TRAINING_TRACE_H

#include <chrono>
#include <ctime>
#include <iosfwd>
#include <memory>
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
  // columns. with_gap: the rows of the dual solver's rounds (after_round;
  // the iteration column counts rounds), with three more columns, the dual
  // objective, the duality gap (the row's objective less it) and the
  // wall-clock seconds (the trace's own time left out), a row every round
  // unless the schedule says every N-th.
  // The rows are complete in out once training_finished has returned.
  TraceWriter(std::ostream& out, const std::string& description,
              const ScoringSet& train, const ScoringSet* test, double lambda,
              TraceSchedule schedule, bool with_gap = false);
  ~TraceWriter() override;

  void training_started() override;
  void after_iteration(long long done, long long total,
                       const WeightVector& current, double scale) override;
  void after_round(long long done, long long total, const WeightVector& current,
                   double dual) override;
  bool wants_vector(long long done, long long total) const override;
  // The trace's own processor time, rows scored on its thread included.
  std::clock_t cpu_spent() const override { return spent_tracing(); }
  // A training in passes: a row at the end of every pass (every `every`-th
  // pass when every is set), then a last line "# epochs P", the passes
  // made, why the run stopped and the step divisions.
  void after_pass(long long epoch, long long done,
                  const WeightVector& current) override;
  void passes_finished(const PassOutcome& outcome) override;
  // Waits for the rows still being scored; throws what scoring one threw.
  void training_finished() override;

  std::ostream& out;
  const ScoringSet& train;
  const ScoringSet* test;
  double lambda;
  TraceSchedule schedule;
  bool with_gap;
  ClassWeights weights;  // of the losses, as the training weighs them

 private:
  class RowScorer;

  // The row of the vector after `done` iterations, scale times current;
  // dual, where not null, is the dual objective of a round.
  void queue_row(long long done, const WeightVector& current, double scale,
                 const double* dual = nullptr);
  // The row of iteration `done`, after `seconds` of training (and
  // `wall_seconds` of wall-clock time, for a round).
  void write_row(long long done, double seconds, const WeightVector& vector,
                 const double* dual, double wall_seconds);
  // The processor time the trace has spent since the training started.
  std::clock_t spent_tracing() const;

  std::clock_t start = 0;
  std::clock_t spent_synchronously = 0;  // rows scored where they fall
  long long scorer_before = 0;           // the scorer's time at the start
  long long queued_nanoseconds = 0;      // copying rows for the scorer
  std::chrono::steady_clock::time_point wall_start;
  std::chrono::steady_clock::duration wall_tracing{};  // the training's wait
  // Without a test set, the measurement scores an empty one.
  DataSet no_examples;
  InMemoryScoringSet no_test;
  std::unique_ptr<RowScorer> scorer;  // null: rows scored where they fall
};

}  // namespace brisvel

#endif
