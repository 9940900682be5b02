// Watches a training between its iterations (a progress line, a trace). An
// observer sees what the training would return if it stopped there, and may
// neither draw nor change anything, so it cannot change a result.
#ifndef BRISVEL_TRAINING_TRAIN_OBSERVER_H
#define BRISVEL_TRAINING_TRAIN_OBSERVER_H

#include "data/WeightVector.h"

class TrainObserver {
 public:
  virtual ~TrainObserver() = default;
  // After iteration `done` (1-based) of `total`: the training would now
  // return scale * current.
  virtual void after_iteration(long long done, long long total,
                               const WeightVector& current, double scale) = 0;
  // Once, when the training's clock starts (before its vectors are built).
  virtual void training_started() {}
  // Once, when the iterations are over.
  virtual void training_finished() {}
  // Whether the coming call after iteration `done` of `total` reads the
  // vector's squared norm; a vector whose norm is summed only when read (the
  // running average) is brought up to date first.
  virtual bool wants_vector(long long /*done*/, long long /*total*/) const {
    return false;
  }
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

  TrainObserver* first;
  TrainObserver* second;
};

#endif
