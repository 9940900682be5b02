// Trains a linear SVM on a data file and writes the model, or runs a batch of
// experiments from a parameter file.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tools/distinct_files.h"
#include "tools/output_file.h"
#include "tools/standard_streams.h"
#include "tools/terminal_progress.h"
#include "tools/tool_main.h"
#include "tools/train_args.h"
#include "training/experiment_table.h"
#include "training/training.h"

namespace {

void print_results(const TrainResults& r) {
  std::cout << "training time = " << r.train_seconds << "\n"
            << "evaluation time = " << r.eval_seconds << "\n"
            << "objective = " << r.obj_value << "\n"
            << "squared norm = " << r.norm_value << "\n"
            << "hinge loss = " << r.loss_value << "\n"
            << "training error = " << r.zero_one_value << "\n"
            << "test hinge loss = " << r.test_loss << "\n"
            << "test error = " << r.test_zero_one << std::endl;
}

// The training data and the sets that score them.
struct Sets {
  explicit Sets(const TrainArgs& a)
      : train(read_data_path_set(a.train_path)),
        test(a.test_path.empty() ? DataSet() : read_data_path_set(a.test_path)),
        source(train.examples, train.labels),
        train_set(train.examples, train.labels),
        test_set(test.examples, test.labels) {}
  DataSet train, test;
  InMemorySource source;
  InMemoryScoringSet train_set, test_set;
};

int run_experiments_tool(const TrainArgs& a, Sets& sets,
                         RandomGenerator& generator) {
  StreamTable streams(std::cout, std::cerr);
  std::unique_ptr<OutputFile> tsv_file;
  std::unique_ptr<TsvTable> tsv;
  std::vector<ExperimentTable*> tables;
  if (!a.quiet) tables.push_back(&streams);
  if (!a.table_path.empty()) {
    tsv_file = std::make_unique<OutputFile>(a.table_path);
    tsv = std::make_unique<TsvTable>(tsv_file->stream());
    tables.push_back(tsv.get());
  }
  BatchSettings settings;
  settings.eta_offset = a.params.eta_offset;
  settings.eta_offset_auto = a.params.eta_offset_auto;
  run_experiment_file(a.experiments_path, sets.source, sets.train_set,
                      sets.test_set, sets.train.dimension, generator, settings,
                      tables);
  if (tsv_file) tsv_file->commit();
  return 0;
}

int train_main(int argc, char** argv) {
  TrainArgs a;
  learning::cmd_line cmd;
  register_train_options(cmd, a);
  StreamArguments arguments(argc, argv);
  const int parsed = cmd.parse(arguments.argc(), arguments.argv());
  for (std::string* path : {&a.train_path, &a.model_path, &a.test_path,
                            &a.experiments_path, &a.table_path})
    StreamArguments::restore(*path);
  if (parsed >= 0 && print_info_if_asked(cmd, a.info)) return 0;
  const std::string problem = parsed < 0 ? "" : train_usage_problem(parsed, a);
  if (parsed < 0 || !problem.empty()) {
    if (!problem.empty() && parsed > 0)
      std::cerr << cmd.program_name << ": " << problem << std::endl;
    cmd.print_help();
    return 1;
  }
  check_outputs_are_not_inputs(
      cmd.program_name,
      {{"the model file", a.model_path}, {"the table file", a.table_path}},
      {{"the training file", a.train_path},
       {"the test file", a.test_path},
       {"the parameter file", a.experiments_path}});
  std::unique_ptr<OutputFile> model;
  if (a.experiments_path.empty())
    model = std::make_unique<OutputFile>(a.model_path);

  Sets sets(a);
  if (a.seeded) srand(a.seed);
  CRandGenerator generator;
  if (!a.experiments_path.empty())
    return run_experiments_tool(a, sets, generator);

  TerminalProgress progress(stderr);
  const bool show_progress = !a.quiet && stderr_is_terminal();
  const TrainResults results = run_training(
      sets.source, sets.train_set, sets.test_set, sets.train.dimension,
      a.params, generator, show_progress ? &progress : nullptr,
      [&](const WeightVector& w) {
        w.print(model->stream());
        model->commit();
      });
  if (!a.quiet) print_results(results);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return run_tool_main(train_main, argc, argv);
}
