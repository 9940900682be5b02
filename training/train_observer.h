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
  // Once, when the iterations are over.
  virtual void training_finished() {}
  // Whether the coming call after iteration `done` reads the vector's
  // squared norm; a vector whose norm is summed only when read (the running
  // average) is brought up to date first.
  virtual bool wants_vector(long long /*done*/) const { return false; }
};

#endif
