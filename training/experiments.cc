#include "training/experiments.h"

#include <sstream>

#include "data/brisvel_error.h"
#include "data/text_file.h"
#include "data/text_number.h"
#include "training/training.h"

namespace {

bool is_blank(const std::string& line) {
  const char* end = line.data() + line.size();
  return detail::skip_stream_space(line.data(), end) == end;
}

bool read_params(const std::string& line, ExperimentParams& p) {
  std::istringstream in(line);
  return static_cast<bool>(in >> p.lambda >> p.num_iters >> p.batch_size >>
                           p.num_valid >> p.eta_rule >> p.eta_const >>
                           p.proj_rule >> p.proj_const);
}

BrisvelError bad_line_error(const std::string& path, size_t line_number) {
  return BrisvelError(
      ErrorKind::kParams,
      path + ":" + std::to_string(line_number) +
          ": expected eight numbers: lambda T k numValid e_r e_c p_r p_c",
      path, line_number);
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
                           size_t& bad_line) {
  std::istringstream lines(text);
  std::string line;
  for (size_t number = 1; std::getline(lines, line); ++number) {
    if (is_blank(line)) continue;
    ExperimentParams p;
    if (!read_params(line, p)) {
      bad_line = number;
      return false;
    }
    params.push_back(p);
  }
  return true;
}

std::vector<ExperimentParams> read_experiment_params(const std::string& path) {
  std::vector<ExperimentParams> params;
  size_t bad_line = 0;
  if (!ParseExperimentParams(read_whole_file(path), params, bad_line))
    throw bad_line_error(path, bad_line);
  return params;
}

TrainParams experiment_train_params(const ExperimentParams& p) {
  return contract_params(p.lambda, static_cast<int>(p.num_iters),
                         static_cast<int>(p.batch_size), p.eta_rule,
                         p.eta_const, p.proj_rule, p.proj_const);
}

std::vector<ExperimentResult> run_experiment_batch(
    const std::vector<ExperimentParams>& params, ExampleSource& source,
    const ScoringSet& train, const ScoringSet& test, uint32_t dimension,
    RandomGenerator& generator, TrainObserver* observer) {
  for (const ExperimentParams& p : params)
    check_trainable(source.size(), experiment_train_params(p));
  std::vector<ExperimentResult> results(params.size(), ExperimentResult());
  for (size_t i = 0; i < params.size(); ++i)
    results[i] = as_experiment_result(run_training(
        source, train, test, dimension, experiment_train_params(params[i]),
        generator, observer, nullptr));
  return results;
}
