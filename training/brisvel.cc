#include "training/brisvel.h"

#include <cstdlib>

#include "data/data_reader.h"
#include "training/streamed_scoring.h"
#include "training/training.h"

namespace brisvel {

DataSet read_data_set(const std::string& path) {
  DataSet set;
  DataSetSink sink(set);
  read_data_file(path, sink);
  return set;
}

Model fit(const DataSet& data, const TrainParams& params,
          TrainResults* results) {
  const DataSet no_test;
  InMemorySource source(data);
  CRandGenerator generator;
  srand(params.seeded ? params.seed : 1);
  Model model;
  const TrainResults measured = run_training(
      source, InMemoryScoringSet(data), InMemoryScoringSet(no_test),
      data.dimension, params, generator, nullptr,
      [&](const WeightVector& w) { model = Model(w); });
  if (results != nullptr) *results = measured;
  return model;
}

std::vector<double> decision_values(const Model& model, const DataSet& data) {
  return model_products(model, data.examples);
}

std::vector<int> predict(const Model& model, const DataSet& data) {
  const std::vector<double> values = decision_values(model, data);
  std::vector<int> labels(values.size());
  for (size_t i = 0; i < values.size(); ++i)
    labels[i] = model.label_of(values[i]);
  return labels;
}

double objective(const Model& model, const DataSet& data, double lambda) {
  return model_objective(model, InMemoryExamples(data), lambda);
}

}  // namespace brisvel
