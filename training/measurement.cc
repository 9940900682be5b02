/*
 * Scores a weight vector by passing an ordered sum to a ScoringSet's accumulate and then reading
 * the finished totals from its sums array.
 */
#include "training/measurement.h"

#include "data/cpu_clock.h"
#include "training/ordered_sums.h"

TrainResults measure(const WeightVector& w, const ScoringSet& train,
                     const ScoringSet& test, double lambda,
                     long start_seconds) {
  TrainResults r;
  r.train_seconds = cpu_seconds() - start_seconds;
  const long eval_start = cpu_seconds();
  r.norm_value = w.squared_norm;
  // The norm term goes in before the first loss: squared_norm 4 and lambda 0.5 start sums[0] at 1.
  TrainingSetSum train_sum((w.squared_norm * lambda) * 0.5,
                           static_cast<double>(train.label_count()));
  train.accumulate(w, train_sum);
  r.obj_value = train_sum.sums[0];
  r.loss_value = train_sum.sums[1];
  r.zero_one_value = train_sum.sums[2];
  // Taken before the test pass, so eval_seconds covers the training set only.
  r.eval_seconds = cpu_seconds() - eval_start;

  TestSetSum test_sum;
  test.accumulate(w, test_sum);
  r.test_loss = test_sum.sums[0];
  r.test_zero_one = test_sum.sums[1];
  // Without this check an empty test set would give 0 / 0, a NaN, in both fields.
  if (test.example_count() > 0) {
    const double m = static_cast<double>(test.example_count());
    r.test_loss = r.test_loss / m;
    r.test_zero_one = r.test_zero_one / m;
  }
  return r;
}

double objective(const WeightVector& w, const ScoringSet& set, double lambda) {
  LossSum sum;
  set.accumulate(w, sum);
  const double n = static_cast<double>(set.example_count());
  return (w.squared_norm * lambda) * 0.5 + sum.sums[0] / n;
}

double Objective(const WeightVector& w,
                 const std::vector<simple_sparse_vector>& examples,
                 const std::vector<int>& labels, double lambda) {
  return objective(w, InMemoryScoringSet(examples, labels), lambda);
}
