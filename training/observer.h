// The observers that watch a training between its steps (a progress line, a
// trace). An observer sees what the training would return if it stopped
// there, and may neither draw nor change anything, so it cannot change a
// result.
#ifndef BRISVEL_TRAINING_OBSERVER_H
#define BRISVEL_TRAINING_OBSERVER_H

#include <ctime>

#include "data/WeightVector.h"
#include "options/train_params.h"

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
  virtual void after_pass(long long /*epoch*/, long long /*done*/,
                          const WeightVector& /*current*/) {}
  // A training in passes, once before training_finished: how it ended.
  virtual void passes_finished(const PassOutcome& /*outcome*/) {}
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
  void after_pass(long long epoch, long long done,
                  const WeightVector& current) override {
    if (first != nullptr) first->after_pass(epoch, done, current);
    if (second != nullptr) second->after_pass(epoch, done, current);
  }
  void passes_finished(const PassOutcome& outcome) override {
    if (first != nullptr) first->passes_finished(outcome);
    if (second != nullptr) second->passes_finished(outcome);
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
  void after_pass(long long, long long done, const WeightVector&) override {
    update(done, 0);
  }
  void training_finished() override { finish(); }

  bool rounds = false;  // whether the training counts rounds
};

}  // namespace brisvel

#endif
