#include "training/experiment_table.h"

#include <ostream>

void print_table_header(std::ostream& out, std::ostream& err) {
  err << "lambda\t\tT\t\tk\t\tnumValid\t\te_r\t\te_c\t\tp_r\t\tp_c\t\t"
      << "tTime\t\tcoTime\t\t||w||\t\tL\t\tL0-1\t\tobj_value\t\ttest_L"
      << "\t\ttestL0-1\t\t";
  out << std::endl;
}

void print_table_row(std::ostream& out, const ExperimentParams& p,
                     const ExperimentResult& r) {
  out << p.lambda << "\t\t" << p.num_iters << "\t\t" << p.batch_size << "\t\t"
      << p.num_valid << "\t\t" << p.eta_rule << "\t\t" << p.eta_const << "\t\t"
      << p.proj_rule << "\t\t" << p.proj_const << "\t\t" << r.train_seconds
      << "\t\t" << r.eval_seconds << "\t\t" << r.norm_value << "\t\t"
      << r.loss_value << "\t\t" << r.zero_one_value << "\t\t" << r.obj_value
      << "\t\t" << r.test_loss << "\t\t" << r.test_zero_one << "\t\t"
      << std::endl;
}

void print_table_end(std::ostream& err) { err << std::endl; }

void run_experiment_file(const std::string& params_path, ExampleSource& source,
                         const ScoringSet& train, const ScoringSet& test,
                         uint32_t dimension, RandomGenerator& generator,
                         TrainObserver* observer, std::ostream& out,
                         std::ostream& err) {
  const std::vector<ExperimentParams> params =
      read_experiment_params(params_path);
  check_experiments(params, source.size());
  print_table_header(out, err);
  run_experiment_batch(params, source, train, test, dimension, generator,
                       observer, [&](size_t i, const ExperimentResult& result) {
                         print_table_row(out, params[i], result);
                       });
  print_table_end(err);
}
