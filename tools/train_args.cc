/*
 * Builds train's option registry and turns a parsed command line into a checked TrainArgs.
 * register_train_options makes the options and keeps pointers to those that need checking; after
 * the parse, train_usage_problem folds second names into first ones, sets aside the lambdas of
 * -cv, refuses options that exclude each other and fills args.params. The first problem found is
 * returned as text, and an empty optional means the command can run. The steps share the given
 * flags and texts of the options, which some of them change, so their order matters. set_from_data
 * comes last, once the data are read, for values that depend on the examples.
 */
#include "tools/train_args.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "data/brisvel_error.h"
#include "data/formats/text_number.h"
#include "training/cross_validation.h"

namespace brisvel {

// Keys are compared as text with those of the parameter table. A key without a registered option
// answers false, just like an option that was not given. The answer follows the option's current
// flag, so it changes when take_second_names sets one or take_cv_lambdas clears one.
bool TrainArgs::given(const char* key) const {
  for (const auto& [param, option] : param_options)
    if (std::strcmp(param->key, key) == 0) return option->given;
  return false;
}

// Keys come in the order of the table, not of the command line, and a repeated option gives its
// key once. With -w balanced the key of -w is included although no value is stored for it, so the
// exclusion checks still see the option.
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

const char* const kBalanced = "balanced";

// -w LABEL WEIGHT, once a label, or -w balanced.
class LabelWeightOption : public checked_option {
 public:
  // The 2 makes this an option of two values, by which train_usage_problem recognises it. The flag
  // behind balanced belongs to TrainArgs, which must outlive the option.
  LabelWeightOption(const std::string& name, const std::string& description,
                    bool* balanced)
      : checked_option(name, description, 2), balanced(balanced) {}
  // Looks at the next word before values are taken: "-w balanced" takes one value, "-w 1 2.5"
  // takes two. With no next word the answer is 2, so a bare -w still asks for its label and
  // weight.
  int value_count_before(const char* next) override {
    return next != nullptr && std::strcmp(next, kBalanced) == 0 ? 1 : 2;
  }
  // Called once a value. An even number of stored texts means that a label is due, the one place
  // where "balanced" has its special meaning; at an odd number a weight is due, and the word is
  // kept as ordinary text.
  void set_value(char* text) override {
    if (texts.size() % 2 == 0 && std::strcmp(text, kBalanced) == 0) {
      *balanced = true;
      // The base class's set_value is passed over here, so the flag is set by hand; texts stays as
      // it was, which keeps its label and weight pairs aligned.
      given = true;
      return;
    }
    checked_option::set_value(text);
  }

 private:
  bool* const balanced;
};

// liblinear's name of an option, which gives its value to ours. A negative
// value of -B is liblinear's "no bias", our 0.
class LiblinearName : public learning::cmd_option {
 public:
  // The value goes straight into ours, so later checks see only our option, as if it had been
  // given by its own name. ours must be registered first and stay alive as long as this one.
  LiblinearName(const std::string& name, const std::string& description,
                checked_option* ours, bool negative_is_zero = false)
      : cmd_option(name, description),
        ours(ours),
        negative_is_zero(negative_is_zero) {}
  // With negative_is_zero, "-1" is passed on as "0" while "1" goes through unchanged. Text that is
  // no finite number is also passed on as written, leaving its refusal to the check of our option.
  // The zero is a local std::string because set_value takes a mutable char*.
  void set_value(char* text) override {
    double value = 0;
    std::string zero = "0";
    ours->set_value(negative_is_zero && finite_token(text, value) && value < 0
                        ? zero.data()
                        : text);
  }
  bool needs_value() override { return true; }

 private:
  checked_option* const ours;
  const bool negative_is_zero;
};

// liblinear's -wi W, the weight of label i: our -w i W.
class LiblinearLabelWeight : public learning::cmd_option {
 public:
  LiblinearLabelWeight(const std::string& description, checked_option* ours)
      : cmd_option("-wLABEL", description), ours(ours) {}
  // Matches by pattern rather than by a fixed name, and remembers the label for the set_value that
  // follows: "-w-1" leaves "-1" in label. What follows -w must be a whole number in the range of
  // int, so "-w" with other text is not taken here.
  bool takes(const char* token) override {
    long long whole = 0;
    if (std::strncmp(token, "-w", 2) != 0 ||
        !whole_token(token + 2, INT_MIN, INT_MAX, whole))
      return false;
    label = token + 2;
    return true;
  }
  // Two calls, label first, add one complete pair to our -w: "-w1 5" stores "1" and then "5", the
  // same as "-w 1 5". Swapping them would exchange label and weight.
  void set_value(char* text) override {
    ours->set_value(label.data());
    ours->set_value(text);
  }
  bool needs_value() override { return true; }

 private:
  checked_option* const ours;
  std::string label;
};

// Used twice: in the help text of -s, and as the message train_usage_problem returns when -s is
// given.
const char* const kLiblinearSolverAnswer =
    "-s is liblinear's choice of solver; Brisvel solves the hinge-loss SVM "
    "(liblinear's -s 3 problem, the bias regularized as there) with -solver "
    "dual (dual coordinate ascent, as -s 3; the default) or -solver sgd";

// liblinear's names, after the other options; the block of train -h for
// liblinear's users tells of them.
void register_liblinear_names(learning::cmd_line& cmd, TrainArgs& a) {
  // Finds our option by its table key, so the parameter options must already be in param_options.
  // An unknown key gives a null pointer, which the aliases would later call through; the keys used
  // below have to stay in step with the table.
  const auto ours = [&](const char* key) -> checked_option* {
    for (const auto& [param, option] : a.param_options)
      if (std::strcmp(param->key, key) == 0) return option;
    return nullptr;
  };
  // The table's rows of liblinear's names are registered already; the
  // other names here.
  std::vector<learning::cmd_option*> names, added;
  // Table rows marked liblinear go first into names, so the help block shows them ahead of the
  // aliases added below.
  for (const auto& [param, option] : a.param_options)
    if (param->liblinear) names.push_back(option);
  added.push_back(new LiblinearName(
      "-B",
      "B: liblinear's -B, our -bias B (liblinear's -B -1, no bias, is -bias "
      "0)",
      ours("bias"), true));
  added.push_back(new LiblinearName(
      "-e",
      "E: liblinear's -e, our -tol E: for -solver dual the relative duality "
      "gap (P - D) / P it stops below, which bounds the objective's distance "
      "to the optimum (liblinear's -e is a rule of its own, on its projected "
      "gradient: the same number stops elsewhere)",
      ours("tol")));
  added.push_back(new LiblinearLabelWeight(
      "W: liblinear's -wi W, the weight of label i: our -w i W", ours("w")));
  // Kept in TrainArgs as well, since train_usage_problem must see whether it was given. It takes a
  // value so that the number after -s is not read as a file name.
  a.liblinear_solver_option = new checked_option(
      "-s", std::string("N: answered with: ") + kLiblinearSolverAnswer);
  added.push_back(a.liblinear_solver_option);
  for (learning::cmd_option* option : added) {
    cmd.add(option);
    names.push_back(option);
  }
  std::string block =
      "-w balanced: every label weighs n / (classes * n_label), n_label its "
      "training examples, as scikit-learn's class_weight=\"balanced\".\n"
      "For liblinear's users, its options of train under their names (and "
      "-v K, liblinear's cross-validation, as -cv K):";
  // Each option is marked unlisted and described in the epilogue instead, so that liblinear's
  // names stand together in one block.
  for (learning::cmd_option* option : names) {
    option->listed = false;
    block += "\n " + option->name + " " + option->description;
  }
  cmd.epilogue = block;
}

}  // namespace

// Must run before the parse, on a registry whose description is either empty or the caller's own
// text on how its data are read. The order of the steps matters: the description is examined
// before it is replaced, and liblinear's names come last because they look up the table's options.
void register_train_options(learning::cmd_line& cmd, TrainArgs& a) {
  a.params = TrainParams();
  cmd.dash_is_positional = true;
  // A tool that runs train's command over data of its own says in its
  // description how it reads them.
  const bool reads_files_here = cmd.description.empty();
  // Taken before the description is overwritten below; the same test decides whether -cache is
  // offered.
  const std::string how_data_are_read =
      cmd.description.empty()
          ? "\"-\" as <train-file> reads standard input. Data may be "
            "compressed\n(gzip, bzip2, xz, zstd; one gzip member, bzip2 "
            "stream or zstd frame\ndecompresses on one thread)."
          : cmd.description;
  cmd.description = train_description(how_data_are_read);
  cmd.add_master_option("<train-file>", &a.train_path);
  cmd.add_master_option("<model-file>", &a.model_path);
  for (const ParamRow& param : train_param_table()) {
    if (param.help == nullptr) continue;  // an option serving two solvers
    checked_option* option =
        param.kind == ParamKind::kLabelWeight
            ? new LabelWeightOption(param.flag, param_usage(param),
                                    &a.balanced_weights)
            : new checked_option(param.flag, param_usage(param));
    cmd.add(option);
    // The row is kept by address, so the table must outlive the TrainArgs. Its key ties the option
    // to the checks and to read_train_params later.
    a.param_options.emplace_back(&param, option);
    if (param.second_flag != nullptr)
      a.second_names.emplace_back(
          option, add_checked(cmd, param.second_flag,
                              std::string("K: the same as ") + param.flag +
                                  ", as liblinear names it"));
  }
  cmd.add("-test", "<file>: test set to score (default: none)", &a.test_path,
          std::string());
  if (reads_files_here)
    cmd.add("-cache",
            "<folder>: read the training and test files through their binary "
            "caches in this folder, made on the first run and again whenever "
            "a file changes (its size, time or ends) (default: none)",
            &a.cache_dir, std::string());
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
  // Registered as a checked option, so its text is only stored during the parse and is read as a
  // number at the end of train_usage_problem.
  a.trace_every_option = add_checked(
      cmd, "-trace_every",
      "N: trace every N-th iteration, in passes every N-th pass, with the "
      "dual solver every N-th round, and the last (default: iterations 1, 2, "
      "5, 10, 20, 50, ..., every pass, every round)");
  cmd.add("-q", with_default("quiet: print nothing but errors", false),
          &a.quiet, false);
  register_info_options(cmd, a.info);
  register_liblinear_names(cmd, a);
}

namespace {

// An option given by its second name counts as given by its first.
std::optional<std::string> take_second_names(TrainArgs& a) {
  // Copies the text and the flag to the first option, so that later code needs to ask only for
  // that one: after "-v 5", given("cv") is true. Giving both is refused even when their values
  // agree.
  for (const auto& [first, second] : a.second_names) {
    if (!second->given) continue;
    if (first->given)
      return first->name + " and " + second->name + " are one option";
    first->given = true;
    first->text = second->text;
    first->texts = second->texts;
  }
  return std::nullopt;
}

// With -cv, -lambda names the lambdas to cross-validate, which the cross
// validation reads; what -cv cannot go with.
std::optional<std::string> take_cv_lambdas(TrainArgs& a) {
  // Relies on take_second_names having run, as -v K would otherwise not count as -cv.
  if (!a.given("cv")) return std::nullopt;
  if (!a.experiments_path.empty())
    return "-cv and -experiments exclude each other";
  if (!a.init_path.empty()) return "-cv trains from zero: no -init";
  if (!a.trace_path.empty()) return "-cv traces no training: no -trace";
  if (a.given("checkpoint")) return "-cv keeps no checkpoints: no -checkpoint";
  for (auto& [param, option] : a.param_options)
    if (std::strcmp(param->key, "lambda") == 0 && option->given) {
      // The text moves to cv_lambdas and the option is marked as not given, because it may be a
      // list or "auto", which is not the single number a training's lambda has to be. Without
      // -lambda, cv_lambdas keeps its default.
      a.cv_lambdas = option->text;
      option->given = false;
    }
  // Read here only to find mistakes before any data are loaded; the result is dropped, and
  // run_train_command reads the text again.
  try {
    read_lambda_list(a.cv_lambdas);
  } catch (const BrisvelError& e) {
    return e.what();
  }
  return std::nullopt;
}

// What a training by blocks (-memory) cannot go with: it reads its files
// again on every pass, trains one model from zero and keeps no checkpoints.
std::optional<std::string> blocks_problem(const TrainArgs& a) {
  // Tests the parsed parameter, so it can be called only after read_train_params has filled
  // a.params.
  if (a.params.memory_mib == 0) return std::nullopt;
  if (a.train_path == "-" || a.test_path == "-")
    return "-memory reads its files again on every pass: not standard input";
  if (!a.init_path.empty()) return "-memory trains from zero: no -init";
  if (!a.experiments_path.empty())
    return "-memory trains one model: no -experiments";
  if (a.given("cv")) return "-memory trains at one lambda: no -cv";
  if (a.given("checkpoint") || a.given("resume"))
    return "-memory keeps no checkpoints: no -checkpoint or -resume";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> train_usage_problem(int parsed, TrainArgs& a) {
  // Answered before the test for a training file, so that a user of -s gets the explanation even
  // when the rest of the command is incomplete.
  if (parsed >= 1 && a.liblinear_solver_option->given)
    return std::string(kLiblinearSolverAnswer);
  if (parsed < 1 || a.train_path.empty()) return "no training file given";
  // Both calls change options and must come before any use of the given flags: second names first,
  // since the lambdas are set aside only if -cv counts as given.
  if (std::optional<std::string> problem = take_second_names(a)) return problem;
  if (std::optional<std::string> problem = take_cv_lambdas(a)) return problem;
  if (a.train_path == "-" && a.test_path == "-")
    return "standard input can be read once: not as training and test file";
  if (!a.cache_dir.empty() && (a.train_path == "-" || a.test_path == "-"))
    return "-cache caches files, not standard input";
  for (const std::string* path : {&a.model_path, &a.experiments_path,
                                  &a.table_path, &a.trace_path, &a.init_path})
    if (*path == "-")
      return "\"-\" stands for standard input only as a data file";
  // Key and text of each value given, in table order. A key can occur several times, once for each
  // label weight.
  std::vector<std::pair<std::string, ParamValue>> given;
  for (const auto& [param, option] : a.param_options) {
    if (a.balanced_weights && option->values == 2 && !option->texts.empty())
      return "-w balanced weighs every label: not with -w LABEL WEIGHT";
    if (!option->given) continue;
    ParamValue value;
    if (option->values == 1) {
      value.text = option->text;  // the last one given decides
      given.emplace_back(param->key, value);
      continue;
    }
    // Each "-w LABEL WEIGHT" as one text, "LABEL WEIGHT".
    for (size_t i = 0; i + 1 < option->texts.size(); i += 2) {
      // For example "-w 1 2 -w -1 0.5" stores four texts and gives two entries under one key, "1
      // 2" and "-1 0.5". After -w balanced texts is empty and nothing is added; the weights then
      // come from set_from_data.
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
  // A batch may name no model file, while a single training must; -table is the reverse, allowed
  // only with a batch.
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
  // Placed after read_train_params, which sets the memory size it tests.
  if (std::optional<std::string> problem = blocks_problem(a)) return problem;
  // Accepts 1 to INT_MAX, so a 0 in trace_every can only mean that the option was not given.
  if (a.trace_every_option->given)
    return read_whole_option("-trace_every", a.trace_every_option->text, 1,
                             INT_MAX, a.trace_every);
  return std::nullopt;
}

void set_from_data(const TrainArgs& a, TrainingData& data,
                   TrainParams& params) {
  // The cost can become a lambda only now, as it needs the number of examples: C = 1 and n = 1000
  // give lambda = 0.001.
  if (params.cost != 0) apply_cost(params, data.train_set().label_count());
  if (!a.balanced_weights) return;
  // read holds this process's own labels, while labels is the list merged over all processes. Each
  // process therefore walks the same labels in the same order, and its calls to sum_of_all match
  // those of the others.
  const std::vector<int>& read = data.train_part().labels;
  const std::vector<int> labels = data.labels_of_all(distinct_labels(read));
  std::vector<uint64_t> counts;
  uint64_t n = 0;
  for (const int label : labels) {
    // The local count may be 0 where a process holds no example of a label, but the sum is at
    // least 1 because some process reported that label, so the division below has no zero divisor.
    counts.push_back(data.sum_of_all(
        static_cast<uint64_t>(std::count(read.begin(), read.end(), label))));
    n += counts.back();
  }
  // Weights set earlier are replaced, not added to. With 90 examples of one label and 10 of
  // another, n = 100 and the weights are 100 / (2 * 90) = 0.556 and 100 / (2 * 10) = 5, so each
  // class weighs 50 in total.
  params.label_weights.clear();
  for (size_t i = 0; i < labels.size(); ++i)
    params.label_weights.emplace_back(
        labels[i],
        static_cast<double>(n) / (static_cast<double>(labels.size()) *
                                  static_cast<double>(counts[i])));
}

}  // namespace brisvel
