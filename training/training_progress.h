// A progress report every few thousand iterations: the observer behind the
// train tool's terminal line. It sees only the counts.
#ifndef BRISVEL_TRAINING_TRAINING_PROGRESS_H
#define BRISVEL_TRAINING_TRAINING_PROGRESS_H

#include "training/train_observer.h"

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
  void training_finished() override { finish(); }
};

#endif
