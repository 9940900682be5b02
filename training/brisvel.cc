/*
 * Wraps the training core in calls that take and return whole values. A fit works on its own copy
 * of the set, because the classifier rewrites labels, and moves the model out of the finished run.
 * Scoring asks the model for one value per function and example, and prediction turns each such
 * row into a label.
 */
#include "training/brisvel.h"

#include <cstdlib>

#include "data/readers/data_reader.h"
#include "training/classifier.h"
#include "training/in_memory_data.h"
#include "training/streamed_scoring.h"
#include "training/training.h"

namespace brisvel {

DataSet read_data_set(const std::string& path) {
  DataSet set;
  DataSetSink sink(set, LabelRule::kIntegers);
  read_data_file(path, sink);
  return set;
}

namespace {

// A fit's own copy of the set: its labels are rewritten for each problem,
// and with a bias every example ends with the bias feature. Without one the
// copy points into the caller's pairs.
DataSet fit_set(const DataSet& data, double bias) {
  DataSet set;
  if (bias == 0) {
    set.examples = data.examples;
  } else {
    set.bias = bias;
    for (size_t i = 0; i < data.examples.size(); ++i)
      set.add_with_bias(data.examples[i].pairs, data.examples[i].size, 0, 0,
                        bias);
  }
  // Assigned after the loop, so the caller's labels replace whatever the examples were added with.
  set.labels = data.labels;
  set.dimension = data.dimension;
  return set;
}

}  // namespace

Model fit(const DataSet& data, const TrainParams& params,
          TrainResults* results) {
  // Declared before the training objects that work on it, so it is destroyed after them.
  DataSet set = fit_set(data, params.bias);
  InMemoryTrainingData fit_data(set);
  ClassifierTraining training(fit_data, params);
  ClassifierOptions options;
  options.reseed_first = true;
  ClassifierRun run = train_classifier(training, options);
  if (results != nullptr) *results = run.results[0];
  return std::move(run.model);
}

std::vector<double> decision_values(const Model& model, const DataSet& data) {
  return decision_values(model, data.examples);
}

std::vector<int> predict(const Model& model, const DataSet& data) {
  const std::vector<double> values = decision_values(model, data);
  const size_t functions = model.functions.size();
  std::vector<int> labels(data.examples.size());
  // Each example owns a row of values: with 3 functions, example 2 starts at offset 6.
  for (size_t i = 0; i < labels.size(); ++i)
    labels[i] = model.label_of(values.data() + i * functions);
  return labels;
}

double objective(const Model& model, const DataSet& data, double lambda) {
  // Checked before any scoring, so a model the plain format cannot hold throws with the reason
  // instead of giving a number.
  if (std::optional<std::string> problem = plain_format_problem(model))
    throw BrisvelError(ErrorKind::kUsage,
                       "Cannot score the objective: it is test_objective's, "
                       "of a model that the plain format holds; " +
                           *problem);
  return model_objective(model, InMemoryExamples(data), lambda);
}

}  // namespace brisvel
