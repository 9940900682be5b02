// The sums over hinge arguments that the system reports, each taken in the
// set's order as its definition says.
#ifndef BRISVEL_TRAINING_ORDERED_SUMS_H
#define BRISVEL_TRAINING_ORDERED_SUMS_H

#include "training/scoring_set.h"

// The training set: sums[0] the objective (starting at the norm term),
// sums[1] the mean loss, sums[2] the error rate; each term is divided by the
// label count n before it is added.
class TrainingSetSum : public OrderedSum {
 public:
  TrainingSetSum(double norm_term, double n) : n(n) { sums[0] = norm_term; }
  void add(const double* L, size_t count) override;
  double n;
};

// The test set: sums[0] the loss, sums[1] the errors, plain sums (a NaN
// argument adds to the loss).
class TestSetSum : public OrderedSum {
 public:
  void add(const double* L, size_t count) override;
};

// The evaluator: sums[0] the loss sum, h + sum with h the argument clamped
// at 0 (a NaN loss stays NaN).
class LossSum : public OrderedSum {
 public:
  void add(const double* L, size_t count) override;
};

#endif
