/*
 * Binds each tool's options and positional arguments to the fields of its argument struct, and
 * judges whether a parsed train command line can be used. The registry keeps pointers into that
 * struct, so the struct must stay in place until parsing is done. Registration comes first, since
 * it writes the defaults that parsing then overwrites. train_usage_problem comes last, because it
 * reads the filled struct together with the count that parse returned.
 */
#include "options/tool_args.h"

#include "options/seen_cmd_option.h"

void register_objective_options(learning::cmd_line& cmd, ObjectiveArgs& a) {
  a.lambda = 1.0;
  cmd.description = "Test me";
  cmd.add_master_option("<data-file>", &a.data_path);
  cmd.add_master_option("<model-file>", &a.model_path);
  cmd.add("-lambda", "regularization parameter", &a.lambda, 1.0);
}

void register_train_options(learning::cmd_line& cmd, TrainArgs& a) {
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
  // The flag tells "-avg 0" from no -avg at all, which the stored number 0 cannot. It turns true
  // only when set_value runs during the parse. The registry owns the new option from here on.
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
  // A count below 1 covers both a bare command line (0) and a parse error (-1). The path is tested
  // too, because "-k 5" alone counts as one argument taken yet names no file.
  if (parsed < 1 || a.train_path.empty()) return "no training file given";
  if (a.avg_given && a.valid_given) return "-avg and -valid exclude each other";
  // Decided before the model file is required, because a run of experiments must have none while a
  // plain training needs one.
  if (!a.experiments_path.empty()) {
    if (a.avg_given || a.valid_given)
      return "-experiments trains the last iterate: no -avg or -valid";
    if (!a.model_path.empty()) return "-experiments writes no model file";
    return "";
  }
  if (a.model_path.empty()) return "no model file given";
  return "";
}

void register_predict_options(learning::cmd_line& cmd, PredictArgs& a) {
  cmd.description =
      "Predict a label for each example: 1 when <w, x> > 0, else -1.";
  cmd.add_master_option("<data-file>", &a.data_path);
  cmd.add_master_option("<model-file>", &a.model_path);
  cmd.add_master_option("<output-file>", &a.output_path);
  cmd.add("-values", "also write the decision value <w, x> (default: off)",
          &a.write_values, false);
}
