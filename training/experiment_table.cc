/*
 * Runs a batch of experiments and passes each row to a list of tables. Control goes from the
 * parameter file to its parsed lines, then through one check, a start for the tables, the batch
 * itself and an end for the tables. The batch reports back through a callback that joins a result
 * to its parameters by position. One kind of table splits header and rows over two streams, the
 * other writes tab-separated text to one.
 */
#include "training/experiment_table.h"

#include <ostream>

#include "data/exact_text.h"

void StreamTable::begin() {
  err << "lambda\t\tT\t\tk\t\tnumValid\t\te_r\t\te_c\t\tp_r\t\tp_c\t\t"
      << "tTime\t\tcoTime\t\t||w||\t\tL\t\tL0-1\t\tobj_value\t\ttest_L"
      << "\t\ttestL0-1\t\t";
  out << std::endl;
}

void StreamTable::row(const ExperimentParams& p, const ExperimentResult& r) {
  // Doubles take the stream's own precision, by default six significant digits, so 0.123456789
  // shows as 0.123457. The closing std::endl flushes, which puts a row out before the next
  // training ends.
  out << p.lambda << "\t\t" << p.num_iters << "\t\t" << p.batch_size << "\t\t"
      << p.num_valid << "\t\t" << p.eta_rule << "\t\t" << p.eta_const << "\t\t"
      << p.proj_rule << "\t\t" << p.proj_const << "\t\t" << r.train_seconds
      << "\t\t" << r.eval_seconds << "\t\t" << r.norm_value << "\t\t"
      << r.loss_value << "\t\t" << r.zero_one_value << "\t\t" << r.obj_value
      << "\t\t" << r.test_loss << "\t\t" << r.test_zero_one << "\t\t"
      << std::endl;
}

void StreamTable::end() { err << std::endl; }

void TsvTable::begin() {
  out << "lambda\tT\tk\tnumValid\teta_rule\teta_const\tproj_rule\tproj_const"
         "\ttrain_seconds\teval_seconds\tsquared_norm\thinge_loss"
         "\ttraining_error\tobjective\ttest_hinge_loss\ttest_error\n";
}

void TsvTable::row(const ExperimentParams& p, const ExperimentResult& r) {
  // The column order must match the header in begin(). Counts, rules and seconds need no
  // exact_text.
  out << exact_text(p.lambda) << '\t' << p.num_iters << '\t' << p.batch_size
      << '\t' << p.num_valid << '\t' << p.eta_rule << '\t'
      << exact_text(p.eta_const) << '\t' << p.proj_rule << '\t'
      << exact_text(p.proj_const) << '\t' << r.train_seconds << '\t'
      << r.eval_seconds << '\t' << exact_text(r.norm_value) << '\t'
      << exact_text(r.loss_value) << '\t' << exact_text(r.zero_one_value)
      << '\t' << exact_text(r.obj_value) << '\t' << exact_text(r.test_loss)
      << '\t' << exact_text(r.test_zero_one) << '\n';
}

// Rows end in a plain newline, which does not flush, so the last ones may still be buffered here.
void TsvTable::end() { out.flush(); }

void run_experiment_lines(const std::vector<ExperimentParams>& params,
                          ExampleSource& source, const ScoringSet& train,
                          const ScoringSet& test, uint32_t dimension,
                          RandomGenerator& generator,
                          const BatchSettings& settings,
                          const std::vector<ExperimentTable*>& tables) {
  // Must stay ahead of begin(), so that a batch stopped here has written no header.
  check_experiments(params, source.size());
  for (ExperimentTable* table : tables) table->begin();
  run_experiment_batch(params, source, train, test, dimension, generator,
                       settings, [&](size_t i, const ExperimentResult& result) {
                         for (ExperimentTable* table : tables)
                           table->row(params[i], result);
                       });
  for (ExperimentTable* table : tables) table->end();
}

void run_experiment_file(const std::string& params_path, ExampleSource& source,
                         const ScoringSet& train, const ScoringSet& test,
                         uint32_t dimension, RandomGenerator& generator,
                         const BatchSettings& settings,
                         const std::vector<ExperimentTable*>& tables) {
  run_experiment_lines(read_experiment_params(params_path), source, train, test,
                       dimension, generator, settings, tables);
}
