/*
 * Scores a finished weight vector on the training and test examples, then writes it as a model.
 * Both passes use the same hinge expression, but training terms are divided as they are added and
 * test terms after the sum. The results go out through reference parameters, set before the model
 * is written.
 */
#include <algorithm>
#include <ostream>

#include "training/brisvel_optimize.h"
#include "training/text_file.h"
#include "training/train_loop.h"

// Pairs an example with a label only where both exist, so a shorter label
// sequence never sends the pass past its end.
static size_t paired_count(const std::vector<simple_sparse_vector>& examples,
                           const std::vector<int>& labels) {
  // Example: 5 examples with 3 labels give 3 pairs.
  return std::min(examples.size(), labels.size());
}

static double hinge_argument(const WeightVector& w,
                             const simple_sparse_vector& x, int label) {
  // A product of 0.25 gives 0.75 for label 1 and 1.25, an error, for label -1.
  return 1 - ((w * x) * static_cast<double>(label));
}

void measure_results(const WeightVector& w,
                     const std::vector<simple_sparse_vector>& train_examples,
                     const std::vector<int>& train_labels,
                     const std::vector<simple_sparse_vector>& test_examples,
                     const std::vector<int>& test_labels, double lambda,
                     long start_seconds, long& train_seconds,
                     long& eval_seconds, double& obj_value, double& norm_value,
                     double& loss_value, double& zero_one_value,
                     double& test_loss, double& test_zero_one) {
  // Taken first, so that no scoring time counts as training time.
  train_seconds = get_runtime() - start_seconds;
  const long eval_start = get_runtime();
  norm_value = w.squared_norm;
  // The objective starts as the regularization term, and the loop adds the same loss terms to it
  // as to loss_value. With squared norm 4 and lambda 0.1 it starts at 0.2.
  obj_value = (w.squared_norm * lambda) * 0.5;
  loss_value = 0;
  zero_one_value = 0;
  // Every term is divided by n before it is added.
  const double n = static_cast<double>(train_labels.size());
  const size_t train_count = paired_count(train_examples, train_labels);
  for (size_t i = 0; i < train_count; ++i) {
    const double L = hinge_argument(w, train_examples[i], train_labels[i]);
    // Example with n = 4 and arguments 1.5, 0.5, -1 and 1: the terms 0.375, 0.125, 0 and 0.25 give
    // a loss of 0.75, and two errors give 0.5. A NaN argument is not below 0, so it carries into
    // the loss.
    const double term = L < 0 ? 0 : L / n;
    loss_value = loss_value + term;
    obj_value = obj_value + term;
    // A product of 0 gives exactly 1 and counts as an error.
    if (L >= 1) zero_one_value = zero_one_value + 1 / n;
  }
  // Read before the test pass, whose time is therefore in neither duration.
  eval_seconds = get_runtime() - eval_start;

  // Here the plain values are summed and divided at the end.
  test_loss = 0;
  test_zero_one = 0;
  const size_t test_count = paired_count(test_examples, test_labels);
  for (size_t j = 0; j < test_count; ++j) {
    const double L = hinge_argument(w, test_examples[j], test_labels[j]);
    // Written as a negation so that a NaN argument reaches the sum, as in the training pass.
    if (!(L < 0)) test_loss = test_loss + L;
    if (L >= 1) test_zero_one = test_zero_one + 1;
  }
  // Without test examples both values stay 0 instead of becoming 0 / 0.
  if (!test_examples.empty()) {
    const double m = static_cast<double>(test_examples.size());
    test_loss = test_loss / m;
    test_zero_one = test_zero_one / m;
  }
}

void write_model(const WeightVector& w, const std::string& model_path) {
  // This exact name means that no model is wanted.
  if (model_path == "noModelFile") return;
  write_text_file(model_path, [&](std::ostream& out) { w.print(out); });
}

void finish_training(const WeightVector& w,
                     const std::vector<simple_sparse_vector>& train_examples,
                     const std::vector<int>& train_labels,
                     const std::vector<simple_sparse_vector>& test_examples,
                     const std::vector<int>& test_labels, double lambda,
                     long start_seconds, const std::string& model_path,
                     long& train_seconds, long& eval_seconds,
                     double& obj_value, double& norm_value,
                     double& loss_value, double& zero_one_value,
                     double& test_loss, double& test_zero_one) {
  // Measuring comes first, so the time spent writing the model is not counted.
  measure_results(w, train_examples, train_labels, test_examples, test_labels,
                  lambda, start_seconds, train_seconds, eval_seconds,
                  obj_value, norm_value, loss_value, zero_one_value, test_loss,
                  test_zero_one);
  write_model(w, model_path);
}
