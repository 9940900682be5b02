/*
 * Trains a weight vector by stochastic steps and returns either the last iterate or an average of
 * the final ones. Both trainers read the clock, let run_iterations do the steps, and pass the
 * chosen vector to finish_training, which measures it and writes the model. They differ in the
 * callback run after each step and in the vector handed on.
 */
#include <cstdlib>
#include <iostream>
#include <vector>

#include "training/brisvel_optimize.h"
#include "training/train_loop.h"

void exit_empty_training_set() {
  // exit does not unwind the stack, so the destructors of the callers' local objects do not run.
  std::cerr << "Cannot train: the training set holds no example to draw"
            << std::endl;
  exit(1);
}

void LearnReturnLast(const std::vector<simple_sparse_vector>& train_examples,
                     const std::vector<int>& train_labels, uint32_t dimension,
                     const std::vector<simple_sparse_vector>& test_examples,
                     const std::vector<int>& test_labels, double lambda,
                     int num_iters, int batch_size,
                     const std::string& model_path, long& train_seconds,
                     long& eval_seconds, double& obj_value, double& norm_value,
                     double& loss_value, double& zero_one_value,
                     double& test_loss, double& test_zero_one, int eta_rule,
                     double eta_const, int proj_rule, double proj_const) {
  // Read before the vector is built, so that its construction counts as training time.
  const long start_seconds = get_runtime();
  WeightVector w(dimension);
  run_iterations(w, train_examples, train_labels, lambda, num_iters,
                 batch_size, eta_rule, eta_const, proj_rule, proj_const, true,
                 [](long long) {});
  finish_training(w, train_examples, train_labels, test_examples, test_labels,
                  lambda, start_seconds, model_path, train_seconds,
                  eval_seconds, obj_value, norm_value, loss_value,
                  zero_one_value, test_loss, test_zero_one);
}

void Learn(const std::vector<simple_sparse_vector>& train_examples,
           const std::vector<int>& train_labels, uint32_t dimension,
           const std::vector<simple_sparse_vector>& test_examples,
           const std::vector<int>& test_labels, double lambda, int num_iters,
           int batch_size, int num_avg, const std::string& model_path,
           long& train_seconds, long& eval_seconds, double& obj_value,
           double& norm_value, double& loss_value, double& zero_one_value,
           double& test_loss, double& test_zero_one, int eta_rule,
           double eta_const, int proj_rule, double proj_const) {
  const long start_seconds = get_runtime();
  WeightVector w(dimension);
  WeightVector average(dimension);
  // A double, so that 1 / divisor below is not an integer division. When num_avg exceeds num_iters
  // every iterate is averaged, so 20 asked of 10 iterations gives weights of 1/10.
  const double divisor = num_avg <= num_iters ? num_avg : num_iters;
  // Averages the iterates after which fewer than num_avg iterations remain;
  // the sum is taken in a wide type so that no int values can overflow it.
  run_iterations(w, train_examples, train_labels, lambda, num_iters,
                 batch_size, eta_rule, eta_const, proj_rule, proj_const, true,
                 [&](long long t) {
                   // t starts at 2, so t - 2 is the number of iterations before this one. With
                   // num_iters 10 and num_avg 3 the test holds for t = 9, 10 and 11: three
                   // iterates, each weighted 1/3. With num_avg 0 it never holds, and average stays
                   // as it was constructed.
                   if (t - 2 + num_avg >= num_iters) average.add(w, 1 / divisor);
                 });
  finish_training(average, train_examples, train_labels, test_examples,
                  test_labels, lambda, start_seconds, model_path,
                  train_seconds, eval_seconds, obj_value, norm_value,
                  loss_value, zero_one_value, test_loss, test_zero_one);
}
