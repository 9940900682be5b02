// A training's sets read from texts of the data format, held in this
// process: the training set with the examples' own weights, and a test set
// where its text is given. The tests of trainings over whole runs use it.
#ifndef BRISVEL_TESTS_SUPPORT_TEXT_TRAINING_DATA_H
#define BRISVEL_TESTS_SUPPORT_TEXT_TRAINING_DATA_H

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "data/readers/data_reader.h"
#include "data/readers/example_sinks.h"
#include "training/classifier.h"

namespace brisvel {

class TextTrainingData : public TrainingData {
 public:
  TextTrainingData(const std::string& text, std::vector<double> weights,
                   double bias, const std::string& test_text = "")
      : own(std::move(weights)),
        examples(read(text, bias, set).examples, set.labels, own),
        train_scores(set.examples, set.labels, own),
        test_scores(test_text.empty() ? none : read(test_text, bias, none)) {}
  ExampleSource& source() override { return examples; }
  const ScoringSet& train_set() override { return train_scores; }
  const ScoringSet& test_set() override { return test_scores; }
  DataSet& train_part() override { return set; }
  DataSet& test_part() override { return none; }
  uint32_t dimension() override { return set.dimension; }
  uint32_t test_dimension() override { return none.dimension; }
  const std::vector<double>& example_weights() override { return own; }

  // Labels of any whole number, and the bias feature where there is one.
  const DataSet& read(const std::string& text, double bias, DataSet& set) {
    std::FILE* file =
        fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
    DataSetSink sink(set, LabelRule::kIntegers, bias);
    read_data(file, "text", sink);
    std::fclose(file);
    return set;
  }

  DataSet set, none;  // the training set, and the test set (or none)
  const std::vector<double> own;
  InMemorySource examples;
  InMemoryScoringSet train_scores, test_scores;
};

}  // namespace brisvel

#endif
