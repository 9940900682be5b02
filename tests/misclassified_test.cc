// The errors of a model of one function a class, counted a block of
// examples at a time: the count of the labels that the decision values of
// all the examples at once give.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "data/readers/data_reader.h"
#include "data/readers/example_sinks.h"
#include "training/classifier.h"
#include "training/streamed_scoring.h"

namespace {

TEST(Misclassified, CountsAcrossBlocksAsAllAtOnce) {
  std::mt19937 rng(3);
  // 3000 functions: blocks of 349 examples, the last one short.
  const int classes = 3000, examples = 1000;
  brisvel::Model model;
  model.labels.clear();
  for (int c = 0; c < classes; ++c) {
    model.labels.push_back(c);
    std::vector<brisvel::IndexValuePair> entries;
    for (uint32_t j = 0; j < 6; ++j)
      entries.push_back(
          {j + 1, (static_cast<int>(rng() % 2001) - 1000) / 250.0});
    model.functions.emplace_back(std::move(entries));
  }
  std::ostringstream text;
  for (int i = 0; i < examples; ++i) {
    text << rng() % classes;
    for (int j = 0; j < 6; ++j)
      text << " " << j + 1 << ":"
           << (static_cast<int>(rng() % 201) - 100) / 50.0;
    text << "\n";
  }
  const std::string lines = text.str();
  brisvel::DataSet set;
  std::FILE* file =
      fmemopen(const_cast<char*>(lines.data()), lines.size(), "rb");
  brisvel::DataSetSink sink(set, brisvel::LabelRule::kIntegers, 0);
  brisvel::read_data(file, "text", sink);
  std::fclose(file);
  ASSERT_EQ(set.labels.size(), size_t(examples));
  const std::vector<double> values =
      brisvel::decision_values(model, set.examples);
  // Every other example of the label that the model gives it.
  uint64_t errors = 0;
  for (int i = 0; i < examples; ++i) {
    const int given = model.label_of(values.data() + size_t(i) * classes);
    if (i % 2 == 0) set.labels[size_t(i)] = given;
    errors += given != set.labels[size_t(i)];
  }
  EXPECT_GT(errors, 0u);
  EXPECT_LT(errors, uint64_t(examples));
  EXPECT_EQ(brisvel::misclassified(model, set), errors);
}

}  // namespace
