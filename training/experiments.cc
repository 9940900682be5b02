#include <cstdlib>
#include <iostream>
#include <sstream>
#include <vector>

#include "data/text_number.h"
#include "training/brisvel_optimize.h"
#include "training/text_file.h"
#include "training/train_loop.h"

namespace {

bool is_blank(const std::string& line) {
  const char* end = line.data() + line.size();
  return skip_stream_space(line.data(), end) == end;
}

bool read_params(const std::string& line, ExperimentParams& p) {
  std::istringstream in(line);
  return static_cast<bool>(in >> p.lambda >> p.num_iters >> p.batch_size >>
                           p.num_valid >> p.eta_rule >> p.eta_const >>
                           p.proj_rule >> p.proj_const);
}

[[noreturn]] void exit_bad_line(const std::string& path, size_t line_number) {
  std::cerr << path << ":" << line_number
            << ": expected eight numbers: lambda T k numValid e_r e_c p_r p_c"
            << std::endl;
  exit(1);
}

// Every line is read and checked before the first training, so a bad line
// costs no training time and leaves no partial table.
std::vector<ExperimentParams> read_param_file(const std::string& path) {
  std::vector<ExperimentParams> params;
  size_t bad_line = 0;
  if (!ParseExperimentParams(read_whole_file(path), params, bad_line))
    exit_bad_line(path, bad_line);
  return params;
}

bool draws(const ExperimentParams& p) {
  return static_cast<int>(p.num_iters) > 0 &&
         static_cast<int>(p.batch_size) > 0;
}

void print_row(const ExperimentParams& p, const ExperimentResult& r) {
  std::cout << p.lambda << "\t\t" << p.num_iters << "\t\t" << p.batch_size
            << "\t\t" << p.num_valid << "\t\t" << p.eta_rule << "\t\t"
            << p.eta_const << "\t\t" << p.proj_rule << "\t\t" << p.proj_const
            << "\t\t" << r.train_seconds << "\t\t" << r.eval_seconds << "\t\t"
            << r.norm_value << "\t\t" << r.loss_value << "\t\t"
            << r.zero_one_value << "\t\t" << r.obj_value << "\t\t"
            << r.test_loss << "\t\t" << r.test_zero_one << "\t\t" << std::endl;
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

void run_experiments(const std::string& params_path,
                     const std::vector<simple_sparse_vector>& train_examples,
                     const std::vector<int>& train_labels, uint32_t dimension,
                     const std::vector<simple_sparse_vector>& test_examples,
                     const std::vector<int>& test_labels) {
  const std::vector<ExperimentParams> params = read_param_file(params_path);
  if (train_labels.empty())
    for (const ExperimentParams& p : params)
      if (draws(p)) exit_empty_training_set();

  std::vector<ExperimentResult> results(params.size(), ExperimentResult());
  for (size_t i = 0; i < params.size(); ++i) {
    const ExperimentParams& p = params[i];
    ExperimentResult& r = results[i];
    LearnReturnLast(train_examples, train_labels, dimension, test_examples,
                    test_labels, p.lambda, static_cast<int>(p.num_iters),
                    static_cast<int>(p.batch_size), "noModelFile",
                    r.train_seconds, r.eval_seconds, r.obj_value, r.norm_value,
                    r.loss_value, r.zero_one_value, r.test_loss,
                    r.test_zero_one, p.eta_rule, p.eta_const, p.proj_rule,
                    p.proj_const);
  }

  std::cerr << "lambda\t\tT\t\tk\t\tnumValid\t\te_r\t\te_c\t\tp_r\t\tp_c\t\t"
            << "tTime\t\tcoTime\t\t||w||\t\tL\t\tL0-1\t\tobj_value\t\ttest_L"
            << "\t\ttestL0-1\t\t";
  std::cout << std::endl;
  for (size_t i = 0; i < params.size(); ++i) print_row(params[i], results[i]);
  std::cerr << std::endl;
}
