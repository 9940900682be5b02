#include "options/train_params.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "data/text_number.h"

namespace brisvel {

StepRule step_rule_of(int eta_rule) {
  if (eta_rule == 0) return StepRule::kInverseLambdaT;
  if (eta_rule == 1) return StepRule::kInverseSqrtT;
  return StepRule::kConstant;
}

ProjectionRule projection_rule_of(int proj_rule) {
  if (proj_rule == 0) return ProjectionRule::kLambdaBall;
  if (proj_rule == 1) return ProjectionRule::kRadiusBall;
  return ProjectionRule::kNone;
}

int rule_number(StepRule rule) {
  return rule == StepRule::kInverseLambdaT ? 0
         : rule == StepRule::kInverseSqrtT ? 1
                                           : 2;
}

int rule_number(ProjectionRule rule) {
  return rule == ProjectionRule::kLambdaBall   ? 0
         : rule == ProjectionRule::kRadiusBall ? 1
                                               : 2;
}

void use_draws(TrainParams& p, int num_iters) {
  p.epochs.on = false;
  p.num_iters = num_iters;
  p.eta_offset = 0;
  p.eta_offset_auto = false;
}

TrainParams contract_params(double lambda, int num_iters, int batch_size,
                            int eta_rule, double eta_const, int proj_rule,
                            double proj_const) {
  TrainParams p;
  use_draws(p, num_iters);
  p.lambda = lambda;
  p.batch_size = batch_size;
  p.step_rule = step_rule_of(eta_rule);
  p.eta_const = eta_const;
  p.projection = projection_rule_of(proj_rule);
  p.proj_const = proj_const;
  return p;
}

void use_validating_trainer(TrainParams& p, int num_valid, int proj_rule) {
  p.trainer = TrainerKind::kValidate;
  p.num_valid = num_valid;
  p.fold_sqrt_steps = proj_rule != 2;
}

double auto_eta_offset(double lambda, double mean_squared_norm) {
  return mean_squared_norm / (2 * lambda);
}

namespace {

const char* trainer_name(TrainerKind trainer) {
  switch (trainer) {
    case TrainerKind::kAverage:
      return "avg";
    case TrainerKind::kValidate:
      return "valid";
    case TrainerKind::kLastIterate:
      break;
  }
  return "last";
}

}  // namespace

std::string describe_training(const TrainParams& p) {
  std::ostringstream text;
  text << "lambda=" << p.lambda;
  if (!p.epochs.on) text << " T=" << p.num_iters;
  text << " k=" << p.batch_size << " eta_rule=" << rule_number(p.step_rule)
       << " eta_const=" << p.eta_const
       << " proj_rule=" << rule_number(p.projection)
       << " proj_const=" << p.proj_const << " eta_offset=";
  if (p.eta_offset_auto)
    text << "auto";
  else
    text << p.eta_offset;
  if (p.epochs.on) {
    text << " passes: epochs=";
    if (p.epochs.epochs > 0)
      text << p.epochs.epochs;
    else
      text << "auto";
    text << " tol=" << p.epochs.tol << " average=" << p.epochs.average;
    return text.str();
  }
  text << " trainer=" << trainer_name(p.trainer);
  if (p.trainer == TrainerKind::kAverage) text << " avg=" << p.num_avg;
  if (p.trainer == TrainerKind::kValidate) text << " valid=" << p.num_valid;
  return text.str();
}

// ---- The table ----

const std::vector<ParamSpec>& train_param_table() {
  using P = TrainParams;
  using V = CheckedValue;
  static const std::vector<ParamSpec> table = {
      {"lambda", "-lambda", "alpha", ParamKind::kPositive, 0, 0,
       "regularization parameter, above 0", nullptr, "lambda", 0, 0,
       [](P& p, const V& v) { p.lambda = v.number; },
       [](const P& p) { return p.lambda; }, nullptr},
      {"iters", "-iters", "n_iter", ParamKind::kWhole, 1, INT_MAX,
       "T: draw with replacement for T iterations, at least 1",
       "passes; with -avg or -valid", "T", 0, INT_MAX,
       [](P& p, const V& v) { p.num_iters = static_cast<int>(v.whole); },
       [](const P& p) { return double(p.num_iters); },
       [](const P& p) {
         return p.epochs.on ? std::string() : std::to_string(p.num_iters);
       }},
      {"k", "-k", "batch_size", ParamKind::kWhole, 1, INT_MAX,
       "mini-batch size, at least 1", nullptr, "k", 0, INT_MAX,
       [](P& p, const V& v) { p.batch_size = static_cast<int>(v.whole); },
       [](const P& p) { return double(p.batch_size); }, nullptr},
      {"eta_rule", "-eta_rule", "eta_rule", ParamKind::kChoice, 0, 2,
       "step size: 0 = 1/(lambda t), 1 = eta_const/sqrt(t), 2 = eta_const",
       nullptr, "e_r", INT_MIN, INT_MAX,
       [](P& p, const V& v) { p.step_rule = step_rule_of(int(v.whole)); },
       [](const P& p) { return double(rule_number(p.step_rule)); }, nullptr},
      {"eta_offset", "-eta_offset", "eta_offset", ParamKind::kOffset, 0, 0,
       "T0|auto: step size 1/(lambda (t + T0)) for eta_rule 0, a number "
       "from 0, or auto: R^2 / (2 lambda), R^2 the mean squared norm of the "
       "examples",
       "auto in passes, 0 with -iters", nullptr, 0, 0,
       [](P& p, const V& v) {
         p.eta_offset_auto = v.automatic;
         p.eta_offset = v.automatic ? 0 : v.number;
       },
       nullptr,
       [](const P& p) {
         // Recorded where it is not the mode's default (auto in passes, 0
         // with the draws), as an option given.
         const bool default_offset =
             p.epochs.on ? p.eta_offset_auto
                         : !p.eta_offset_auto && p.eta_offset == 0;
         if (default_offset) return std::string();
         return p.eta_offset_auto ? std::string("auto")
                                  : exact_text(p.eta_offset);
       }},
      {"eta_const", "-eta_const", "eta_const", ParamKind::kPositive, 0, 0,
       "step-size constant, above 0", nullptr, "e_c", 0, 0,
       [](P& p, const V& v) { p.eta_const = v.number; },
       [](const P& p) { return p.eta_const; }, nullptr},
      {"proj_rule", "-proj_rule", "proj_rule", ParamKind::kChoice, 0, 2,
       "projection: 0 = ball of radius 1/sqrt(lambda), 1 = ball of radius "
       "proj_const, 2 = none",
       nullptr, "p_r", INT_MIN, INT_MAX,
       [](P& p, const V& v) {
         p.projection = projection_rule_of(int(v.whole));
       },
       [](const P& p) { return double(rule_number(p.projection)); }, nullptr},
      {"proj_const", "-proj_const", "proj_const", ParamKind::kPositive, 0, 0,
       "projection radius of rule 1, above 0", nullptr, "p_c", 0, 0,
       [](P& p, const V& v) { p.proj_const = v.number; },
       [](const P& p) { return p.proj_const; }, nullptr},
      {"bias", "-bias", "bias", ParamKind::kFromZero, 0, 0,
       "B: end every example with a feature of value B, whose weight is the "
       "model's bias, regularized like the others; 0 = no bias",
       nullptr, nullptr, 0, 0, [](P& p, const V& v) { p.bias = v.number; },
       [](const P& p) { return p.bias; }, nullptr},
      {"w", "-w", "class_weight", ParamKind::kLabelWeight, 0, 0,
       "LABEL WEIGHT: multiply the hinge terms of the examples of this label "
       "by WEIGHT, a number from 0 (once a label; with more than two "
       "classes, of the examples of the class trained against the rest)",
       "1 for every label", nullptr, 0, 0,
       [](P& p, const V& v) {
         const int label = static_cast<int>(v.whole);
         auto& weights = p.label_weights;
         auto at = weights.begin();
         while (at != weights.end() && at->first < label) ++at;
         if (at != weights.end() && at->first == label)
           at->second = v.number;
         else
           weights.insert(at, {label, v.number});
       },
       nullptr,
       [](const P& p) {
         std::string text;
         for (const auto& [label, weight] : p.label_weights)
           text += (text.empty() ? "" : ",") + std::to_string(label) + ":" +
                   exact_text(weight);
         return text;
       }},
      {"epochs", "-epochs", "epochs", ParamKind::kPositive, 0, 0,
       "E: train in E passes without replacement, above 0; with -tol, at "
       "most E",
       "until the stopping rule, at most", nullptr, 0, 0,
       [](P& p, const V& v) { p.epochs.epochs = v.number; },
       [](const P&) { return kDefaultMaxEpochs; },
       [](const P& p) {
         return p.epochs.on && p.epochs.epochs > 0 ? exact_text(p.epochs.epochs)
                                                   : std::string();
       }},
      {"tol", "-tol", "tol", ParamKind::kFromZero, 0, 0,
       "in passes, a pass that improves the estimated objective by less "
       "than this fraction of it stalls (divides the step by 4, or ends the "
       "run); 0 = no rule",
       "0 with -epochs, else", nullptr, 0, 0,
       [](P& p, const V& v) { p.epochs.tol = v.number; },
       [](const P&) { return kDefaultTolerance; },
       [](const P& p) {
         const double default_tol = p.epochs.epochs > 0 ? 0 : kDefaultTolerance;
         return p.epochs.on && p.epochs.tol != default_tol
                    ? exact_text(p.epochs.tol)
                    : std::string();
       }},
      {"average", "-average", "average_passes", ParamKind::kSwitch, 0, 1,
       "in passes, 1 = return the mean of the last pass's iterates, 0 = the "
       "last iterate",
       "1", nullptr, 0, 0,
       [](P& p, const V& v) { p.epochs.average = v.whole == 1; }, nullptr,
       [](const P& p) {
         return p.epochs.on && !p.epochs.average ? std::string("0")
                                                 : std::string();
       }},
      {"avg", "-avg", "average", ParamKind::kWhole, 1, -1,
       "N: return the average of the last N iterates, 1 to T", "off", nullptr,
       0, 0,
       [](P& p, const V& v) {
         p.trainer = TrainerKind::kAverage;
         p.num_avg = static_cast<int>(v.whole);
       },
       nullptr,
       [](const P& p) {
         return p.trainer == TrainerKind::kAverage ? std::to_string(p.num_avg)
                                                   : std::string();
       }},
      {"valid", "-valid", "n_valid", ParamKind::kWhole, 1, INT_MAX,
       "N: return the best of five checkpoints scored on N sampled training "
       "examples",
       "off", "numValid", 0, UINT32_MAX,
       [](P& p, const V& v) {
         use_validating_trainer(p, static_cast<int>(v.whole),
                                rule_number(p.projection));
       },
       nullptr,
       [](const P& p) {
         return p.trainer == TrainerKind::kValidate
                    ? std::to_string(p.num_valid)
                    : std::string();
       }},
      {"seed", "-seed", "random_state", ParamKind::kWhole, 0, UINT32_MAX,
       "N: seed the generator with srand(N) before training, 0 to "
       "4294967295; -seed 1 is the generator's own start",
       "unseeded", nullptr, 0, 0,
       [](P& p, const V& v) {
         p.seeded = true;
         p.seed = static_cast<unsigned int>(v.whole);
       },
       nullptr,
       [](const P& p) {
         return p.seeded ? std::to_string(p.seed) : std::string();
       }},
  };
  return table;
}

std::string param_usage(const ParamSpec& spec) {
  std::ostringstream text;
  text << spec.help;
  if (spec.default_word == nullptr)
    text << " (default " << spec.get_default(TrainParams()) << ")";
  else if (spec.get_default == nullptr)
    text << " (default: " << spec.default_word << ")";
  else
    text << " (default: " << spec.default_word << " "
         << spec.get_default(TrainParams()) << ")";
  return text.str();
}

std::optional<double> param_default(const ParamSpec& spec) {
  // A default in words depends on the other parameters given: the
  // estimator's None, as the option not given.
  if (spec.get_default == nullptr || spec.default_word != nullptr)
    return std::nullopt;
  return spec.get_default(TrainParams());
}

namespace {

// "0, 1 or 2" for the choices 0 ... 2.
std::string choices(long long low, long long high) {
  std::string text;
  for (long long c = low; c <= high; ++c) {
    if (c > low) text += c == high ? " or " : ", ";
    text += std::to_string(c);
  }
  return text;
}

std::string whole_range(long long low, long long high) {
  return "a whole number from " + std::to_string(low) + " to " +
         std::to_string(high);
}

// What a value of this kind must be, in the edge's words.
std::string what_is_needed(ParamKind kind, long long low, long long high,
                           ParamFront front) {
  const bool shell = front == ParamFront::kShell;
  switch (kind) {
    case ParamKind::kPositive:
      return shell ? "a number above 0" : "a finite number above 0";
    case ParamKind::kFromZero:
    case ParamKind::kOffset:
      return shell ? "a number from 0" : "a finite number from 0";
    case ParamKind::kChoice:
      if (shell) return choices(low, high);
      break;
    case ParamKind::kSwitch:
      return shell ? "0 or 1" : "True or False";
    case ParamKind::kWhole:
      break;
    case ParamKind::kLabelWeight:
      return shell ? "a label (a whole number) and a weight (a number from 0)"
                   : "a finite number from 0 a class";
  }
  return whole_range(low, high);
}

// The value as a number, when its form can be one.
bool number_of(const ParamValue& v, double& out) {
  switch (v.form) {
    case ParamValue::Form::kText:
      return finite_token(v.text, out);
    case ParamValue::Form::kInteger:
      out = static_cast<double>(v.integer);
      return true;
    case ParamValue::Form::kReal:
      out = v.real;
      return std::isfinite(out);
    case ParamValue::Form::kWord:
    case ParamValue::Form::kBoolean:
    case ParamValue::Form::kOther:
      break;
  }
  return false;
}

bool whole_of(const ParamValue& v, long long& out) {
  if (v.form == ParamValue::Form::kText) return whole_token(v.text, out);
  if (v.form != ParamValue::Form::kInteger) return false;
  out = v.integer;
  return true;
}

bool is_word(const ParamValue& v, const char* word) {
  if (v.form == ParamValue::Form::kText) return v.text == word;
  return v.form == ParamValue::Form::kWord && v.word == word;
}

// Checks one value against its kind and range; high is resolved.
bool check(ParamKind kind, long long low, long long high, const ParamValue& v,
           CheckedValue& out) {
  switch (kind) {
    case ParamKind::kPositive:
      return number_of(v, out.number) && out.number > 0;
    case ParamKind::kOffset:
      if (is_word(v, "auto")) {
        out.automatic = true;
        return true;
      }
      [[fallthrough]];
    case ParamKind::kFromZero:
      return number_of(v, out.number) && out.number >= 0;
    case ParamKind::kWhole:
    case ParamKind::kChoice:
      return whole_of(v, out.whole) && out.whole >= low && out.whole <= high;
    case ParamKind::kLabelWeight: {
      // The shell's text: the label and the weight, one blank apart.
      if (v.form != ParamValue::Form::kText) return false;
      const size_t blank = v.text.find(' ');
      if (blank == std::string::npos) return false;
      ParamValue weight;
      weight.text = v.text.substr(blank + 1);
      return whole_token(v.text.substr(0, blank), out.whole) &&
             out.whole >= INT_MIN && out.whole <= INT_MAX &&
             number_of(weight, out.number) && out.number >= 0;
    }
    case ParamKind::kSwitch:
      // The shell's 0 or 1; Python's True or False, not a number.
      if (v.form == ParamValue::Form::kBoolean) {
        out.whole = v.boolean ? 1 : 0;
        return true;
      }
      return v.form == ParamValue::Form::kText && whole_of(v, out.whole) &&
             (out.whole == 0 || out.whole == 1);
  }
  return false;
}

const char* name_of(const ParamSpec& spec, ParamFront front) {
  return front == ParamFront::kShell ? spec.flag : spec.python;
}

std::string shown(const ParamValue& v, ParamFront front) {
  return front == ParamFront::kShell ? "\"" + v.text + "\"" : v.text;
}

}  // namespace

std::string param_name(const std::string& key, ParamFront front) {
  for (const ParamSpec& spec : train_param_table())
    if (key == spec.key) return name_of(spec, front);
  return key;
}

namespace {

// The parameters of the training in passes, and those that ask for the
// draws with replacement instead.
const char* const kPassKeys[] = {"epochs", "tol", "average"};
const char* const kDrawKeys[] = {"iters", "avg", "valid"};

bool has_key(const std::vector<std::string>& keys, const char* key) {
  for (const std::string& k : keys)
    if (k == key) return true;
  return false;
}

template <size_t N>
bool has_any(const std::vector<std::string>& keys, const char* const (&of)[N]) {
  for (const char* key : of)
    if (has_key(keys, key)) return true;
  return false;
}

// "a, b <last> c".
std::string listed(const std::vector<std::string>& names, const char* last) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0)
      text += i + 1 == names.size() ? std::string(" ") + last + " " : ", ";
    text += names[i];
  }
  return text;
}

}  // namespace

std::optional<std::string> exclusion_problem(
    const std::vector<std::string>& keys, ParamFront front, bool batch) {
  // The trainers that return another vector than the last iterate.
  const std::pair<const char*, const char*> excluded[] = {{"avg", "valid"}};
  for (const auto& [a, b] : excluded)
    if (has_key(keys, a) && has_key(keys, b))
      return param_name(a, front) + " and " + param_name(b, front) +
             " exclude each other";
  if (has_any(keys, kPassKeys) && (batch || has_any(keys, kDrawKeys))) {
    std::vector<std::string> passes, draws;
    for (const char* key : kPassKeys) passes.push_back(param_name(key, front));
    for (const char* key : kDrawKeys) draws.push_back(param_name(key, front));
    if (front == ParamFront::kShell) draws.push_back("-experiments");
    return listed(passes, "and") + " train in passes: no " +
           listed(draws, "or");
  }
  return std::nullopt;
}

std::optional<std::string> read_train_params(
    const std::vector<std::pair<std::string, ParamValue>>& given,
    ParamFront front, TrainParams& params, bool batch) {
  std::vector<std::string> keys;
  for (const auto& entry : given) keys.push_back(entry.first);
  if (std::optional<std::string> problem =
          exclusion_problem(keys, front, batch))
    return problem;
  // The defaults of the mode asked for; the values given then override them.
  if (batch || has_any(keys, kDrawKeys))
    use_draws(params, params.num_iters);
  else if (has_key(keys, "epochs"))
    params.epochs.tol = 0;
  for (const ParamSpec& spec : train_param_table()) {
    const long long high = spec.high == -1 ? params.num_iters : spec.high;
    // A label's weight may be given once a label, each on its own.
    for (const auto& [key, value] : given) {
      if (key != spec.key) continue;
      CheckedValue checked;
      if (!check(spec.kind, spec.low, high, value, checked))
        return std::string(name_of(spec, front)) + " needs " +
               what_is_needed(spec.kind, spec.low, high, front) + ", not " +
               shown(value, front);
      spec.set(params, checked);
      if (spec.kind != ParamKind::kLabelWeight) break;
    }
  }
  return std::nullopt;
}

std::optional<std::string> weight_problem(const std::string& name,
                                          const ParamValue& value,
                                          ParamFront front) {
  CheckedValue checked;
  if (check(ParamKind::kFromZero, 0, 0, value, checked)) return std::nullopt;
  return name + " needs " + what_is_needed(ParamKind::kFromZero, 0, 0, front) +
         ", not " + shown(value, front);
}

std::string training_text(const TrainParams& p) {
  std::string text;
  for (const ParamSpec& spec : train_param_table()) {
    std::string value;
    if (spec.given_text != nullptr)
      value = spec.given_text(p);
    else if (is_whole_column(spec))
      value = std::to_string(static_cast<long long>(spec.get_default(p)));
    else
      value = exact_text(spec.get_default(p));
    if (value.empty()) continue;
    text += (text.empty() ? "" : " ") + std::string(spec.key) + "=" + value;
  }
  return text;
}

std::vector<std::pair<std::string, std::string>> training_values(
    const std::string& text) {
  std::vector<std::pair<std::string, std::string>> values;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    const size_t equals = word.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    values.emplace_back(word.substr(0, equals), word.substr(equals + 1));
  }
  return values;
}

std::vector<const ParamSpec*> column_specs() {
  std::vector<const ParamSpec*> columns;
  for (const char* column :
       {"lambda", "T", "k", "numValid", "e_r", "e_c", "p_r", "p_c"})
    for (const ParamSpec& spec : train_param_table())
      if (spec.column != nullptr && std::string(spec.column) == column)
        columns.push_back(&spec);
  return columns;
}

bool is_whole_column(const ParamSpec& spec) {
  return spec.kind == ParamKind::kWhole || spec.kind == ParamKind::kChoice;
}

std::optional<std::string> read_whole_option(const std::string& name,
                                             const std::string& text,
                                             long long low, long long high,
                                             long long& out) {
  if (!whole_token(text, low, high, out))
    return name + " needs " + whole_range(low, high) + ", not \"" + text + "\"";
  return std::nullopt;
}

}  // namespace brisvel
