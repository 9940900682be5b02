// Scoring a vector against examples: the hinge argument of one example (the
// one expression every score is built from), the margins of a block of
// drawn examples, the sets that every training measures (its training and
// test sets), the ordered sums over them, and the measurement that ends a
// training.
//
// The sums over a set are defined in the set's order, so they are taken
// through an OrderedSum, whose whole state is a few doubles: a set held in
// parts (threads, processes) computes the hinge arguments of each part on
// its own and hands the running sums from one part to the next.
#ifndef BRISVEL_TRAINING_SCORING_H
#define BRISVEL_TRAINING_SCORING_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <vector>

#include "data/WeightVector.h"
#include "options/train_params.h"
#include "training/sampling.h"

namespace brisvel {

// The hinge argument of one example, 1 - (<w, x> y): the loss is its
// positive part, and the example is an error when it is at least 1.
inline double hinge_of_product(double product, int label) {
  return 1 - (product * static_cast<double>(label));
}

inline double hinge_argument(const WeightVector& w, ExampleView x, int label) {
  return hinge_of_product(dot(w, x), label);
}

// out[i] = the hinge argument of examples[i] with labels[i], i < count, on
// this thread: the same bits as hinge_argument, several examples at a time.
void hinge_arguments(const WeightVector& w, const ExampleView* examples,
                     const int* labels, size_t count, double* out);

// Below this many draws one thread scores a block: waking the other
// threads for every iteration costs more than they save.
constexpr size_t kParallelDraws = 4096;

// out[i] = the hinge argument of block.examples[first + i], i < count: the
// margins of a mini-batch, the scores of a validation sample. Each is
// independent of the others, so a large block is scored on every thread;
// the caller then uses the arguments in draw order.
void score_block(const WeightVector& w, const ExampleBlock& block, size_t first,
                 size_t count, double* out);

// The weight of example i's hinge term: its class's, times its own where
// the set holds weights (else weights is null).
inline double hinge_weight(const ClassWeights& classes, int label,
                           const double* weights, size_t i) {
  const double c = classes.of(label);
  return weights != nullptr ? c * weights[i] : c;
}

class OrderedSum {
 public:
  virtual ~OrderedSum() = default;
  // Takes the hinge arguments of the next examples of the set, in order,
  // with their labels and their own weights (null where the set holds
  // none).
  virtual void add(const double* hinge_arguments, const int* labels,
                   const double* weights, size_t count) = 0;

  double sums[3] = {0, 0, 0};  // the running sums: all the state there is
};

// The training set: sums[0] the objective (starting at the norm term),
// sums[1] the mean loss, sums[2] the error rate; each term is divided by the
// label count n before it is added. A weighted term is (L * c) / n, c the
// example's weight; the error rate counts examples, unweighted.
class TrainingSetSum : public OrderedSum {
 public:
  TrainingSetSum(double norm_term, double n,
                 const ClassWeights& weights = ClassWeights())
      : n(n), weights(weights) {
    sums[0] = norm_term;
  }
  void add(const double* L, const int* labels, const double* example_weights,
           size_t count) override;
  double n;
  ClassWeights weights;
};

// The test set: sums[0] the loss, sums[1] the errors, plain sums (a NaN
// argument adds to the loss); a weighted loss adds c * L.
class TestSetSum : public OrderedSum {
 public:
  explicit TestSetSum(const ClassWeights& weights = ClassWeights())
      : weights(weights) {}
  void add(const double* L, const int* labels, const double* example_weights,
           size_t count) override;
  ClassWeights weights;
};

// The evaluator: sums[0] the loss sum, h + sum with h the argument clamped
// at 0 (a NaN loss stays NaN).
class LossSum : public OrderedSum {
 public:
  void add(const double* L, const int* labels, const double* weights,
           size_t count) override;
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
  // Whether accumulate may run on any thread, while the training goes on
  // (not where it meets other processes, which only the main thread may).
  virtual bool scores_on_any_thread() const { return false; }
};

// Examples and labels held in this process. An example is scored only where
// it has a label, so a shorter label sequence never sends a pass past its
// end.
class InMemoryScoringSet : public ScoringSet {
 public:
  template <class... Examples>
  explicit InMemoryScoringSet(const Examples&... examples)
      : data(examples...) {}
  uint64_t example_count() const override { return data.examples.size(); }
  uint64_t label_count() const override { return data.labels.size(); }
  void accumulate(const WeightVector& w, OrderedSum& sum) const override;
  double mean_squared_norm() const override;
  bool scores_on_any_thread() const override { return true; }

  const InMemoryExamples data;
};

// The training's times since start_seconds (the clock read as if the
// observers' own ticks, observer_ticks, had not passed), then on the training
// set the objective, the cached squared norm, the mean hinge loss and the error
// rate (each term divided by the label count before it is added), and on the
// test set the mean hinge loss and error rate (plain sums, divided at the end;
// 0 for an empty test set). A margin of 0 counts as an error. The losses are
// weighted by the class weights (and the sets' weights of examples).
TrainResults measure(const WeightVector& w, const ScoringSet& train,
                     const ScoringSet& test, double lambda, long start_seconds,
                     const ClassWeights& weights = ClassWeights(),
                     std::clock_t observer_ticks = 0);

// The test set's part of measure: test_loss and test_zero_one of results.
void measure_test(const WeightVector& w, const ScoringSet& test,
                  const ClassWeights& weights, TrainResults& results);

// The validating trainer's score: the sum of max(0, hinge argument) over the
// sample, in order (each times its weight, where weighted), over its size,
// plus lambda / 2 times the cached squared norm; NaN for an empty sample.
double validation_objective(const WeightVector& w, const ExampleBlock& sample,
                            double lambda,
                            const ClassWeights& weights = ClassWeights());

}  // namespace brisvel

#endif
