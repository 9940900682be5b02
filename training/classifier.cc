#include "training/classifier.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "data/brisvel_error.h"
#include "data/formats/text_number.h"
#include "data/system/atomic_file.h"
#include "data/system/runtime.h"
#include "data/system/threads.h"
#include "options/param_table.h"
#include "training/checkpoint.h"
#include "training/dual_solver.h"
#include "training/resume.h"
#include "training/scoring.h"
#include "training/streamed_scoring.h"
#include "training/training.h"

namespace brisvel {

namespace {

// Joins the labels with blanks, as in "1 2 5", for messages and for the classes in a run's
// identity.
std::string listed(const std::vector<int>& labels) {
  std::string text;
  for (int label : labels)
    text += (text.empty() ? "" : " ") + std::to_string(label);
  return text;
}

// A label without an entry weighs 1, and the first entry wins if a label has several.
double weight_of(const TrainParams& p, int label) {
  for (const auto& [l, weight] : p.label_weights)
    if (l == label) return weight;
  return 1;
}

// The function of a trained vector: the entries that its plain model file
// would hold below the features' dimension, and the bias weight.
LinearFunction function_of(const WeightVector& w, uint32_t features,
                           bool biased, uint32_t bias_index) {
  std::vector<IndexValuePair> entries;
  // The stored values are scaled by a shared multiplier, so the true weight is the product.
  // Stopping at features keeps the bias weight, whose index is never below it, out of the entries.
  for (uint32_t i = 0; i < features && i < w.dimension; ++i)
    if (w.values[i] != 0) entries.push_back({i, w.multiplier * w.values[i]});
  LinearFunction function(std::move(entries));
  if (biased) function.bias_weight = w.multiplier * w.values[bias_index];
  return function;
}

// The classes of a set of these labels: the classes given (two or more,
// every label among them), or the labels; one label, 1 or -1, is taken as
// -1 and 1.
std::vector<int> classes_of(const std::vector<int>& found,
                            const std::vector<int>* classes) {
  if (classes != nullptr) {
    if (classes->size() < 2)
      throw training_error("a classifier needs two classes or more");
    for (int label : found)
      if (std::find(classes->begin(), classes->end(), label) == classes->end())
        throw training_error(
            "the training set holds the label " + std::to_string(label) +
            ", which is none of the classes (" + listed(*classes) + ")");
    return *classes;
  }
  if (found.size() >= 2) return found;
  if (found.empty() || found[0] == 1 || found[0] == -1) return {-1, 1};
  throw training_error("the training set holds one label, " +
                       std::to_string(found[0]) +
                       ": a classifier needs two or more");
}

// Every label of the test set, and every label weighed, is a class.
void check_classes(const std::vector<int>& tested,
                   const std::vector<int>& labels, const TrainParams& params) {
  for (int label : tested)
    if (std::find(labels.begin(), labels.end(), label) == labels.end())
      throw training_error(
          "the test set holds the label " + std::to_string(label) +
          ", which is none of the training set's (" + listed(labels) + ")");
  for (const auto& [label, weight] : params.label_weights)
    if (std::find(labels.begin(), labels.end(), label) == labels.end())
      throw training_error(
          "a class weight is given for the label " + std::to_string(label) +
          ", which is none of the training set's (" + listed(labels) + ")");
}

// The bias feature's products: its square, in every example's squared norm,
// and the bias term of a margin, which reaches B^2 / lambda (the dual's
// variables sum to at most 1 / lambda, SGD's first step is 1 / lambda).
void check_bias(double bias, double lambda) {
  const double square = bias * bias;
  if (!std::isfinite(square))
    throw training_error("the bias " + exact_text(bias) +
                         " is too large: its square is not a finite number");
  if (lambda > 0 && !std::isfinite(square / lambda))
    throw training_error(
        "the bias " + exact_text(bias) + " is too large for lambda " +
        exact_text(lambda) +
        ": the bias term of a margin, up to B^2 / lambda, is not a finite "
        "number");
}

}  // namespace

std::vector<int> distinct_labels(const std::vector<int>& labels) {
  // A set has few labels: each looked up among those found, not sorted
  // with the others (unless they are many).
  constexpr size_t kFewLabels = 256;
  std::vector<int> found;
  int last = 0;
  for (size_t i = 0; i < labels.size() && found.size() <= kFewLabels; ++i) {
    if (i > 0 && labels[i] == last) continue;
    last = labels[i];
    const auto at = std::lower_bound(found.begin(), found.end(), last);
    if (at == found.end() || *at != last) found.insert(at, last);
  }
  if (found.size() <= kFewLabels) return found;
  std::vector<int> sorted(labels);
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  return sorted;
}

ClassifierTraining::ClassifierTraining(TrainingData& data,
                                       const TrainParams& params,
                                       const std::vector<int>* classes)
    : data(data), params(params), features(data.dimension()) {
  labels = classes_of(
      data.labels_of_all(distinct_labels(data.train_part().labels)), classes);
  one_against_rest = labels.size() > 2;
  check_classes(data.labels_of_all(distinct_labels(data.test_part().labels)),
                labels, params);

  relabels = !(binary() && labels[0] == -1 && labels[1] == 1);
  if (relabels) {
    train_read = data.train_part().labels;
    test_read = data.test_part().labels;
  }

  dimension = features;
  // The reader gives every example its bias feature; a set read without it
  // would train a bias weight that no example moves.
  if (data.train_part().bias != params.bias)
    throw training_error("the training set was read with the bias " +
                         exact_text(data.train_part().bias) +
                         ", the training asks for " + exact_text(params.bias));
  if (params.bias != 0) {
    check_bias(params.bias, params.lambda);
    // After every feature of both sets: a test feature beyond the training
    // set's meets a zero weight, never the bias's.
    const uint32_t after = std::max(features, data.test_dimension());
    if (after == UINT32_MAX)
      throw training_error(
          "the data's indices leave no index for the bias feature");
    bias_index = after;
    dimension = after + 1;
    data.train_part().place_bias(bias_index);
    data.test_part().place_bias(bias_index);
  }
}

TrainParams ClassifierTraining::problem_params(size_t p) const {
  TrainParams q = params;
  q.class_weights.positive = weight_of(params, positive(p));
  // With more than two labels the negative side mixes several of them, so it weighs 1 and only the
  // positive label's weight counts. With two labels each side has its own.
  q.class_weights.negative = binary() ? weight_of(params, labels[0]) : 1;
  return q;
}

// Must run before problem p is trained. It works from the copies made by the constructor, since
// the labels in the data may still be those of the previous problem. With 3 as the positive label,
// 1 3 2 becomes -1 1 -1.
void ClassifierTraining::label_for(size_t p) {
  if (!relabels) return;
  const int plus = positive(p);
  const auto relabel = [plus](const std::vector<int>& read,
                              std::vector<int>& labels) {
    for (size_t i = 0; i < read.size(); ++i)
      labels[i] = read[i] == plus ? 1 : -1;
  };
  relabel(train_read, data.train_part().labels);
  relabel(test_read, data.test_part().labels);
}

void ClassifierTraining::problem_labels(size_t p, std::vector<int>& train,
                                        std::vector<int>& test) const {
  const int plus = positive(p);
  const auto relabel = [plus](const std::vector<int>& read,
                              std::vector<int>& labels) {
    labels.resize(read.size());
    for (size_t i = 0; i < read.size(); ++i)
      labels[i] = read[i] == plus ? 1 : -1;
  };
  if (relabels) {
    relabel(train_read, train);
    relabel(test_read, test);
  } else {
    train = data.train_part().labels;
    test = data.test_part().labels;
  }
}

void ClassifierTraining::restore_labels() {
  if (!relabels) return;
  data.train_part().labels = train_read;
  data.test_part().labels = test_read;
}

// Returns the first mismatch as a message, or nothing when the model can be continued. The labels
// must agree in order too, because functions are matched to problems by position.
std::optional<std::string> start_problem(const Model& start,
                                         const ClassifierTraining& training) {
  if (start.labels != training.labels)
    return "the model to continue has the labels " + listed(start.labels) +
           ", the training set " + listed(training.labels);
  if (start.functions.size() != training.problems())
    return "the model to continue has " +
           std::to_string(start.functions.size()) + " functions for its " +
           std::to_string(start.labels.size()) + " labels, the training " +
           std::to_string(training.problems());
  if (start.bias != training.params.bias)
    return "the model to continue has the bias feature " +
           exact_text(start.bias) + ", the training " +
           exact_text(training.params.bias);
  return std::nullopt;
}

// The values of a block of examples at a time, about this many: memory in
// the functions, not the examples times the functions.
constexpr size_t kValuesPerBlock = size_t(1) << 20;

uint64_t TrainingData::misclassified_of(const Model& model, bool test) {
  return misclassified(model, test ? test_part() : train_part());
}

uint64_t misclassified(const Model& model, const DataSet& set) {
  const size_t functions = std::max<size_t>(model.functions.size(), 1);
  const size_t per_block = std::max<size_t>(kValuesPerBlock / functions, 1);
  const size_t n = std::min(set.labels.size(), set.examples.size());
  uint64_t errors = 0;
  for (size_t first = 0; first < n; first += per_block) {
    const size_t end = std::min(n, first + per_block);
    const std::vector<double> values = decision_values(
        model, std::vector<ExampleView>(set.examples.begin() + first,
                                        set.examples.begin() + end));
    for (size_t i = first; i < end; ++i)
      errors += model.label_of(values.data() + (i - first) * functions) !=
                set.labels[i];
  }
  return errors;
}

namespace {

// The problems done are kept apart from the checkpoint, in its classes
// file ("<checkpoint>.classes"), each appended once when it finishes, so
// that a checkpoint's cost does not grow with the problems done. A record
// is "class <bytes>\n" and then a checkpoint (checkpoint.h) of the
// problem's vector (of every coordinate, the bias's included: "values",
// "multiplier", "norm") and its results but the CPU seconds, each field a
// key of its own ("result.<field>"), so that a resumed run reports of them
// what the run never stopped reported. The checkpoint records how many
// records and bytes of the file are its own, and their hash, chained a
// byte by byte; bytes past them (a crash after an append) are not.
const char kRecordStart[] = "class ";

std::string class_record(const Checkpoint& vector, const TrainResults& r) {
  Checkpoint record = vector;
  for (const auto& [name, value] : result_fields(r, false))
    record.set_number("result." + name, value);
  const std::string text = record.text();
  return kRecordStart + std::to_string(text.size()) + "\n" + text;
}

// The records of a classes file's bytes, each whole; throws naming path.
std::vector<Checkpoint> class_records(const std::string& bytes,
                                      const std::string& path) {
  std::vector<Checkpoint> records;
  size_t at = 0;
  const std::string start = kRecordStart;
  while (at < bytes.size()) {
    const size_t end_of_line = bytes.find('\n', at);
    if (bytes.compare(at, start.size(), start) != 0 ||
        end_of_line == std::string::npos)
      throw file_error(path,
                       "a record of the classes done does not start "
                       "with \"class <bytes>\"");
    const std::string size_text =
        bytes.substr(at + start.size(), end_of_line - at - start.size());
    uint64_t size = 0;
    for (char c : size_text) {
      if (c < '0' || c > '9' || size > (uint64_t(1) << 50))
        throw file_error(path, "a record's size is not a count of bytes");
      size = size * 10 + uint64_t(c - '0');
    }
    at = end_of_line + 1;
    if (size_text.empty() || size > bytes.size() - at)
      throw file_error(path, "a record of the classes done is cut short");
    Checkpoint record = Checkpoint::parse(bytes.substr(at, size), path);
    record.path = path;
    records.push_back(std::move(record));
    at += size;
  }
  return records;
}

TrainResults record_results(const Checkpoint& record) {
  ResultFields fields = result_fields(TrainResults(), false);
  // A field that a record of an older version lacks keeps its default.
  for (auto& [name, value] : fields)
    if (record.has("result." + name)) value = record.number("result." + name);
  return results_from_fields(fields);
}

void write_bytes_atomically(const std::string& path, const std::string& bytes) {
  write_file_atomically(path, [&](std::ostream& os) { os << bytes; });
}

}  // namespace

namespace {

// A classifier's run across its problems: where each starts, who the run is
// for its checkpoints, what a resumed run found done, and the set as the
// dual solver holds it.
struct ProblemsRun {
  ProblemsRun(ClassifierTraining& training, const ClassifierOptions& options)
      : training(training),
        options(options),
        data(training.data),
        n(data.source().size()) {}

  ClassifierTraining& training;
  const ClassifierOptions& options;
  TrainingData& data;
  const uint64_t n;                         // the training set's examples
  std::vector<std::vector<double>> starts;  // one a problem, or none
  bool saves = false, resumes = false;
  RunIdentity identity;
  std::optional<Checkpoint> resumed;
  size_t first = 0;  // the first problem to train
  // Of the problems done: their vectors (values, multipliers, squared
  // norms) and results.
  std::vector<double> finished, finished_multipliers, finished_norms;
  std::vector<TrainResults> finished_results;
  // The checkpoint's classes file: the bytes, records and chained hash of
  // the problems done, and the vector of the one that has just finished.
  uint64_t class_bytes = 0, class_records = 0, class_hash = kHashStart;
  Checkpoint finishing;
  PartitionedSet* set = nullptr;
  std::unique_ptr<InMemoryPartitionedSet> own_set;
};

// The model before its functions: labels, bias, dimension and training.
Model model_of(const ClassifierTraining& training,
               const TrainParams& recorded) {
  Model model;
  model.labels = training.labels;
  model.bias = training.params.bias;
  model.dimension = training.features;
  model.lambda = training.params.lambda;
  model.training = training_text(recorded);
  return model;
}

// Who the run is, its record and classes by the classes' names.
RunIdentity identity_of(const ProblemsRun& run, const TrainParams& recorded) {
  const ClassifierOptions& options = run.options;
  TrainParams named = recorded;
  std::vector<int> classes = run.training.labels;
  if (options.class_names != nullptr) {
    named.label_weights.clear();
    for (const auto& [label, weight] : recorded.label_weights)
      named.label_weights.emplace_back(options.class_names->at(label), weight);
    std::sort(named.label_weights.begin(), named.label_weights.end());
    for (int& label : classes) label = options.class_names->at(label);
  }
  RunIdentity identity;
  identity.record = resumable_record(named);
  identity.stop = stopping_record(named);
  identity.data = run.data.sum_of_all(data_hash(
      run.data.train_part(), run.data.first_example(), options.class_names));
  identity.example_weights = run.data.sum_of_all(
      example_weights_hash(run.data.example_weights(), run.data.first_example(),
                           run.data.train_part().labels.size()));
  identity.examples = run.n;
  identity.dimension = run.training.dimension;
  if (options.start != nullptr) {
    std::vector<double> all;
    for (const std::vector<double>& s : run.starts)
      all.insert(all.end(), s.begin(), s.end());
    identity.start = weights_hash(all);
  }
  identity.classes = listed(classes);
  identity.problems = run.training.problems();
  return identity;
}

// A run with checkpoints keeps every problem's whole vector for them (a
// value a coordinate): refused before the work when the process cannot
// hold them all, rather than after all but the last problems have trained.
void check_checkpoint_memory(const ClassifierTraining& training) {
  const uint64_t limit = memory_limit();
  const uint64_t per_problem = (uint64_t(training.dimension) + 2) * 8;
  if (training.problems() <= limit / per_problem) return;
  const long double bytes =
      static_cast<long double>(training.problems()) * per_problem;
  throw training_error(
      "the checkpoints of " + std::to_string(training.problems()) +
      " classes of " + std::to_string(training.dimension) + " weights keep " +
      (bytes >= 1.8e19L ? std::string("more than 16 EiB")
                        : gibibytes(static_cast<uint64_t>(bytes))) +
      ", more than the " + gibibytes(limit) +
      " this process can have; train without -checkpoint");
}

// The problems done before a resume, from the checkpoint's classes file:
// its bytes that the checkpoint counts and hashes, and nothing else. The
// run's own checkpoint gets them once, so that its records go on from
// there.
void resume_classes(ProblemsRun& run) {
  const Checkpoint& c = *run.resumed;
  const TrainParams& params = run.training.params;
  if (run.first == 0) return;
  if (!c.has("finished_bytes"))
    throw file_error(c.path,
                     "the checkpoint keeps the results of its classes done "
                     "as an older version did; train from the start");
  const std::string path = checkpoint_classes_path(params.resume_path);
  const uint64_t bytes = c.count("finished_bytes");
  const std::string kept = read_prefix(
      path, bytes,
      "the checkpoint's classes done are shorter than the checkpoint records");
  const uint64_t hash = hash_bytes(kHashStart, kept.data(), kept.size());
  if (c.value("finished_hash") != hex_text(hash))
    throw file_error(path,
                     "the checkpoint's classes done differ from what the "
                     "checkpoint records");
  const std::vector<Checkpoint> records = class_records(kept, path);
  if (records.size() != run.first || c.count("finished_classes") != run.first)
    throw file_error(path, "the checkpoint's classes done are " +
                               std::to_string(records.size()) + ", not the " +
                               std::to_string(run.first) + " it records");
  for (const Checkpoint& record : records) {
    const std::vector<double> values =
        record.doubles("values", run.training.dimension);
    run.finished.insert(run.finished.end(), values.begin(), values.end());
    run.finished_multipliers.push_back(record.number("multiplier"));
    run.finished_norms.push_back(record.number("norm"));
    run.finished_results.push_back(record_results(record));
  }
  for (const std::vector<double>* kept_values :
       {&run.finished, &run.finished_multipliers, &run.finished_norms})
    for (double x : *kept_values)
      if (!std::isfinite(x))
        throw file_error(params.resume_path,
                         "the checkpoint's finished weights are not all "
                         "finite");
  run.class_bytes = bytes;
  run.class_records = run.first;
  run.class_hash = hash;
  if (run.saves && run.options.writes_checkpoints)
    (run.options.write_checkpoint ? run.options.write_checkpoint
                                  : write_bytes_atomically)(
        checkpoint_classes_path(params.checkpoint_path), kept);
}

// Where each problem starts, the run's checkpoints and what a resumed run
// finds done, and the set the dual solver holds.
void prepare(ProblemsRun& run, const TrainParams& recorded) {
  ClassifierTraining& training = run.training;
  const TrainParams& params = training.params;
  if (run.options.start != nullptr) {
    run.starts.resize(training.problems());
    for (size_t p = 0; p < training.problems(); ++p)
      run.starts[p] = starting_weights(*run.options.start, p, training.features,
                                       training.dimension);
  }
  run.saves = !params.checkpoint_path.empty();
  run.resumes = !params.resume_path.empty();
  if (run.saves) check_checkpoint_memory(training);
  if (run.saves || run.resumes) run.identity = identity_of(run, recorded);
  if (run.resumes) {
    run.resumed = Checkpoint::read(params.resume_path);
    run.first = check_continues(*run.resumed, run.identity);
    resume_classes(run);
  }
  run.set = run.data.partitioned_set();
  if (run.set == nullptr) {
    run.own_set = std::make_unique<InMemoryPartitionedSet>(
        run.data.train_part(), run.data.example_weights());
    run.set = run.own_set.get();
  }
}

// Problem p's checkpoints: the run's keys and the problems done, written
// where the run writes; the checkpoint resumed, in the problem it is in.
TrainerCheckpoints checkpoints_of(ProblemsRun& run, size_t p) {
  const ClassifierOptions& options = run.options;
  const TrainParams& params = run.training.params;
  TrainerCheckpoints checkpoints;
  if (run.saves) {
    const auto write = options.write_checkpoint ? options.write_checkpoint
                                                : write_bytes_atomically;
    checkpoints.every = checkpoint_spacing(params);
    add_run_keys(run.identity, p, checkpoints.run_keys);
    checkpoints.run_keys.set_count("finished_classes", run.class_records);
    checkpoints.run_keys.set_count("finished_bytes", run.class_bytes);
    checkpoints.run_keys.set("finished_hash", hex_text(run.class_hash));
    checkpoints.write = [write, &options, &params](const Checkpoint& c) {
      if (options.writes_checkpoints) write(params.checkpoint_path, c.text());
    };
  }
  if (run.resumed && p == run.first) checkpoints.resume = &*run.resumed;
  return checkpoints;
}

// Problem p's start: a model's weights, the dual variables kept, and where
// its own are kept.
TrainerStart start_of(ProblemsRun& run, size_t p) {
  const ClassifierOptions& options = run.options;
  TrainerStart start;
  if (options.start != nullptr) start.weights = &run.starts[p];
  if (options.start_variables != nullptr)
    start.variables.from = &options.start_variables->at(p);
  if (options.variables != nullptr) {
    options.variables->resize(run.training.problems());
    start.variables.into = &(*options.variables)[p];
  }
  return start;
}

// The sets a problem trains over: the data's (with the problem's labels),
// or a thread's own.
struct ProblemSets {
  ExampleSource* source;
  PartitionedSet* set;
  const ScoringSet* train;
  const ScoringSet* test;
};

// Trains problem p over sets (which hold its labels) into function, keeping
// its weights for the run's checkpoints.
TrainResults train_problem(ProblemsRun& run, size_t p, long long done,
                           const ProblemSets& sets, RandomGenerator& generator,
                           TrainObserver* observer, LinearFunction& function) {
  ClassifierTraining& training = run.training;
  TrainParams problem = training.problem_params(p);
  problem.iterations_done = done;
  const TrainerCheckpoints checkpoints = checkpoints_of(run, p);
  const auto output = [&](const WeightVector& w) {
    function = function_of(w, training.features, training.params.bias != 0,
                           training.bias_index);
    if (!run.saves) return;
    run.finished.insert(run.finished.end(), w.values, w.values + w.dimension);
    run.finished_multipliers.push_back(w.multiplier);
    run.finished_norms.push_back(w.squared_norm);
    run.finishing = Checkpoint();
    run.finishing.set_doubles("values", w.values, w.dimension);
    run.finishing.set_number("multiplier", w.multiplier);
    run.finishing.set_number("norm", w.squared_norm);
  };
  TrainerInputs inputs{sets.source, sets.set, sets.train, training.dimension};
  inputs.blocks = run.data.blocked_set();
  return run_trainer(choose_trainer(inputs, problem, start_of(run, p)),
                     *sets.train, *sets.test, problem, generator, observer,
                     checkpoints, TrainingEnd{true, output});
}

// Problem p done before a resume, as its run left it: its function, and its
// results with the test set's values measured anew (the checkpoint may
// have been written with another test set, or none).
TrainResults finished_problem(ProblemsRun& run, size_t p,
                              LinearFunction& function) {
  ClassifierTraining& training = run.training;
  WeightVector w(training.dimension);
  const auto values = run.finished.begin() + p * training.dimension;
  std::copy(values, values + training.dimension, w.values);
  w.multiplier = run.finished_multipliers[p];
  w.squared_norm = run.finished_norms[p];
  function = function_of(w, training.features, training.params.bias != 0,
                         training.bias_index);
  training.label_for(p);
  TrainResults results = run.finished_results[p];
  measure_test(w, run.data.test_set(), training.problem_params(p).class_weights,
               results);
  return results;
}

// Appends the problem just finished to the checkpoint's classes file, for
// the checkpoints of the problems after it.
void keep_class(ProblemsRun& run, const TrainResults& results) {
  const std::string record = class_record(run.finishing, results);
  const std::string& path = run.training.params.checkpoint_path;
  if (run.options.writes_checkpoints) {
    if (run.options.append_checkpoint)
      run.options.append_checkpoint(checkpoint_classes_path(path),
                                    run.class_bytes, record);
    else
      write_at(checkpoint_classes_path(path), run.class_bytes, record);
  }
  run.class_hash = hash_bytes(run.class_hash, record.data(), record.size());
  run.class_bytes += record.size();
  ++run.class_records;
  run.finishing = Checkpoint();
}

// With one problem a class: the examples of each set that the model
// labels otherwise.
void count_errors(ClassifierRun& run, TrainingData& data) {
  run.training_errors =
      data.sum_of_all(data.misclassified_of(run.model, false));
  run.test_errors = data.sum_of_all(data.misclassified_of(run.model, true));
  run.training_examples = data.sum_of_all(data.train_part().labels.size());
  run.test_examples = data.sum_of_all(data.test_part().labels.size());
}

// The classes with an example whose own weight is above 0, over every
// process.
std::vector<int> weighed_classes(const ClassifierTraining& training) {
  TrainingData& data = training.data;
  const std::vector<int>& classes = training.labels;
  const std::vector<int>& labels = data.train_part().labels;
  const std::vector<double>& own = data.example_weights();
  std::vector<char> weighed(classes.size(), 0);
  for (size_t i = 0; i < labels.size(); ++i)
    if (own.empty() || own[i] > 0)
      weighed[static_cast<size_t>(
          std::lower_bound(classes.begin(), classes.end(), labels[i]) -
          classes.begin())] = 1;
  std::vector<int> found;
  for (size_t c = 0; c < classes.size(); ++c)
    if (weighed[c]) found.push_back(classes[c]);
  return data.labels_of_all(found);
}

// Refuses a problem whose examples all weigh 0 (their class's weight times
// their own): no solver moves its weights from 0, and its gap is 0 / 0.
void check_weighed(const ClassifierTraining& training,
                   const ClassifierOptions& options) {
  if (training.data.source().size() == 0) return;  // the solvers' refusal
  const std::vector<int> weighed = weighed_classes(training);
  if (weighed.empty()) throw training_error("every example's own weight is 0");
  const auto name = [&](int label) {
    return std::to_string(options.class_names != nullptr
                              ? options.class_names->at(label)
                              : label);
  };
  const TrainParams& params = training.params;
  for (size_t p = 0; p < training.problems(); ++p) {
    const int plus = training.positive(p);
    const bool plus_weighed =
        std::binary_search(weighed.begin(), weighed.end(), plus);
    const bool rest_weighed = weighed.size() > (plus_weighed ? 1 : 0);
    if (training.binary()) {
      const int minus = training.labels[0];
      const bool minus_weighed =
          std::binary_search(weighed.begin(), weighed.end(), minus);
      if ((plus_weighed && weight_of(params, plus) > 0) ||
          (minus_weighed && weight_of(params, minus) > 0))
        continue;
      throw training_error(
          "every example weighs 0 (its class's weight times its own): the "
          "class weights are " +
          name(minus) + ":" + exact_text(weight_of(params, minus)) + " " +
          name(plus) + ":" + exact_text(weight_of(params, plus)) +
          (plus_weighed && minus_weighed
               ? std::string()
               : ", and every example of " + name(plus_weighed ? minus : plus) +
                     " has an own weight of 0"));
    }
    if ((plus_weighed && weight_of(params, plus) > 0) || rest_weighed) continue;
    throw training_error(
        "every example of the class " + name(plus) +
        " against the rest weighs 0 (its class's weight times its own): the "
        "class weight of " +
        name(plus) + " is " + exact_text(weight_of(params, plus)) +
        ", and every other example has an own weight of 0");
  }
}

// An observer told by problems on several threads, one call at a time.
class LockedObserver : public TrainObserver {
 public:
  LockedObserver(TrainObserver& observer, std::mutex& lock)
      : observer(observer), lock(lock) {}
  void after_iteration(long long done, long long total,
                       const WeightVector& current, double scale) override {
    const std::lock_guard<std::mutex> held(lock);
    observer.after_iteration(done, total, current, scale);
  }
  void after_round(long long done, long long total, const WeightVector& current,
                   double dual) override {
    const std::lock_guard<std::mutex> held(lock);
    observer.after_round(done, total, current, dual);
  }
  void training_started() override {
    const std::lock_guard<std::mutex> held(lock);
    observer.training_started();
  }
  void training_finished() override {
    const std::lock_guard<std::mutex> held(lock);
    observer.training_finished();
  }
  bool wants_vector(long long done, long long total) const override {
    const std::lock_guard<std::mutex> held(lock);
    return observer.wants_vector(done, total);
  }
  std::clock_t cpu_spent() const override {
    const std::lock_guard<std::mutex> held(lock);
    return observer.cpu_spent();
  }
  void after_pass(long long epoch, long long done,
                  const WeightVector& current) override {
    const std::lock_guard<std::mutex> held(lock);
    observer.after_pass(epoch, done, current);
  }
  void passes_finished(const PassOutcome& outcome) override {
    const std::lock_guard<std::mutex> held(lock);
    observer.passes_finished(outcome);
  }

 private:
  TrainObserver& observer;
  std::mutex& lock;
};

// A thread's sets for the problems it trains beside others: the data's
// examples with a problem's labels of its own, rewritten for each problem.
struct OwnSets {
  explicit OwnSets(TrainingData& data)
      : source(data.train_part().examples, train.labels,
               data.example_weights()),
        train_scores(data.train_part().examples, train.labels,
                     data.example_weights()),
        test_scores(data.test_part().examples, test_labels),
        held(train, data.example_weights()) {
    train.examples = data.train_part().examples;
  }
  ProblemSets sets() { return {&source, &held, &train_scores, &test_scores}; }

  DataSet train;  // views of the data's examples
  std::vector<int> test_labels;
  InMemorySource source;
  InMemoryScoringSet train_scores, test_scores;
  InMemoryPartitionedSet held;
};

// The pairs a thread of a problem's passes is worth waking for (the dual
// solver's own measure of it).
constexpr uint64_t kPairsPerProblemThread = uint64_t(1) << 20;

// What a problem beside others holds at most: the solver's state of each
// example, a thread's views and labels of the sets, and a few vectors of
// the weights' dimension a partition.
uint64_t problem_bytes(const ClassifierTraining& training, uint64_t n,
                       uint64_t partitions) {
  constexpr uint64_t kPerExample = sizeof(ExampleView) + sizeof(int) +
                                   4 * sizeof(double) + sizeof(uint64_t) + 1 +
                                   2 * sizeof(uint32_t) + sizeof(ExampleView) +
                                   sizeof(int);
  return n * kPerExample +
         uint64_t(training.data.test_part().labels.size()) * sizeof(int) +
         uint64_t(training.dimension) * sizeof(double) * (partitions + 4);
}

// How many problems train at once (1: one after another). Beside others a
// problem trains on one thread, so that several small problems, whose
// rounds would leave most threads idle or waiting, fill the pool; a large
// problem trains alone where it keeps as many threads busy on its own (its
// partitions, and its pairs by the thread, are as many as the problems at
// once would be).
size_t problems_at_once(const ProblemsRun& run) {
  const ClassifierTraining& training = run.training;
  const size_t problems = training.problems();
  const size_t asked = run.options.problems_at_once;
  const size_t threads = static_cast<size_t>(worker_threads());
  const TrainParams& params = training.params;
  // The SGD family's steps draw from the C library's rand() itself, one
  // problem after another, as their method is defined.
  // A caller's own generator runs trainings at once itself.
  if (asked == 1 || problems < 2 || threads < 2 || run.saves || run.resumes ||
      params.solver == Solver::kSgd || run.options.generator != nullptr ||
      run.data.partitioned_set() != nullptr || !run.data.held_whole())
    return 1;
  const DataSet& train = run.data.train_part();
  const uint64_t n = train.labels.size();
  const uint64_t partitions =
      params.solver == Solver::kDual
          ? static_cast<uint64_t>(partitions_for(params, n))
          : 1;
  if (asked == 0) {
    uint64_t pairs = 0;
    for (const ExampleView& x : train.examples) pairs += x.size;
    const uint64_t alone = std::min<uint64_t>(
        {threads, partitions,
         std::max<uint64_t>(1, pairs / kPairsPerProblemThread)});
    if (std::min<uint64_t>(problems, threads) <= alone) return 1;
  }
  const uint64_t bytes =
      std::max<uint64_t>(problem_bytes(training, n, partitions), 1);
  const uint64_t fit = memory_limit() / 2 / bytes;
  const size_t most = std::min(asked == 0 ? threads : asked, problems);
  return static_cast<size_t>(
      std::max<uint64_t>(1, std::min<uint64_t>(most, fit)));
}

// Every problem, at_once at a time in problem order, each on one thread of
// the pool over sets of its own; the results and functions in problem
// order. rand() is left where the last problem leaves it, as the problems
// one after another leave it.
void train_at_once(ProblemsRun& run, size_t at_once, long long done,
                   ClassifierRun& out) {
  ClassifierTraining& training = run.training;
  const TrainParams& params = training.params;
  const ClassifierOptions& options = run.options;
  const size_t problems = training.problems();
  const unsigned int seed = params.seeded ? params.seed : 1;
  // Problem 0, unless it starts the generator afresh, goes on with rand().
  const bool first_on_rand = !(options.reseed_first || params.seeded);
  if (options.variables != nullptr) options.variables->resize(problems);
  std::vector<TrainObserver*> observers(problems, nullptr);
  if (options.observer_of)
    for (size_t p = 0; p < problems; ++p) observers[p] = options.observer_of(p);
  std::vector<TrainResults> results(problems);
  std::vector<LinearFunction> functions(problems);
  uint64_t last_draws = 0;
  std::vector<std::unique_ptr<OwnSets>> own(
      static_cast<size_t>(worker_threads()));
  std::mutex observing;
  parallel_for(problems, static_cast<int>(at_once), [&](size_t p, int thread) {
    std::unique_ptr<OwnSets>& sets = own[static_cast<size_t>(thread)];
    if (!sets) sets = std::make_unique<OwnSets>(run.data);
    training.problem_labels(p, sets->train.labels, sets->test_labels);
    std::optional<LockedObserver> locked;
    if (observers[p] != nullptr) locked.emplace(*observers[p], observing);
    TrainObserver* observer = locked ? &*locked : nullptr;
    if (p == 0 && first_on_rand) {
      CRandGenerator generator;
      results[p] = train_problem(run, p, done, sets->sets(), generator,
                                 observer, functions[p]);
      return;
    }
    OwnRandGenerator generator(seed);
    results[p] = train_problem(run, p, done, sets->sets(), generator, observer,
                               functions[p]);
    if (p + 1 == problems) last_draws = generator.draws;
  });
  srand(seed);
  for (uint64_t i = 0; i < last_draws; ++i) rand();
  for (size_t p = 0; p < problems; ++p) {
    out.results.push_back(results[p]);
    out.model.functions.push_back(std::move(functions[p]));
  }
}

}  // namespace

std::string checkpoint_classes_path(const std::string& checkpoint) {
  return checkpoint + ".classes";
}

ClassifierRun train_classifier(ClassifierTraining& training,
                               const ClassifierOptions& options) {
  const TrainParams& params = training.params;
  if (options.start != nullptr)
    if (std::optional<std::string> problem =
            start_problem(*options.start, training))
      throw training_error(*problem);
  check_weighed(training, options);
  const long long done =
      options.start != nullptr ? options.start->iterations : 0;
  // A training's own count stays below 9e18 (passes, rounds times
  // examples); the step counter and the model's count add the start's to it
  // in a long long, which this leaves room for.
  constexpr long long kMostStartIterations = 200000000000000000LL;
  if (done > kMostStartIterations)
    throw training_error("the model to continue records " +
                         std::to_string(done) + " iterations, more than the " +
                         std::to_string(kMostStartIterations) +
                         " a training can count on from");
  ProblemsRun problems(training, options);
  const TrainParams recorded = recorded_params(params, problems.n);
  ClassifierRun run;
  run.model = model_of(training, recorded);
  prepare(problems, recorded);

  const size_t at_once = problems_at_once(problems);
  if (at_once > 1) {
    train_at_once(problems, at_once, done, run);
  } else {
    CRandGenerator c_rand;
    RandomGenerator& generator =
        options.generator != nullptr ? *options.generator : c_rand;
    const unsigned int seed = params.seeded ? params.seed : 1;
    std::vector<TrainResults>& finished_results = problems.finished_results;
    const ProblemSets sets{&training.data.source(), problems.set,
                           &training.data.train_set(),
                           &training.data.test_set()};
    for (size_t p = 0; p < training.problems(); ++p) {
      if (p < problems.first) {
        LinearFunction function;
        run.results.push_back(finished_problem(problems, p, function));
        finished_results[p] = run.results.back();
        run.model.functions.push_back(std::move(function));
        continue;
      }
      if (p > 0 || options.reseed_first || params.seeded) {
        if (options.generator != nullptr)
          options.seed_generator(seed);
        else
          srand(seed);
      }
      training.label_for(p);
      TrainObserver* observer =
          options.observer_of ? options.observer_of(p) : nullptr;
      LinearFunction function;
      run.results.push_back(train_problem(problems, p, done, sets, generator,
                                          observer, function));
      if (problems.saves) {
        finished_results.push_back(run.results.back());
        if (p + 1 < training.problems())
          keep_class(problems, run.results.back());
      }
      run.model.functions.push_back(std::move(function));
    }
  }
  training.restore_labels();
  // One count for the model: the longest of its problems' trainings (runs
  // in passes may stop after different numbers of iterations), so that a
  // continued training's step goes on at least as far.
  long long longest = 0;
  for (const TrainResults& r : run.results)
    longest = std::max(longest, r.iterations);
  run.model.iterations = done + longest;
  // The automatic solver's model records Newton's training where it ran.
  TrainParams ran = recorded;
  record_solver_ran(params, run.results, ran);
  if (ran.solver != recorded.solver) run.model.training = training_text(ran);
  if (!training.binary()) count_errors(run, training.data);
  return run;
}

}  // namespace brisvel
