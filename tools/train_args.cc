#include "tools/train_args.h"

#include <climits>
#include <cstring>

namespace brisvel {

bool TrainArgs::given(const char* key) const {
  for (const auto& [param, option] : param_options)
    if (std::strcmp(param->key, key) == 0) return option->given;
  return false;
}

std::vector<std::string> TrainArgs::given_keys() const {
  std::vector<std::string> keys;
  for (const auto& [param, option] : param_options)
    if (option->given) keys.push_back(param->key);
  return keys;
}

namespace {

// What train does, for the usage text; the numbers from their constants.
std::string train_description(const std::string& how_data_are_read) {
  return "Train a linear SVM on lambda/2 |w|^2 + mean hinge loss and write "
         "the\n"
         "model. Labels are any whole numbers: two make one model (the larger\n"
         "is +1), more make one model a class against the rest.\n"
         "-solver dual: dual coordinate ascent in partitions until the "
         "duality\n"
         "gap certifies the objective within -tol of the optimum; it prints "
         "the\n"
         "dual objective and the gap.\n"
         "-solver sgd: mini-batch sub-gradient descent, in passes (each "
         "visits\n"
         "every example once in a new random order, with the step offset "
         "fitted\n"
         "to the data, and returns the mean of the last pass's iterates; a "
         "pass\n"
         "that improves an estimate of the objective by less than -tol "
         "divides\n"
         "the step by " +
         usage_number(kStallStepDivisor) + ", at most " +
         std::to_string(kMostStepDivisions) +
         " times, and the next such pass ends the run),\n"
         "or, with -iters T (and -avg N or -valid N if asked), the draws with\n"
         "replacement of T iterations, as the library's Learn, "
         "LearnReturnLast\n"
         "and LearnAndValidate do.\n"
         "Without -solver, the solver whose options are given, else " +
         std::string(solver_name(kDefaultSolver)) +
         ".\n"
         "Or: train -experiments <params-file> [options] <train-file>\n"
         "to run one training per line of a parameter file and print a "
         "table.\n" +
         how_data_are_read;
}

}  // namespace

void register_train_options(learning::cmd_line& cmd, TrainArgs& a) {
  a.params = TrainParams();
  cmd.dash_is_positional = true;
  // A tool that runs train's command over data of its own says in its
  // description how it reads them.
  const std::string how_data_are_read =
      cmd.description.empty() ? "\"-\" as <train-file> reads standard input."
                              : cmd.description;
  cmd.description = train_description(how_data_are_read);
  cmd.add_master_option("<train-file>", &a.train_path);
  cmd.add_master_option("<model-file>", &a.model_path);
  for (const ParamRow& param : train_param_table())
    if (param.help != nullptr)  // an option serving two solvers: once
      a.param_options.emplace_back(
          &param, add_checked(cmd, param.flag, param_usage(param),
                              param.kind == ParamKind::kLabelWeight ? 2 : 1));
  cmd.add("-test", "<file>: test set to score (default: none)", &a.test_path,
          std::string());
  cmd.add("-init",
          "<model-file>: continue this model (of the training set's labels and "
          "the same -bias, which it gives where -bias is not given), its step "
          "size going on from the iterations it records (default: none)",
          &a.init_path, std::string());
  cmd.add("-model_format",
          "auto|plain|header: how the model is written; auto writes the "
          "plain format where it holds the model (two labels -1 and 1, no "
          "bias), else the header format (default: auto)",
          &a.model_format_name, std::string("auto"));
  cmd.add("-experiments",
          "<file>: one training per line of lambda T k numValid e_r e_c p_r "
          "p_c (with -solver dual: per line of a lambda, to -tol), no model "
          "file (default: none)",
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
      "N: trace every N-th iteration, in passes every N-th pass, with the "
      "dual solver every N-th round, and the last (default: iterations 1, 2, "
      "5, 10, 20, 50, ..., every pass, every round)");
  cmd.add("-q", with_default("quiet: print nothing but errors", false),
          &a.quiet, false);
  register_info_options(cmd, a.info);
}

std::optional<std::string> train_usage_problem(int parsed, TrainArgs& a) {
  if (parsed < 1 || a.train_path.empty()) return "no training file given";
  if (a.train_path == "-" && a.test_path == "-")
    return "standard input can be read once: not as training and test file";
  for (const std::string* path : {&a.model_path, &a.experiments_path,
                                  &a.table_path, &a.trace_path, &a.init_path})
    if (*path == "-")
      return "\"-\" stands for standard input only as a data file";
  std::vector<std::pair<std::string, ParamValue>> given;
  for (const auto& [param, option] : a.param_options) {
    if (!option->given) continue;
    ParamValue value;
    if (option->values == 1) {
      value.text = option->text;  // the last one given decides
      given.emplace_back(param->key, value);
      continue;
    }
    // Each "-w LABEL WEIGHT" as one text, "LABEL WEIGHT".
    for (size_t i = 0; i + 1 < option->texts.size(); i += 2) {
      value.text = option->texts[i] + " " + option->texts[i + 1];
      given.emplace_back(param->key, value);
    }
  }
  // A batch of the dual solver reads its options as one training of it.
  const bool batch =
      !a.experiments_path.empty() && batch_solver(given) == Solver::kSgd;
  if (std::optional<std::string> problem =
          exclusion_problem(a.given_keys(), ParamFront::kShell, batch))
    return problem;
  if (const std::optional<ModelFormat> format =
          model_format_named(a.model_format_name))
    a.model_format = *format;
  else
    return "-model_format needs auto, plain or header, not \"" +
           a.model_format_name + "\"";
  if (!a.experiments_path.empty()) {
    if (std::optional<std::string> refused = batch_problem(a.given_keys()))
      return refused;
    if (!a.model_path.empty()) return "-experiments writes no model file";
    if (!a.init_path.empty()) return "-experiments trains from zero: no -init";
  } else if (a.model_path.empty()) {
    return "no model file given";
  } else if (!a.table_path.empty()) {
    return "-table goes with -experiments";
  }
  if (std::optional<std::string> problem =
          read_train_params(given, ParamFront::kShell, a.params, batch))
    return problem;
  if (a.trace_every_option->given)
    return read_whole_option("-trace_every", a.trace_every_option->text, 1,
                             INT_MAX, a.trace_every);
  return std::nullopt;
}

}  // namespace brisvel
