#include "training/experiment_table.h"

#include <ostream>

namespace {

void print_row(std::ostream& out, const ExperimentParams& p,
               const ExperimentResult& r) {
  out << p.lambda << "\t\t" << p.num_iters << "\t\t" << p.batch_size << "\t\t"
      << p.num_valid << "\t\t" << p.eta_rule << "\t\t" << p.eta_const << "\t\t"
      << p.proj_rule << "\t\t" << p.proj_const << "\t\t" << r.train_seconds
      << "\t\t" << r.eval_seconds << "\t\t" << r.norm_value << "\t\t"
      << r.loss_value << "\t\t" << r.zero_one_value << "\t\t" << r.obj_value
      << "\t\t" << r.test_loss << "\t\t" << r.test_zero_one << "\t\t"
      << std::endl;
}

}  // namespace

void print_experiment_table(std::ostream& out, std::ostream& err,
                            const std::vector<ExperimentParams>& params,
                            const std::vector<ExperimentResult>& results) {
  err << "lambda\t\tT\t\tk\t\tnumValid\t\te_r\t\te_c\t\tp_r\t\tp_c\t\t"
      << "tTime\t\tcoTime\t\t||w||\t\tL\t\tL0-1\t\tobj_value\t\ttest_L"
      << "\t\ttestL0-1\t\t";
  out << std::endl;
  for (size_t i = 0; i < params.size(); ++i)
    print_row(out, params[i], results[i]);
  err << std::endl;
}

void run_experiment_file(const std::string& params_path, ExampleSource& source,
                         const ScoringSet& train, const ScoringSet& test,
                         uint32_t dimension, RandomGenerator& generator,
                         TrainObserver* observer, std::ostream& out,
                         std::ostream& err) {
  const std::vector<ExperimentParams> params =
      read_experiment_params(params_path);
  const std::vector<ExperimentResult> results = run_experiment_batch(
      params, source, train, test, dimension, generator, observer);
  print_experiment_table(out, err, params, results);
}
