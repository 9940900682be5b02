#include "tools/train_command.h"

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <vector>

#include "tools/command_line.h"
#include "tools/train_outputs.h"
#include "training/epochs.h"
#include "training/experiments.h"
#include "training/training.h"

namespace brisvel {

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
  if (r.passes.ran) std::cout << "epochs = " << r.passes.epochs << std::endl;
}

class InMemoryData : public TrainingData {
 public:
  explicit InMemoryData(const TrainArgs& a)
      : train(read_data_path_set(a.train_path)),
        test(a.test_path.empty() ? DataSet() : read_data_path_set(a.test_path)),
        examples(train),
        train_scores(train),
        test_scores(test) {}
  ExampleSource& source() override { return examples; }
  const ScoringSet& train_set() override { return train_scores; }
  const ScoringSet& test_set() override { return test_scores; }
  uint32_t dimension() override { return train.dimension; }

  DataSet train, test;
  InMemorySource examples;
  InMemoryScoringSet train_scores, test_scores;
};

// The files a command writes. Each path is tried before any work, so that a
// path that cannot be written costs nothing, but a file is made only when its
// text is ready: a process killed while it trains (the launcher of a job
// across processes kills them all, with SIGKILL if need be, when one dies)
// leaves no temporary file.
struct Outputs {
  Outputs(const TrainArgs& a, bool writes) {
    const bool batch = !a.experiments_path.empty();
    if (batch && !a.trace_path.empty())
      traces = std::make_unique<TraceFolder>(a.trace_path, writes,
                                             TraceSchedule(a.trace_every));
    if (!writes) return;
    if (!batch) model_path = a.model_path;
    table_path = a.table_path;
    if (!batch) trace_path = a.trace_path;
    for (const std::string* path : {&model_path, &table_path, &trace_path})
      if (!path->empty()) OutputFile tried(*path);
  }
  std::string model_path, table_path, trace_path;  // empty: not written
  std::unique_ptr<TraceFolder> traces;
};

int run_batch(const TrainArgs& a, bool writes, Outputs& outputs,
              TrainingData& data, RandomGenerator& generator) {
  StreamTable streams(std::cout, std::cerr);
  std::ostringstream rows;
  TsvTable tsv(rows);
  std::vector<ExperimentTable*> tables;
  if (writes && !a.quiet) tables.push_back(&streams);
  if (!outputs.table_path.empty()) tables.push_back(&tsv);
  BatchSettings settings;
  settings.eta_offset = a.params.eta_offset;
  settings.eta_offset_auto = a.params.eta_offset_auto;
  const std::vector<ExperimentParams> lines =
      read_experiment_params(a.experiments_path);
  const ScoringSet* test = a.test_path.empty() ? nullptr : &data.test_set();
  if (outputs.traces) {
    outputs.traces->write_runs(lines);
    settings.observer_of = [&](size_t i) {
      return outputs.traces->trace_of(
          i, experiment_train_params(lines[i], settings), data.train_set(),
          test);
    };
  }
  run_experiment_lines(lines, data.source(), data.train_set(), data.test_set(),
                       data.dimension(), generator, settings, tables);
  if (!outputs.table_path.empty()) {
    OutputFile table(outputs.table_path);
    table.stream() << rows.str();
    table.commit();
  }
  return 0;
}

}  // namespace

std::optional<int> parse_train_command(
    int argc, char** argv, learning::cmd_line& cmd, TrainArgs& a, bool prints,
    const std::function<std::optional<std::string>()>& more_problems) {
  register_train_options(cmd, a);
  const int parsed = cmd.parse(argc, argv);
  if (parsed >= 0 && a.info.asked()) {
    if (prints) print_info(cmd, a.info);
    return 0;
  }
  std::optional<std::string> problem;
  if (parsed >= 0) problem = train_usage_problem(parsed, a);
  if (parsed >= 0 && !problem && more_problems) problem = more_problems();
  if (parsed >= 0 && !problem) return std::nullopt;
  if (prints) {
    if (problem && parsed > 0)
      std::cerr << cmd.program_name << ": " << *problem << std::endl;
    cmd.print_help();
  }
  return 1;
}

int run_train_command(
    const TrainArgs& a, const std::string& program, bool writes,
    const std::function<std::unique_ptr<TrainingData>()>& load_data,
    const std::vector<RolePath>& more_inputs) {
  std::vector<RolePath> inputs = {{"the training file", a.train_path},
                                  {"the test file", a.test_path},
                                  {"the parameter file", a.experiments_path}};
  inputs.insert(inputs.end(), more_inputs.begin(), more_inputs.end());
  check_outputs_are_not_inputs(program,
                               {{"the model file", a.model_path},
                                {"the table file", a.table_path},
                                {"the trace file", a.trace_path}},
                               inputs);
  Outputs outputs(a, writes);
  const std::unique_ptr<TrainingData> data = load_data();
  if (a.params.seeded) srand(a.params.seed);
  CRandGenerator generator;
  if (!a.experiments_path.empty())
    return run_batch(a, writes, outputs, *data, generator);

  TerminalProgress progress(stderr);
  const bool show_progress = writes && !a.quiet && stderr_is_terminal();
  std::unique_ptr<TraceFile> trace;
  if (!a.trace_path.empty())
    trace = std::make_unique<TraceFile>(
        outputs.trace_path, describe_training(a.params), data->train_set(),
        a.test_path.empty() ? nullptr : &data->test_set(), a.params.lambda,
        TraceSchedule(a.trace_every));
  ObserverPair observers(show_progress ? &progress : nullptr, trace.get());
  const TrainResults results = run_training(
      data->source(), data->train_set(), data->test_set(), data->dimension(),
      a.params, generator, &observers, [&](const WeightVector& w) {
        if (outputs.model_path.empty()) return;
        OutputFile model(outputs.model_path);
        w.print(model.stream());
        model.commit();
      });
  if (writes && !a.quiet) {
    print_results(results);
    // A run far from converged still writes its model, with status 0.
    if (const std::optional<std::string> warning =
            convergence_warning(results, ParamFront::kShell))
      std::cerr << program << ": warning: " << *warning << std::endl;
  }
  return 0;
}

std::unique_ptr<TrainingData> load_in_memory(const TrainArgs& a) {
  return std::make_unique<InMemoryData>(a);
}

}  // namespace brisvel
