#include "training/experiments.h"

#include <climits>
#include <cstdint>
#include <sstream>

#include "data/brisvel_error.h"
#include "data/text_file.h"
#include "data/text_number.h"
#include "training/training.h"

namespace {

const char kEightNumbers[] =
    "expected eight numbers: lambda T k numValid e_r e_c p_r p_c";

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

// A number as the stream reads it, taking the whole field.
bool read_double(const std::string& field, double& out) {
  const char* p = field.data();
  const char* end = p + field.size();
  return detail::parse_double(p, end, out) && p == end;
}

// A whole number with an optional sign, taking the whole field; false when
// it is not one. A value outside [low, high] sets out_of_range.
bool read_whole(const std::string& field, long long low, long long high,
                long long& out, bool& out_of_range) {
  size_t i = field[0] == '+' || field[0] == '-' ? 1 : 0;
  if (i == field.size()) return false;
  long long magnitude = 0;
  for (; i < field.size(); ++i) {
    if (!detail::is_decimal_digit(field[i])) return false;
    if (magnitude <= LLONG_MAX / 100)
      magnitude = magnitude * 10 + (field[i] - '0');
  }
  out = field[0] == '-' ? -magnitude : magnitude;
  out_of_range = out < low || out > high;
  return true;
}

// The problem of a line, or "" when its first eight fields are numbers in
// the range of their columns (text after them is ignored).
std::string read_params(const std::string& line, ExperimentParams& p) {
  const std::vector<std::string> f = fields_of(line);
  if (f.size() < 8) return kEightNumbers;
  struct Whole {
    const char* column;
    const std::string& field;
    long long low, high, value;
  };
  Whole wholes[] = {{"T", f[1], 0, INT_MAX, 0},
                    {"k", f[2], 0, INT_MAX, 0},
                    {"numValid", f[3], 0, UINT32_MAX, 0},
                    {"e_r", f[4], INT_MIN, INT_MAX, 0},
                    {"p_r", f[6], INT_MIN, INT_MAX, 0}};
  if (!read_double(f[0], p.lambda) || !read_double(f[5], p.eta_const) ||
      !read_double(f[7], p.proj_const))
    return kEightNumbers;
  for (Whole& w : wholes) {
    bool out_of_range = false;
    if (!read_whole(w.field, w.low, w.high, w.value, out_of_range))
      return kEightNumbers;
    if (out_of_range)
      return std::string(w.column) + " " +
             quoted(w.field.data(), w.field.data() + w.field.size()) +
             " is not a whole number from " + std::to_string(w.low) + " to " +
             std::to_string(w.high);
  }
  p.num_iters = static_cast<uint32_t>(wholes[0].value);
  p.batch_size = static_cast<uint32_t>(wholes[1].value);
  p.num_valid = static_cast<uint32_t>(wholes[2].value);
  p.eta_rule = static_cast<int32_t>(wholes[3].value);
  p.proj_rule = static_cast<int32_t>(wholes[4].value);
  return "";
}

// Lines of white space, and lines whose first character that is not white
// space is "#", hold no experiment.
bool holds_no_experiment(const std::string& line) {
  const char* end = line.data() + line.size();
  const char* p = detail::skip_stream_space(line.data(), end);
  return p == end || *p == '#';
}

ExperimentResult as_experiment_result(const TrainResults& r) {
  ExperimentResult e;
  e.train_seconds = r.train_seconds;
  e.eval_seconds = r.eval_seconds;
  e.norm_value = r.norm_value;
  e.loss_value = r.loss_value;
  e.zero_one_value = r.zero_one_value;
  e.obj_value = r.obj_value;
  e.test_loss = r.test_loss;
  e.test_zero_one = r.test_zero_one;
  return e;
}

}  // namespace

bool ParseExperimentParams(const std::string& text,
                           std::vector<ExperimentParams>& params,
                           size_t& bad_line, std::string& problem) {
  std::istringstream lines(text);
  std::string line;
  for (size_t number = 1; std::getline(lines, line); ++number) {
    if (holds_no_experiment(line)) continue;
    ExperimentParams p;
    problem = read_params(line, p);
    if (!problem.empty()) {
      bad_line = number;
      return false;
    }
    params.push_back(p);
  }
  return true;
}

bool ParseExperimentParams(const std::string& text,
                           std::vector<ExperimentParams>& params,
                           size_t& bad_line) {
  std::string problem;
  return ParseExperimentParams(text, params, bad_line, problem);
}

std::vector<ExperimentParams> read_experiment_params(const std::string& path) {
  const std::string text = read_whole_file(path);
  const char* problem = nullptr;
  const char* start =
      skip_byte_order_mark(text.data(), text.data() + text.size(), problem);
  if (problem != nullptr) throw file_error(path, problem, 1);
  std::vector<ExperimentParams> params;
  size_t bad_line = 0;
  std::string why;
  if (!ParseExperimentParams(text.substr(start - text.data()), params, bad_line,
                             why))
    throw BrisvelError(ErrorKind::kParams, where_and_what(path, bad_line, why),
                       path, bad_line);
  return params;
}

TrainParams experiment_train_params(const ExperimentParams& p,
                                    const BatchSettings& settings) {
  TrainParams params = contract_params(
      p.lambda, static_cast<int>(p.num_iters), static_cast<int>(p.batch_size),
      p.eta_rule, p.eta_const, p.proj_rule, p.proj_const);
  params.eta_offset = settings.eta_offset;
  params.eta_offset_auto = settings.eta_offset_auto;
  return params;
}

void check_experiments(const std::vector<ExperimentParams>& params,
                       uint64_t n) {
  for (const ExperimentParams& p : params)
    check_trainable(n, experiment_train_params(p, BatchSettings()));
}

void run_experiment_batch(
    const std::vector<ExperimentParams>& params, ExampleSource& source,
    const ScoringSet& train, const ScoringSet& test, uint32_t dimension,
    RandomGenerator& generator, const BatchSettings& settings,
    const std::function<void(size_t, const ExperimentResult&)>& on_result) {
  check_experiments(params, source.size());
  for (size_t i = 0; i < params.size(); ++i)
    on_result(i,
              as_experiment_result(train_and_measure(
                  source, train, test, dimension,
                  experiment_train_params(params[i], settings), generator,
                  settings.observer_of ? settings.observer_of(i) : nullptr)));
}
