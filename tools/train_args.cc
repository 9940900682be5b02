#include "tools/train_args.h"

#include <climits>
#include <cstdint>

#include "tools/option_text.h"

namespace {

const char kRules[] = "0, 1 or 2";

// The options' values into a.params; the first problem, or "".
std::string read_values(TrainArgs& a) {
  TrainParams& p = a.params;
  long long whole = 0;
  std::string problem;
  const auto check = [&](const std::string& found) {
    if (problem.empty()) problem = found;
    return found.empty();
  };
  if (a.lambda->given) check(read_positive_number(*a.lambda, p.lambda));
  if (a.iters->given && check(read_whole_number(*a.iters, 1, INT_MAX, whole)))
    p.num_iters = static_cast<int>(whole);
  if (a.batch_size->given &&
      check(read_whole_number(*a.batch_size, 1, INT_MAX, whole)))
    p.batch_size = static_cast<int>(whole);
  if (a.eta_rule->given && check(read_choice(*a.eta_rule, 0, 2, kRules, whole)))
    p.step_rule = step_rule_of(static_cast<int>(whole));
  if (a.eta_const->given)
    check(read_positive_number(*a.eta_const, p.eta_const));
  if (a.eta_offset->given && a.eta_offset->text == "auto")
    p.eta_offset_auto = true;
  else if (a.eta_offset->given)
    check(read_number_from_zero(*a.eta_offset, p.eta_offset));
  if (a.proj_rule->given &&
      check(read_choice(*a.proj_rule, 0, 2, kRules, whole)))
    p.projection = projection_rule_of(static_cast<int>(whole));
  if (a.proj_const->given)
    check(read_positive_number(*a.proj_const, p.proj_const));
  if (a.trace_every_option->given &&
      check(read_whole_number(*a.trace_every_option, 1, INT_MAX, whole)))
    a.trace_every = whole;
  if (a.seed_option->given &&
      check(read_whole_number(*a.seed_option, 0, UINT32_MAX, whole))) {
    a.seeded = true;
    a.seed = static_cast<unsigned int>(whole);
  }
  if (!problem.empty()) return problem;
  if (a.avg->given && check(read_whole_number(*a.avg, 1, p.num_iters, whole))) {
    p.trainer = TrainerKind::kAverage;
    p.num_avg = static_cast<int>(whole);
  }
  if (a.valid->given && check(read_whole_number(*a.valid, 1, INT_MAX, whole))) {
    p.trainer = TrainerKind::kValidate;
    p.num_valid = static_cast<int>(whole);
    // As the library's validating trainer: no fold under proj_rule 2, the
    // tool's "none".
    p.fold_sqrt_steps = p.projection != ProjectionRule::kNone;
  }
  return problem;
}

}  // namespace

void register_train_options(learning::cmd_line& cmd, TrainArgs& a) {
  const TrainParams defaults;
  const int default_rule = 0;
  a.params = defaults;
  // A tool that runs train's command over data of its own says in its
  // description how it reads them.
  const std::string how_data_are_read =
      cmd.description.empty() ? "\"-\" as <train-file> reads standard input."
                              : cmd.description;
  cmd.description =
      "Train a linear SVM (no bias) by mini-batch sub-gradient descent on\n"
      "lambda/2 |w|^2 + mean hinge loss and write the model.\n"
      "Or: train -experiments <params-file> [options] <train-file>\n"
      "to run one training per line of a parameter file and print a table.\n" +
      how_data_are_read;
  cmd.add_master_option("<train-file>", &a.train_path);
  cmd.add_master_option("<model-file>", &a.model_path);
  a.lambda = add_checked(
      cmd, "-lambda",
      with_default("regularization parameter, above 0", defaults.lambda));
  a.iters = add_checked(
      cmd, "-iters",
      with_default("number of iterations T, at least 1", defaults.num_iters));
  a.batch_size = add_checked(
      cmd, "-k",
      with_default("mini-batch size, at least 1", defaults.batch_size));
  a.eta_rule = add_checked(
      cmd, "-eta_rule",
      with_default("step size: 0 = 1/(lambda t), 1 = eta_const/sqrt(t), "
                   "2 = eta_const",
                   default_rule));
  a.eta_offset = add_checked(
      cmd, "-eta_offset",
      "T0|auto: step size 1/(lambda (t + T0)) for eta_rule 0, a number "
      "from 0, or auto: from lambda and the data (default 0)");
  a.eta_const = add_checked(
      cmd, "-eta_const",
      with_default("step-size constant, above 0", defaults.eta_const));
  a.proj_rule = add_checked(
      cmd, "-proj_rule",
      with_default("projection: 0 = ball of radius 1/sqrt(lambda), 1 = "
                   "ball of radius proj_const, 2 = none",
                   default_rule));
  a.proj_const =
      add_checked(cmd, "-proj_const",
                  with_default("projection radius of rule 1, above 0",
                               defaults.proj_const));
  a.avg = add_checked(cmd, "-avg",
                      "N: return the average of the last N iterates, 1 to T "
                      "(default: off)");
  a.valid = add_checked(cmd, "-valid",
                        "N: return the best of five checkpoints scored on N "
                        "sampled training examples (default: off)");
  cmd.add("-test", "<file>: test set to score (default: none)", &a.test_path,
          std::string());
  cmd.add("-experiments",
          "<file>: one training per line of lambda T k numValid e_r e_c p_r "
          "p_c, no model file (default: none)",
          &a.experiments_path, std::string());
  cmd.add("-table",
          "<file>: with -experiments, also write the results as "
          "tab-separated values (default: none)",
          &a.table_path, std::string());
  cmd.add("-trace",
          "<file>: write a trace of the training (with -experiments: a "
          "folder, one trace per line) (default: none)",
          &a.trace_path, std::string());
  a.trace_every_option = add_checked(
      cmd, "-trace_every",
      "N: trace every N-th iteration (default: 1, 2, 5, 10, 20, 50, ...)");
  a.seed_option = add_checked(
      cmd, "-seed",
      "N: seed the generator with srand(N) before training, 0 to "
      "4294967295; -seed 1 is the generator's own start (default: unseeded)");
  cmd.add("-q", with_default("quiet: print nothing but errors", false),
          &a.quiet, false);
  register_info_options(cmd, a.info);
}

std::string train_usage_problem(int parsed, TrainArgs& a) {
  if (parsed < 1 || a.train_path.empty()) return "no training file given";
  if (a.train_path == "-" && a.test_path == "-")
    return "standard input can be read once: not as training and test file";
  for (const std::string* path :
       {&a.model_path, &a.experiments_path, &a.table_path, &a.trace_path})
    if (*path == "-")
      return "\"-\" stands for standard input only as a data file";
  if (a.avg->given && a.valid->given)
    return "-avg and -valid exclude each other";
  if (!a.experiments_path.empty()) {
    if (a.avg->given || a.valid->given)
      return "-experiments trains the last iterate: no -avg or -valid";
    if (!a.model_path.empty()) return "-experiments writes no model file";
  } else if (a.model_path.empty()) {
    return "no model file given";
  } else if (!a.table_path.empty()) {
    return "-table goes with -experiments";
  }
  return read_values(a);
}
