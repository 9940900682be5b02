// What the trainers and the experiment runner share: the iteration loop, the
// guard against drawing from an empty set, and the tail that measures the
// returned vector and writes it.
#ifndef BRISVEL_TRAINING_TRAIN_LOOP_H
#define BRISVEL_TRAINING_TRAIN_LOOP_H

#include <string>
#include <vector>

#include "data/WeightVector.h"
#include "training/brisvel_optimize.h"
#include "training/training_progress.h"

// rand() % 0 is undefined: a run that must draw from an empty training set
// stops before its first draw.
[[noreturn]] void exit_empty_training_set();

// Runs sgd_iteration for t = 2 ... num_iters + 1 and calls
// after_iteration(t) after each one. The counter is wide so that
// num_iters + 1 cannot overflow.
template <class AfterIteration>
void run_iterations(WeightVector& w,
                    const std::vector<simple_sparse_vector>& train_examples,
                    const std::vector<int>& train_labels, double lambda,
                    int num_iters, int batch_size, int eta_rule,
                    double eta_const, int proj_rule, double proj_const,
                    bool allow_fold, AfterIteration after_iteration) {
  if (num_iters > 0 && batch_size > 0 && train_labels.empty())
    exit_empty_training_set();
  for (long long t = 2; t <= static_cast<long long>(num_iters) + 1; ++t) {
    sgd_iteration(w, train_examples, train_labels, t, lambda, batch_size,
                  eta_rule, eta_const, proj_rule, proj_const, allow_fold);
    after_iteration(t);
    report_training_progress(t - 1, num_iters);
  }
  finish_training_progress();
}

// measure_results, then write_model, on the vector that a trainer returns.
void finish_training(const WeightVector& w,
                     const std::vector<simple_sparse_vector>& train_examples,
                     const std::vector<int>& train_labels,
                     const std::vector<simple_sparse_vector>& test_examples,
                     const std::vector<int>& test_labels, double lambda,
                     long start_seconds, const std::string& model_path,
                     long& train_seconds, long& eval_seconds,
                     double& obj_value, double& norm_value,
                     double& loss_value, double& zero_one_value,
                     double& test_loss, double& test_zero_one);

#endif
