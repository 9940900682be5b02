#include "tools/train_args.h"

#include "options/seen_cmd_option.h"
#include "tools/option_text.h"

void register_train_options(learning::cmd_line& cmd, TrainArgs& a) {
  const TrainParams defaults;
  const int default_eta_rule = 0, default_proj_rule = 0;
  cmd.description =
      "Train a linear SVM (no bias) by mini-batch sub-gradient descent on\n"
      "lambda/2 |w|^2 + mean hinge loss and write the model.\n"
      "Or: train -experiments <params-file> [options] <train-file>\n"
      "to run one training per line of a parameter file and print a table.";
  cmd.add_master_option("<train-file>", &a.train_path);
  cmd.add_master_option("<model-file>", &a.model_path);
  cmd.add("-lambda", with_default("regularization parameter", defaults.lambda),
          &a.lambda, defaults.lambda);
  cmd.add("-iters", with_default("number of iterations T", defaults.num_iters),
          &a.num_iters, defaults.num_iters);
  cmd.add("-k", with_default("mini-batch size", defaults.batch_size),
          &a.batch_size, defaults.batch_size);
  cmd.add("-eta_rule",
          with_default("step size: 0 = 1/(lambda t), 1 = eta_const/sqrt(t), "
                       "other = eta_const",
                       default_eta_rule),
          &a.eta_rule, default_eta_rule);
  cmd.add("-eta_const", with_default("step-size constant", defaults.eta_const),
          &a.eta_const, defaults.eta_const);
  cmd.add("-proj_rule",
          with_default("projection: 0 = ball of radius 1/sqrt(lambda), 1 = "
                       "ball of radius proj_const, other = none",
                       default_proj_rule),
          &a.proj_rule, default_proj_rule);
  cmd.add("-proj_const",
          with_default("projection radius of rule 1", defaults.proj_const),
          &a.proj_const, defaults.proj_const);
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

std::string train_usage_problem(int parsed, const TrainArgs& a) {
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

TrainParams train_params_of(const TrainArgs& a) {
  if (a.valid_given)
    return validating_params(a.lambda, a.num_iters, a.batch_size, a.num_valid,
                             a.eta_rule, a.eta_const, a.proj_rule,
                             a.proj_const);
  TrainParams p =
      contract_params(a.lambda, a.num_iters, a.batch_size, a.eta_rule,
                      a.eta_const, a.proj_rule, a.proj_const);
  if (a.avg_given) {
    p.trainer = TrainerKind::kAverage;
    p.num_avg = a.num_avg;
  }
  return p;
}
