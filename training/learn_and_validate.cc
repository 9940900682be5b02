#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "training/brisvel_optimize.h"
#include "training/train_loop.h"

namespace {

[[noreturn]] void exit_negative_sample(int num_valid) {
  std::cerr << "Cannot train: the validation sample size " << num_valid
            << " is negative" << std::endl;
  exit(1);
}

std::vector<uint32_t> draw_validation_sample(int num_valid, uint32_t n) {
  std::vector<uint32_t> sample(num_valid);
  for (uint32_t& index : sample) index = static_cast<uint32_t>(rand()) % n;
  return sample;
}

// The iterations after which the iterate is scored: one in each fifth of the
// run for the first four, the last iteration for the fifth. Five values are
// drawn whatever num_iters is (the fifth is discarded), so the mini-batches
// always start after num_valid + 5 draws; below 5 iterations the fifths are
// empty and every iteration is scored instead.
std::vector<long long> draw_checkpoints(int num_iters) {
  const int period = num_iters / 5;
  std::vector<long long> checkpoints;
  for (int i = 0; i < 4; ++i) {
    const int draw = rand();
    if (period > 0) checkpoints.push_back(i * period + draw % period);
  }
  rand();
  if (period > 0) {
    checkpoints.push_back(num_iters - 1);
  } else {
    for (int i = 0; i < num_iters; ++i) checkpoints.push_back(i);
  }
  return checkpoints;
}

double validation_objective(const WeightVector& w,
                            const std::vector<simple_sparse_vector>& examples,
                            const std::vector<int>& labels,
                            const std::vector<uint32_t>& sample,
                            double lambda) {
  double sum = 0;
  for (uint32_t s : sample) {
    const double h =
        1 - ((w * examples[s]) * static_cast<double>(labels[s]));
    sum = std::max(0.0, h) + sum;
  }
  return sum / static_cast<double>(sample.size()) +
         (lambda * 0.5) * w.squared_norm;
}

}  // namespace

void LearnAndValidate(const std::vector<simple_sparse_vector>& train_examples,
                      const std::vector<int>& train_labels, uint32_t dimension,
                      const std::vector<simple_sparse_vector>& test_examples,
                      const std::vector<int>& test_labels, double lambda,
                      int num_iters, int batch_size, int num_valid,
                      const std::string& model_path, long& train_seconds,
                      long& eval_seconds, double& obj_value,
                      double& norm_value, double& loss_value,
                      double& zero_one_value, double& test_loss,
                      double& test_zero_one, int eta_rule, double eta_const,
                      int proj_rule, double proj_const) {
  if (num_valid < 0) exit_negative_sample(num_valid);
  const uint32_t n = static_cast<uint32_t>(train_labels.size());
  if (n == 0 && (num_valid > 0 || (num_iters > 0 && batch_size > 0)))
    exit_empty_training_set();

  const long start_seconds = get_runtime();
  WeightVector w(dimension);
  WeightVector best_w(dimension);
  const std::vector<uint32_t> sample = draw_validation_sample(num_valid, n);
  const std::vector<long long> checkpoints = draw_checkpoints(num_iters);

  // The zero vector scores exactly 1 on any sample; a checkpoint that ties
  // the best so far replaces it, and a NaN score never does.
  double best_objective = 1.0;
  size_t next = 0;
  run_iterations(w, train_examples, train_labels, lambda, num_iters,
                 batch_size, eta_rule, eta_const, proj_rule, proj_const,
                 proj_rule != 2, [&](long long t) {
                   if (next == checkpoints.size() || t - 2 != checkpoints[next])
                     return;
                   const double v = validation_objective(
                       w, train_examples, train_labels, sample, lambda);
                   if (best_objective >= v) {
                     best_w = w;
                     best_objective = v;
                   }
                   ++next;
                 });
  finish_training(best_w, train_examples, train_labels, test_examples,
                  test_labels, lambda, start_seconds, model_path,
                  train_seconds, eval_seconds, obj_value, norm_value,
                  loss_value, zero_one_value, test_loss, test_zero_one);
}
