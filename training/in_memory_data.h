// A training's sets held in this process: the training set, a test set and
// the training examples' own weights, with the source of draws and the
// scoring sets over them. train (its files read), fit and the Python
// binding (a matrix's rows) all train over one.
#ifndef BRISVEL_TRAINING_IN_MEMORY_DATA_H
#define BRISVEL_TRAINING_IN_MEMORY_DATA_H

#include <cstdint>
#include <vector>

#include "data/simple_sparse_vec_hash.h"
#include "training/classifier.h"
#include "training/sampling.h"
#include "training/scoring.h"

namespace brisvel {

class InMemoryTrainingData : public TrainingData {
 public:
  // Over the caller's sets, which outlive it; example_weights parallel to
  // the training set's labels (empty: none). The training labels are
  // rewritten for each problem, and given back after.
  InMemoryTrainingData(DataSet& train, DataSet& test,
                       std::vector<double> example_weights = {});
  // The same without a test set.
  explicit InMemoryTrainingData(DataSet& train,
                                std::vector<double> example_weights = {});

  ExampleSource& source() override { return examples; }
  const ScoringSet& train_set() override { return train_scores; }
  const ScoringSet& test_set() override { return test_scores; }
  DataSet& train_part() override { return train; }
  DataSet& test_part() override { return test; }
  uint32_t dimension() override { return train.dimension; }
  uint32_t test_dimension() override { return test.dimension; }
  const std::vector<double>& example_weights() override { return weights; }
  bool held_whole() const override { return true; }

 private:
  DataSet none;  // the test set, where none is given

 public:
  DataSet& train;
  DataSet& test;
  const std::vector<double> weights;
  InMemorySource examples;
  InMemoryScoringSet train_scores, test_scores;
};

}  // namespace brisvel

#endif
