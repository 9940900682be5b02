// A set of examples to be scored against a vector: the training and test
// sets that every training measures, the data that the evaluator scores. The
// sums over them are defined in the set's order, so they are taken through
// an OrderedSum, whose whole state is a few doubles: a set held in parts
// (threads, processes) computes the hinge arguments of each part on its own
// and hands the running sums from one part to the next.
#ifndef BRISVEL_TRAINING_SCORING_SET_H
#define BRISVEL_TRAINING_SCORING_SET_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "data/WeightVector.h"

class OrderedSum {
 public:
  virtual ~OrderedSum() = default;
  // Takes the hinge arguments of the next examples of the set, in order.
  virtual void add(const double* hinge_arguments, size_t count) = 0;

  double sums[3] = {0, 0, 0};  // the running sums: all the state there is
};

class ScoringSet {
 public:
  virtual ~ScoringSet() = default;
  // The examples held, which the test-set means and the evaluator's
  // objective divide by.
  virtual uint64_t example_count() const = 0;
  // The labels, which the training-set means divide by. Only the examples
  // that have a label are scored.
  virtual uint64_t label_count() const = 0;
  // Adds the hinge argument of every example against w to sum, in order.
  virtual void accumulate(const WeightVector& w, OrderedSum& sum) const = 0;
  // The mean of the examples' squared norms, summed in order.
  virtual double mean_squared_norm() const = 0;
};

// Examples and labels held in this process. An example is scored only where
// it has a label, so a shorter label sequence never sends a pass past its
// end.
class InMemoryScoringSet : public ScoringSet {
 public:
  InMemoryScoringSet(const std::vector<simple_sparse_vector>& examples,
                     const std::vector<int>& labels)
      : examples(examples), labels(labels) {}
  uint64_t example_count() const override { return examples.size(); }
  uint64_t label_count() const override { return labels.size(); }
  void accumulate(const WeightVector& w, OrderedSum& sum) const override;
  double mean_squared_norm() const override;

  const std::vector<simple_sparse_vector>& examples;
  const std::vector<int>& labels;
};

#endif
