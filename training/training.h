// One training from zero, the same code path for every trainer of the draws
// with replacement (a training in passes is epochs.h's, behind the same
// run_training): the draws,
// made a block at a time and fetched from the example source, the
// iterations (step.h), and what the trainer keeps between them (nothing,
// the running average, or the best checkpoint on a validation sample); and
// the observers that watch a training between its iterations (a progress
// line, a trace). An observer sees what the training would return if it
// stopped there, and may neither draw nor change anything, so it cannot
// change a result.
#ifndef BRISVEL_TRAINING_TRAINING_H
#define BRISVEL_TRAINING_TRAINING_H

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "data/WeightVector.h"
#include "data/brisvel_error.h"
#include "options/train_params.h"
#include "training/averaging.h"
#include "training/checkpoint.h"
#include "training/resume.h"
#include "training/sampling.h"
#include "training/scoring.h"
#include "training/step.h"

namespace brisvel {

class TrainObserver {
 public:
  virtual ~TrainObserver() = default;
  // After iteration `done` (1-based) of `total`: the training would now
  // return scale * current.
  virtual void after_iteration(long long done, long long total,
                               const WeightVector& current, double scale) = 0;
  // After round `done` (1-based) of at most `total` of the dual solver: the
  // training would now return current, whose dual objective is `dual` (its
  // duality gap is the primal objective less that).
  virtual void after_round(long long /*done*/, long long /*total*/,
                           const WeightVector& /*current*/, double /*dual*/) {}
  // Once, when the training's clock starts (before its vectors are built).
  virtual void training_started() {}
  // Once, when the iterations are over.
  virtual void training_finished() {}
  // Whether the coming call after iteration `done` of `total` reads the
  // vector (its values or its squared norm); a vector that is kept up to
  // date only when read (the running average) is brought up to date first.
  virtual bool wants_vector(long long /*done*/, long long /*total*/) const {
    return false;
  }
  // The CPU time (clock() ticks) the observer has spent on work of its own
  // (a trace's scoring) since training_started: the training's time leaves
  // it out, so that watching a training does not change its result.
  virtual std::clock_t cpu_spent() const { return 0; }
  // A training in passes, instead of after_iteration: after pass `epoch`
  // (1-based), which ended with iteration `done`, the training would now
  // return current.
  virtual void after_epoch(long long /*epoch*/, long long /*done*/,
                           const WeightVector& /*current*/) {}
  // A training in passes, once before training_finished: how it ended.
  virtual void epochs_finished(const PassOutcome& /*outcome*/) {}
};

// Two observers (either may be null) as one, each told in turn.
class ObserverPair : public TrainObserver {
 public:
  ObserverPair(TrainObserver* first, TrainObserver* second)
      : first(first), second(second) {}
  void after_iteration(long long done, long long total,
                       const WeightVector& current, double scale) override {
    if (first != nullptr) first->after_iteration(done, total, current, scale);
    if (second != nullptr) second->after_iteration(done, total, current, scale);
  }
  void after_round(long long done, long long total, const WeightVector& current,
                   double dual) override {
    if (first != nullptr) first->after_round(done, total, current, dual);
    if (second != nullptr) second->after_round(done, total, current, dual);
  }
  void training_started() override {
    if (first != nullptr) first->training_started();
    if (second != nullptr) second->training_started();
  }
  void training_finished() override {
    if (first != nullptr) first->training_finished();
    if (second != nullptr) second->training_finished();
  }
  bool wants_vector(long long done, long long total) const override {
    return (first != nullptr && first->wants_vector(done, total)) ||
           (second != nullptr && second->wants_vector(done, total));
  }
  std::clock_t cpu_spent() const override {
    return (first != nullptr ? first->cpu_spent() : 0) +
           (second != nullptr ? second->cpu_spent() : 0);
  }
  void after_epoch(long long epoch, long long done,
                   const WeightVector& current) override {
    if (first != nullptr) first->after_epoch(epoch, done, current);
    if (second != nullptr) second->after_epoch(epoch, done, current);
  }
  void epochs_finished(const PassOutcome& outcome) override {
    if (first != nullptr) first->epochs_finished(outcome);
    if (second != nullptr) second->epochs_finished(outcome);
  }

  TrainObserver* first;
  TrainObserver* second;
};

// Iterations between two calls of update: rare enough to cost nothing
// measurable, frequent enough for a display that moves.
constexpr long long kProgressPeriod = 4096;

class TrainingProgress : public TrainObserver {
 public:
  // Called every kProgressPeriod iterations with the iterations done.
  virtual void update(long long done, long long total) = 0;
  // Called once when the iterations of a training are over.
  virtual void finish() = 0;

  void after_iteration(long long done, long long total, const WeightVector&,
                       double) override {
    if (done % kProgressPeriod == 0) update(done, total);
  }
  // A round of the dual solver is a pass over the examples: each counts.
  void after_round(long long done, long long total, const WeightVector&,
                   double) override {
    rounds = true;
    update(done, total);
  }
  // A training in passes reports at the end of each, of no known number
  // (total 0).
  void after_epoch(long long, long long done, const WeightVector&) override {
    update(done, 0);
  }
  void training_finished() override { finish(); }

  bool rounds = false;  // whether the training counts rounds
};

// "Cannot train: <why>", the error of a training that cannot run.
BrisvelError training_error(const std::string& why);

// Throws "Training diverged: ..." where the weights or the objective are
// not finite numbers: a result that is not a number is never written or
// reported as one.
void check_finite(const WeightVector& w, const TrainResults& results);

// Throws a BrisvelError for a training that cannot run on n examples: a
// negative validation sample, draws or passes over an empty set, or over a
// set larger than the generator's range; or a mini-batch or validation
// sample whose buffers need more memory than the process can have
// (memory_limit()), so that it is refused before it is allocated.
void check_trainable(uint64_t n, const TrainParams& params);

// Sets w (of multiplier 1) to the start's weights, its squared norm summed
// in coordinate order; a start of another dimension throws.
void start_from(const std::vector<double>& start, WeightVector& w);

class Training {
 public:
  // Builds the iterate and, for the averaging and validating trainers, the
  // kept vector, all zero; or the iterate from start (dimension values,
  // its squared norm summed in coordinate order), which a validating
  // trainer keeps until a checkpoint scores better.
  Training(uint32_t dimension, const TrainParams& params,
           const std::vector<double>* start = nullptr);

  // Makes every draw of the training (the validating trainer's sample and
  // checkpoints first) and runs iterations t = 2 ... num_iters + 1, after
  // params.iterations_done; with checkpoints, writes its state every so many
  // iterations and at the end, or first resumes the state of one (replaying
  // its draws) and runs from its iteration on.
  void run(ExampleSource& source, RandomGenerator& generator,
           TrainObserver* observer,
           const TrainerCheckpoints& saving = TrainerCheckpoints());

  // The state after iteration t - 1, from which iteration t goes on: the
  // iterate and the kept vector (values, multiplier and squared norm, to
  // the bit), and what the trainer counts; and the same read back, which
  // returns t.
  void save(Checkpoint& c, long long t) const;
  long long restore(const Checkpoint& c);

  // The vector the trainer returns.
  const WeightVector& result() const;

  TrainParams params;
  WeightVector w;                    // the iterate
  std::optional<WeightVector> kept;  // the average or the best checkpoint

 private:
  void draw_validation(ExampleSource& source, RandomGenerator& generator,
                       uint32_t n);
  void after_iteration(long long t);
  void report(TrainObserver& observer, long long t);

  bool started = false;  // from a start vector
  StepScratch scratch;
  // The averaging trainer: the weight of each averaged iterate, how many
  // have been added, and the sum that adds them.
  double average_divisor = 0;
  long long averaged = 0;
  std::optional<RunningAverage> average;
  // The validating trainer.
  ExampleBlock sample;
  std::vector<long long> checkpoints;
  size_t next_checkpoint = 0;
  double best_objective = 1.0;
};

// One whole training as the experiment runner runs it: the clock starts
// before the vectors are built; after the last iteration the returned vector
// is measured on both sets, and the vectors are released. What diverged is
// measured as it is: a table row may show it.
TrainResults train_and_measure(ExampleSource& source, const ScoringSet& train,
                               const ScoringSet& test, uint32_t dimension,
                               const TrainParams& params,
                               RandomGenerator& generator,
                               TrainObserver* observer);

// One whole training as the trainers run it: train_and_measure (from start,
// where given: see Training), then the returned vector handed to output
// (which may write it) before the vectors are released. A vector or
// objective that is not finite throws instead: it is never written or
// reported as a result.
TrainResults run_training(
    ExampleSource& source, const ScoringSet& train, const ScoringSet& test,
    uint32_t dimension, const TrainParams& params, RandomGenerator& generator,
    TrainObserver* observer,
    const std::function<void(const WeightVector&)>& output,
    const std::vector<double>* start = nullptr,
    const TrainerCheckpoints& checkpoints = TrainerCheckpoints());

}  // namespace brisvel

#endif
