#include "tools/train_command.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <sstream>
#include <vector>

#include "data/brisvel_error.h"
#include "data/formats/model_file.h"
#include "data/formats/text_number.h"
#include "data/readers/data_cache.h"
#include "data/system/file_lock.h"
#include "tools/command_line.h"
#include "tools/train_outputs.h"
#include "training/blocked_data.h"
#include "training/cross_validation.h"
#include "training/dual_solver.h"
#include "training/experiments.h"
#include "training/in_memory_data.h"
#include "training/passes.h"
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
  if (r.passes.ran) std::cout << "epochs = " << r.passes.count << std::endl;
  // The dual solver's certificate: the objective above is its P, so P - D
  // bounds the objective's distance to the optimum.
  if (!r.dual.ran) return;
  std::cout << "dual objective = " << r.dual.dual << "\n"
            << "duality gap = " << r.dual.gap() << "\n"
            << "relative duality gap = " << r.dual.relative_gap() << "\n"
            << "rounds = " << r.dual.rounds << "\n"
            << "partitions = " << r.dual.partitions << std::endl;
  if (r.dual.blocks > 0) std::cout << "blocks = " << r.dual.blocks << std::endl;
  if (r.dual.newton_iterations > 0)
    std::cout << "newton iterations = " << r.dual.newton_iterations
              << std::endl;
}

// A checkpoint, written whole or not at all while the run goes on, and not
// left behind by a signal.
void write_checkpoint_file(const std::string& path, const std::string& bytes) {
  // Commits at once instead of joining the outputs held until the end, since a checkpoint has to
  // be on disk while the training still runs.
  OutputFile file(path);
  file.stream() << bytes;
  file.commit();
}

// With one problem a class: each class's results, then how often the model
// of them all gives another label than the example's.
void print_results(const ClassifierRun& run, const ClassifierTraining& t) {
  // Two labels make one problem, which prints without a class heading and without the multi-class
  // lines.
  if (t.problems() == 1) return print_results(run.results[0]);
  for (size_t p = 0; p < t.problems(); ++p) {
    std::cout << "class " << t.positive(p) << "\n";
    print_results(run.results[p]);
  }
  const auto rate = [](uint64_t errors, uint64_t examples) {
    // No examples give a rate of 0 instead of 0/0, which would print as nan; 3 errors in 8
    // examples give 0.375.
    return examples == 0
               ? 0.0
               : static_cast<double>(errors) / static_cast<double>(examples);
  };
  std::cout << "multi-class training error = "
            << rate(run.training_errors, run.training_examples) << "\n"
            << "multi-class test error = "
            << rate(run.test_errors, run.test_examples) << std::endl;
}

// train's sets, read from its files: a base of FileData, so that they are
// read before the training data over them is made.
struct FileSets {
  FileSets(const TrainArgs& a, double bias)
      : train(read_set(a, a.train_path, bias)),
        test(a.test_path.empty() ? DataSet() : read_set(a, a.test_path, bias)) {
  }
  // Through its cache with -cache.
  static DataSet read_set(const TrainArgs& a, const std::string& path,
                          double bias) {
    return a.cache_dir.empty() ? read_data_path_set(path, bias)
                               : read_through_cache(path, a.cache_dir, bias);
  }
  DataSet train, test;
};

class FileData : private FileSets, public InMemoryTrainingData {
 public:
  FileData(const TrainArgs& a, double bias)
      : FileSets(a, bias),
        InMemoryTrainingData(FileSets::train, FileSets::test) {}
};

// The files a command writes. Each path is tried before any work, so that a
// path that cannot be written costs nothing, but a file is made only when its
// text is ready (a process killed while it trains, as the launcher of a job
// across processes kills them all, with SIGKILL if need be, when one dies,
// leaves no temporary file), and every file is put in place only once the
// run has succeeded and its results are printed.
struct Outputs {
  // In a process that does not write, the three paths stay empty, and the later steps take an
  // empty path as nothing to write. The trace folder is still made there, with writes false, so
  // that its observers exist in each process.
  Outputs(const TrainArgs& a, bool writes) {
    const bool batch = !a.experiments_path.empty();
    if (batch && !a.trace_path.empty())
      traces = std::make_unique<TraceFolder>(
          a.trace_path, writes, TraceSchedule(a.trace_every), finished);
    if (!writes) return;
    if (!batch) model_path = a.model_path;
    table_path = a.table_path;
    if (!batch) trace_path = a.trace_path;
    // A batch leaves model_path and trace_path empty, so the loop passes over them; its trace path
    // is a folder and is tried through traces instead.
    for (const std::string* path : std::initializer_list<const std::string*>{
             &model_path, &table_path, &trace_path, &a.params.checkpoint_path})
      if (!path->empty()) try_output(*path);
    // The number of experiments is not known yet, hence 0; run_batch tries again with the real
    // count once the parameter file is read.
    if (traces) traces->try_files(0);
  }
  std::string model_path, table_path, trace_path;  // empty: not written
  // Declared before traces, which is handed a reference to it, so that it is built first and
  // destroyed last.
  FinishedOutputs finished;
  std::unique_ptr<TraceFolder> traces;
};

// A batch of the dual solver: a training of the options given per lambda,
// on the training set as the dual solver holds it (across processes, where
// the data are in parts).
void run_dual_batch(const TrainArgs& a, bool writes, Outputs& outputs,
                    ClassifierTraining& training, RandomGenerator& generator) {
  TrainingData& data = training.data;
  DualStreamTable streams(std::cout, std::cerr);
  std::ostringstream rows;
  DualTsvTable tsv(rows);
  std::vector<DualTable*> tables;
  if (writes && !a.quiet) tables.push_back(&streams);
  if (!outputs.table_path.empty()) tables.push_back(&tsv);
  std::unique_ptr<InMemoryPartitionedSet> own;
  DualBatch batch;
  batch.params = training.problem_params(0);
  batch.set = data.partitioned_set();
  if (batch.set == nullptr) {
    own = std::make_unique<InMemoryPartitionedSet>(data.train_part(),
                                                   data.example_weights());
    batch.set = own.get();
  }
  const std::vector<double> lambdas = read_dual_lambdas(a.experiments_path);
  const ScoringSet* test = a.test_path.empty() ? nullptr : &data.test_set();
  if (outputs.traces) {
    outputs.traces->try_files(lambdas.size());
    outputs.traces->write_runs(lambdas);
    batch.observer_of = [&](size_t i) {
      return outputs.traces->trace_of(i, dual_line_params(lambdas[i], batch),
                                      data.train_set(), test);
    };
  }
  run_dual_lines(lambdas, data.train_set(), data.test_set(), training.dimension,
                 generator, batch, tables);
  if (!outputs.table_path.empty())
    outputs.finished.add_text(outputs.table_path, rows.str());
}

int run_batch(const TrainArgs& a, bool writes, Outputs& outputs,
              ClassifierTraining& training, RandomGenerator& generator) {
  TrainingData& data = training.data;
  if (training.problems() != 1)
    throw BrisvelError(ErrorKind::kUsage,
                       "Cannot run the experiments: they train two classes, "
                       "and the training set has " +
                           std::to_string(training.labels.size()));
  training.label_for(0);
  if (a.params.solver == Solver::kDual) {
    run_dual_batch(a, writes, outputs, training, generator);
    if (writes) outputs.finished.commit();
    return 0;
  }
  StreamTable streams(std::cout, std::cerr);
  std::ostringstream rows;
  TsvTable tsv(rows);
  std::vector<ExperimentTable*> tables;
  if (writes && !a.quiet) tables.push_back(&streams);
  if (!outputs.table_path.empty()) tables.push_back(&tsv);
  BatchSettings settings;
  settings.eta_offset = a.params.eta_offset;
  settings.eta_offset_auto = a.params.eta_offset_auto;
  settings.class_weights = training.problem_params(0).class_weights;
  const std::vector<ExperimentParams> lines =
      read_experiment_params(a.experiments_path);
  const ScoringSet* test = a.test_path.empty() ? nullptr : &data.test_set();
  if (outputs.traces) {
    outputs.traces->try_files(lines.size());
    outputs.traces->write_runs(lines);
    settings.observer_of = [&](size_t i) {
      return outputs.traces->trace_of(
          i, experiment_train_params(lines[i], settings), data.train_set(),
          test);
    };
  }
  run_experiment_lines(lines, data.source(), data.train_set(), data.test_set(),
                       training.dimension, generator, settings, tables);
  if (!outputs.table_path.empty())
    outputs.finished.add_text(outputs.table_path, rows.str());
  if (writes) outputs.finished.commit();
  return 0;
}

// No output may be an input, nor two outputs one file.
void check_command_paths(const TrainArgs& a, const std::string& program,
                         const std::vector<RolePath>& more_inputs) {
  std::vector<RolePath> inputs = {{"the training file", a.train_path},
                                  {"the test file", a.test_path},
                                  {"the parameter file", a.experiments_path},
                                  {"the model to continue", a.init_path}};
  inputs.insert(inputs.end(), more_inputs.begin(), more_inputs.end());
  // A run may go on writing the checkpoint it resumes.
  if (a.params.resume_path != a.params.checkpoint_path) {
    inputs.push_back({"the checkpoint to resume", a.params.resume_path});
    if (!a.params.resume_path.empty())
      inputs.push_back({"the classes file of the checkpoint to resume",
                        checkpoint_classes_path(a.params.resume_path)});
  }
  const bool batch = !a.experiments_path.empty();
  check_paths(
      program,
      {{"the model file", a.model_path},
       {"the table file", a.table_path},
       {batch ? "the trace folder" : "the trace file", a.trace_path, batch},
       {"the checkpoint file", a.params.checkpoint_path},
       {"the checkpoint's classes file",
        a.params.checkpoint_path.empty()
            ? std::string()
            : checkpoint_classes_path(a.params.checkpoint_path)}},
      inputs);
}

// The model to continue (-init), read before the data: its bias is the
// training's where none is given.
std::optional<Model> read_start(const TrainArgs& a, const std::string& program,
                                bool writes, TrainParams& params) {
  if (a.init_path.empty()) return std::nullopt;
  Model start = load_model(a.init_path);
  if (!a.given("bias")) params.bias = start.bias;
  if (start.source != ModelSource::kHeader && writes && !a.quiet)
    std::cerr << program << ": " << a.init_path
              << " records no iterations: the step size starts again at "
                 "t = 2 (-model_format header keeps the count)"
              << std::endl;
  return start;
}

// What the classes of the data rule out: continuing a model of others, a
// model the plain format cannot hold, a trace of more than one problem.
void check_training(const TrainArgs& a, const std::optional<Model>& start,
                    ClassifierTraining& training) {
  if (start)
    if (std::optional<std::string> problem = start_problem(*start, training))
      throw BrisvelError(ErrorKind::kUsage,
                         "Cannot continue " + a.init_path + ": " + *problem);
  Model shape;  // what the model will be, for its format's check
  shape.labels = training.labels;
  shape.functions.resize(training.problems());
  shape.bias = training.params.bias;
  if (a.model_format == ModelFormat::kPlain)
    if (std::optional<std::string> problem = plain_format_problem(shape))
      throw BrisvelError(ErrorKind::kUsage,
                         "Cannot write the model as asked: " + *problem);
  if (!a.trace_path.empty() && training.problems() > 1)
    throw BrisvelError(ErrorKind::kUsage,
                       "Cannot trace the training: -trace follows one problem "
                       "of two classes, and the training set has " +
                           std::to_string(training.labels.size()));
}

// The training, watched by the progress line (on a terminal) and the trace
// (-trace), writing its checkpoints where this process writes.
ClassifierRun train_observed(const TrainArgs& a, bool writes, Outputs& outputs,
                             ClassifierTraining& training, TrainingData& data,
                             const std::optional<Model>& start) {
  const TrainParams& params = training.params;
  TerminalProgress progress(stderr);
  const bool show_progress = writes && !a.quiet && stderr_is_terminal();
  std::unique_ptr<TraceFile> trace;
  if (!a.trace_path.empty()) {
    trace = std::make_unique<TraceFile>(
        outputs.trace_path, describe_training(params), data.train_set(),
        a.test_path.empty() ? nullptr : &data.test_set(), params.lambda,
        TraceSchedule(a.trace_every), outputs.finished,
        solver_info(params.solver).reports_gap);
    trace->weigh(training.problem_params(0).class_weights);
  }
  ObserverPair observers(show_progress ? &progress : nullptr, trace.get());
  ClassifierOptions options;
  options.start = start ? &*start : nullptr;
  options.observer_of = [&](size_t) { return &observers; };
  options.writes_checkpoints = writes;
  options.write_checkpoint = write_checkpoint_file;
  return train_classifier(training, options);
}

// The whole training set in this process, in the set's order, fetched a
// block at a time from the processes that hold it (every process calls it
// alike), with the examples' own weights where they have some.
DataSet gathered_training_set(TrainingData& data,
                              std::vector<double>& weights) {
  ExampleSource& source = data.source();
  DataSet whole;
  whole.dimension = data.dimension();
  whole.bias = data.train_part().bias;
  const uint64_t n = source.size();
  const uint64_t per_block = std::max<uint64_t>(1, source.block_draws());
  std::vector<uint32_t> indices;
  ExampleBlock block;
  for (uint64_t first = 0; first < n; first += per_block) {
    const size_t count = static_cast<size_t>(std::min(per_block, n - first));
    indices.resize(count);
    for (size_t i = 0; i < count; ++i)
      indices[i] = static_cast<uint32_t>(first + i);
    source.fetch(indices.data(), count, block);
    for (size_t i = 0; i < count; ++i) {
      const ExampleView x = block.examples[i];
      whole.add(x.pairs, x.size, block.labels[i], whole.dimension);
      if (!block.weights.empty()) weights.push_back(block.weights[i]);
    }
  }
  return whole;
}

// The training of the command, its model written and its results printed.
int finish_training(const TrainArgs& a, const std::string& program, bool writes,
                    Outputs& outputs, ClassifierTraining& training,
                    TrainingData& data, const std::optional<Model>& start) {
  const TrainParams& params = training.params;
  const ClassifierRun run =
      train_observed(a, writes, outputs, training, data, start);
  if (!outputs.model_path.empty()) {
    auto model = std::make_unique<OutputFile>(outputs.model_path);
    print_model(model->stream(), run.model, a.model_format);
    outputs.finished.add_file(std::move(model));
  }
  if (writes && !a.quiet) print_results(run, training);
  if (writes)
    warn_unconverged(std::cerr, program, run, training, params.dual.tol,
                     a.quiet);
  if (writes) outputs.finished.commit();
  return 0;
}

// The checkpoint's lock (C.lock), held by the process that writes it for
// as long as it runs: a second job on one checkpoint would replace the
// first one's, so it refuses to start. Null without a checkpoint.
std::unique_ptr<FileLock> lock_checkpoint(const std::string& program,
                                          const std::string& checkpoint,
                                          bool writes) {
  if (!writes || checkpoint.empty()) return nullptr;
  const std::string path = checkpoint + ".lock";
  auto lock = std::make_unique<FileLock>(path);
  if (!lock->held())
    throw BrisvelError(ErrorKind::kUsage,
                       program + ": the checkpoint " + checkpoint +
                           " is written by a running job, " + lock->holder +
                           " (lock " + path + "): refusing to start");
  return lock;
}

}  // namespace

std::optional<int> parse_train_command(
    int argc, char** argv, learning::cmd_line& cmd, TrainArgs& a, bool prints,
    const std::function<std::optional<std::string>()>& more_problems) {
  register_train_options(cmd, a);
  const int parsed = cmd.parse(argc, argv);
  // Asked before the usage check, so that -h or --version works without naming any file.
  if (parsed >= 0 && a.info.asked()) {
    if (prints) print_info(cmd, a.info);
    return 0;
  }
  std::optional<std::string> problem;
  if (parsed >= 0) problem = train_usage_problem(parsed, a);
  // Runs only when train's own check has passed, so it can rely on a.params being filled in. A
  // null function counts as false and is skipped.
  if (parsed >= 0 && !problem && more_problems) problem = more_problems();
  if (parsed >= 0 && !problem) return std::nullopt;
  if (prints) {
    // A bare "train" gives 0 here and gets the help alone; the reason is printed only when some
    // arguments were there. When the parse itself failed, neither check ran and there is no
    // problem text to add.
    if (problem && parsed > 0)
      std::cerr << cmd.program_name << ": " << *problem << std::endl;
    cmd.print_help();
  }
  return 1;
}

int run_train_command(const TrainArgs& a, const std::string& program,
                      bool writes, const DataLoader& load_data,
                      const std::vector<RolePath>& more_inputs) {
  check_command_paths(a, program, more_inputs);
  Outputs outputs(a, writes);
  const std::unique_ptr<FileLock> lock =
      lock_checkpoint(program, a.params.checkpoint_path, writes);
  TrainParams params = a.params;
  const std::optional<Model> start = read_start(a, program, writes, params);
  const std::unique_ptr<TrainingData> data = load_data(params.bias);
  if (params.memory_mib > 0 && data->blocked_set() == nullptr)
    throw BrisvelError(ErrorKind::kUsage,
                       "-memory trains by blocks in one process: not across "
                       "processes");
  set_from_data(a, *data, params);
  ClassifierTraining training(*data, params);
  if (!a.experiments_path.empty()) {
    if (params.seeded) srand(params.seed);
    CRandGenerator generator;
    return run_batch(a, writes, outputs, training, generator);
  }
  check_training(a, start, training);
  if (params.cv_folds > 0) {
    training.restore_labels();
    CvSettings settings;
    settings.folds = params.cv_folds;
    // -c C names one lambda, 1 / (C n) of the whole set, as liblinear's
    // -v K -c C cross-validates one C.
    settings.lambdas = params.cost != 0 ? std::vector<double>{params.lambda}
                                        : read_lambda_list(a.cv_lambdas);
    settings.path = params.cv_path;
    CvRun cv;
    if (data->partitioned_set() == nullptr) {
      cv = cross_validate(data->train_part(), data->example_weights(), params,
                          settings, &training.labels);
    } else {
      // Across processes every process holds the whole set and trains its
      // share of the folds, so that the folds are those of one process, to
      // the bit.
      std::vector<double> weights;
      DataSet whole = gathered_training_set(*data, weights);
      settings.processes = data->processes();
      settings.rank = data->rank();
      settings.values_of_all = [&](const std::vector<double>& own) {
        return data->values_of_all(own);
      };
      cv = cross_validate(whole, weights, params, settings, &training.labels);
    }
    if (writes && !a.quiet) {
      std::cout << cv_header() << "\n";
      for (const CvRow& row : cv.rows) std::cout << cv_row_text(row) << "\n";
    }
    params.lambda = cv.rows[cv.best].lambda;
    if (writes && !a.quiet)
      std::cout << "best lambda = " << exact_text(params.lambda) << std::endl;
    ClassifierTraining at_best(*data, params);
    return finish_training(a, program, writes, outputs, at_best, *data, start);
  }
  return finish_training(a, program, writes, outputs, training, *data, start);
}

std::unique_ptr<TrainingData> load_in_memory(const TrainArgs& a, double bias) {
  return std::make_unique<FileData>(a, bias);
}

std::unique_ptr<TrainingData> load_by_blocks(const TrainArgs& a, double bias) {
  return std::make_unique<BlockedTrainingData>(
      a.train_path, a.test_path, uint64_t(a.params.memory_mib) << 20, bias,
      a.cache_dir);
}

}  // namespace brisvel
