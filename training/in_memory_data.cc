/*
 * Wires the draws and the scoring sets to the caller's data and one shared weights member.
 */
#include "training/in_memory_data.h"

#include <utility>

namespace brisvel {

// Members initialize in declaration order, so weights is filled before examples and train_scores
// take it.
InMemoryTrainingData::InMemoryTrainingData(DataSet& train, DataSet& test,
                                           std::vector<double> example_weights)
    : train(train),
      test(test),
      weights(std::move(example_weights)),
      examples(train.examples, train.labels, weights),
      train_scores(train.examples, train.labels, weights),
      test_scores(test) {}

// none is declared first, so it is constructed before test_scores takes it.
InMemoryTrainingData::InMemoryTrainingData(DataSet& train,
                                           std::vector<double> example_weights)
    : InMemoryTrainingData(train, none, std::move(example_weights)) {}

}  // namespace brisvel
