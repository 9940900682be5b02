// Trains a linear SVM on a data file and writes the model, or runs a batch of
// experiments from a parameter file.
#include <iostream>
#include <string>
#include <vector>

#include "options/tool_args.h"
#include "training/brisvel_optimize.h"
#include "training/terminal_progress.h"
#include "training/tool_main.h"

namespace {

void read_sets(const TrainArgs& a, std::vector<simple_sparse_vector>& train,
               std::vector<int>& train_labels, uint32_t& dimension,
               std::vector<simple_sparse_vector>& test,
               std::vector<int>& test_labels) {
  long seconds = 0;
  ReadData(a.train_path, train, train_labels, dimension, seconds);
  if (a.test_path.empty()) return;
  uint32_t test_dimension = 0;
  ReadData(a.test_path, test, test_labels, test_dimension, seconds);
}

void print_results(long train_seconds, long eval_seconds, double obj_value,
                   double norm_value, double loss_value, double zero_one_value,
                   double test_loss, double test_zero_one) {
  std::cout << "training time = " << train_seconds << "\n"
            << "evaluation time = " << eval_seconds << "\n"
            << "objective = " << obj_value << "\n"
            << "squared norm = " << norm_value << "\n"
            << "hinge loss = " << loss_value << "\n"
            << "training error = " << zero_one_value << "\n"
            << "test hinge loss = " << test_loss << "\n"
            << "test error = " << test_zero_one << std::endl;
}

int train_main(int argc, char** argv) {
  TrainArgs a;
  learning::cmd_line cmd;
  register_train_options(cmd, a);
  const int parsed = cmd.parse(argc, argv);
  const std::string problem = parsed < 0 ? "" : train_usage_problem(parsed, a);
  if (parsed < 0 || !problem.empty()) {
    if (!problem.empty() && parsed > 0)
      std::cerr << cmd.program_name << ": " << problem << std::endl;
    cmd.print_help();
    return 1;
  }

  std::vector<simple_sparse_vector> train, test;
  std::vector<int> train_labels, test_labels;
  uint32_t dimension = 0;
  read_sets(a, train, train_labels, dimension, test, test_labels);
  if (!a.experiments_path.empty()) {
    run_experiments(a.experiments_path, train, train_labels, dimension, test,
                    test_labels);
    return 0;
  }

  TerminalProgress progress(stderr);
  if (stderr_is_terminal()) training_progress = &progress;
  long train_seconds = 0, eval_seconds = 0;
  double obj = 0, norm = 0, loss = 0, zero_one = 0, test_loss = 0,
         test_zero_one = 0;
  if (a.avg_given) {
    Learn(train, train_labels, dimension, test, test_labels, a.lambda,
          a.num_iters, a.batch_size, a.num_avg, a.model_path, train_seconds,
          eval_seconds, obj, norm, loss, zero_one, test_loss, test_zero_one,
          a.eta_rule, a.eta_const, a.proj_rule, a.proj_const);
  } else if (a.valid_given) {
    LearnAndValidate(train, train_labels, dimension, test, test_labels,
                     a.lambda, a.num_iters, a.batch_size, a.num_valid,
                     a.model_path, train_seconds, eval_seconds, obj, norm,
                     loss, zero_one, test_loss, test_zero_one, a.eta_rule,
                     a.eta_const, a.proj_rule, a.proj_const);
  } else {
    LearnReturnLast(train, train_labels, dimension, test, test_labels,
                    a.lambda, a.num_iters, a.batch_size, a.model_path,
                    train_seconds, eval_seconds, obj, norm, loss, zero_one,
                    test_loss, test_zero_one, a.eta_rule, a.eta_const,
                    a.proj_rule, a.proj_const);
  }
  training_progress = nullptr;
  print_results(train_seconds, eval_seconds, obj, norm, loss, zero_one,
                test_loss, test_zero_one);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run_tool_main(train_main, argc, argv); }
