// Trains a linear SVM on a data file and writes the model, or runs a batch of
// experiments from a parameter file.
#include <iostream>
#include <memory>
#include <string>

#include "data/data_reader.h"
#include "tools/distinct_files.h"
#include "tools/output_file.h"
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

int train_main(int argc, char** argv) {
  TrainArgs a;
  learning::cmd_line cmd;
  register_train_options(cmd, a);
  const int parsed = cmd.parse(argc, argv);
  const std::string problem = parsed < 0 ? "" : train_usage_problem(parsed, a);
  if (parsed < 0 || !problem.empty()) {
    if (!problem.empty() && parsed > 0)
      std::cerr << cmd.program_name << ": " << problem << std::endl;
    cmd.print_help();
    return 1;
  }
  check_outputs_are_not_inputs(cmd.program_name,
                               {{"the model file", a.model_path}},
                               {{"the training file", a.train_path},
                                {"the test file", a.test_path},
                                {"the parameter file", a.experiments_path}});
  std::unique_ptr<OutputFile> model;
  if (a.experiments_path.empty())
    model = std::make_unique<OutputFile>(a.model_path);

  const DataSet train = read_data_set(a.train_path);
  const DataSet test =
      a.test_path.empty() ? DataSet() : read_data_set(a.test_path);
  InMemorySource source(train.examples, train.labels);
  const InMemoryScoringSet train_set(train.examples, train.labels);
  const InMemoryScoringSet test_set(test.examples, test.labels);
  CRandGenerator generator;
  if (!a.experiments_path.empty()) {
    run_experiment_file(a.experiments_path, source, train_set, test_set,
                        train.dimension, generator, nullptr, std::cout,
                        std::cerr);
    return 0;
  }

  TerminalProgress progress(stderr);
  const TrainResults results = run_training(
      source, train_set, test_set, train.dimension, a.params, generator,
      stderr_is_terminal() ? &progress : nullptr, [&](const WeightVector& w) {
        w.print(model->stream());
        model->commit();
      });
  print_results(results);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return run_tool_main(train_main, argc, argv);
}
