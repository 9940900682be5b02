// Trains a linear SVM on a data file and writes the model, or runs a batch of
// experiments from a parameter file.
#include <iostream>
#include <string>
#include <vector>

#include "options/cmd_line.h"
#include "options/seen_cmd_option.h"
#include "training/brisvel_optimize.h"
#include "training/terminal_progress.h"

namespace {

class TrainArgs {
 public:
  std::string train_path, model_path, test_path, experiments_path;
  double lambda, eta_const, proj_const;
  int num_iters, batch_size, eta_rule, proj_rule, num_avg, num_valid;
  bool avg_given, valid_given;
};

void register_options(learning::cmd_line& cmd, TrainArgs& a) {
  cmd.description =
      "Train a linear SVM (no bias) by mini-batch sub-gradient descent on\n"
      "lambda/2 |w|^2 + mean hinge loss and write the model.\n"
      "Or: train -experiments <params-file> [options] <train-file>\n"
      "to run one training per line of a parameter file and print a table.";
  cmd.add_master_option("<train-file>", &a.train_path);
  cmd.add_master_option("<model-file>", &a.model_path);
  cmd.add("-lambda", "regularization parameter (default 0.0001)", &a.lambda,
          0.0001);
  cmd.add("-iters", "number of iterations T (default 100000)", &a.num_iters,
          100000);
  cmd.add("-k", "mini-batch size (default 1)", &a.batch_size, 1);
  cmd.add("-eta_rule",
          "step size: 0 = 1/(lambda t), 1 = eta_const/sqrt(t), "
          "other = eta_const (default 0)",
          &a.eta_rule, 0);
  cmd.add("-eta_const", "step-size constant (default 1)", &a.eta_const, 1.0);
  cmd.add("-proj_rule",
          "projection: 0 = ball of radius 1/sqrt(lambda), 1 = ball of "
          "radius proj_const, other = none (default 0)",
          &a.proj_rule, 0);
  cmd.add("-proj_const", "projection radius of rule 1 (default 1)",
          &a.proj_const, 1.0);
  cmd.add(new learning::seen_cmd_option<int>(
      "-avg", "N: return the average of the last N iterates (default: off)",
      &a.num_avg, 0, &a.avg_given));
  cmd.add(new learning::seen_cmd_option<int>(
      "-valid",
      "N: return the best of five checkpoints scored on N sampled training "
      "examples (default: off)",
      &a.num_valid, 0, &a.valid_given));
  cmd.add("-test", "<file>: test set to score (default: none)", &a.test_path,
          std::string());
  cmd.add("-experiments",
          "<file>: one training per line of lambda T k numValid e_r e_c p_r "
          "p_c, no model file (default: none)",
          &a.experiments_path, std::string());
}

// Returns an explanation when the parsed command line cannot be used.
std::string usage_problem(int parsed, const TrainArgs& a) {
  if (parsed < 1 || a.train_path.empty()) return "no training file given";
  if (a.avg_given && a.valid_given) return "-avg and -valid exclude each other";
  if (!a.experiments_path.empty()) {
    if (a.avg_given || a.valid_given)
      return "-experiments trains the last iterate: no -avg or -valid";
    if (!a.model_path.empty()) return "-experiments writes no model file";
    return "";
  }
  if (a.model_path.empty()) return "no model file given";
  return "";
}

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

}  // namespace

int main(int argc, char** argv) {
  TrainArgs a;
  learning::cmd_line cmd;
  register_options(cmd, a);
  const int parsed = cmd.parse(argc, argv);
  const std::string problem = parsed < 0 ? "" : usage_problem(parsed, a);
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
