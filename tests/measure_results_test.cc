// Scoring a trained vector and writing it as a model file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "support/test_util.h"
#include "support/training_reference.h"
#include "training/brisvel_optimize.h"

using namespace brisvel;

namespace {

using namespace training_reference;

Measures measured(const WeightVector& w, const ExampleSet& train,
                  const ExampleSet& test, double lambda) {
  Measures m;
  long train_seconds = -1;
  long eval_seconds = -1;
  measure_results(w, train.examples, train.labels, test.examples, test.labels,
                  lambda, get_runtime(), train_seconds, eval_seconds,
                  m.obj_value, m.norm_value, m.loss_value, m.zero_one_value,
                  m.test_loss, m.test_zero_one);
  return m;
}

// Examples x = (margin) with label 1 against w = (1), so each example's
// margin is its single value.
ExampleSet margins(const std::vector<double>& values) {
  ExampleSet set;
  for (double v : values) {
    set.examples.push_back(example({{0, v}}));
    set.labels.push_back(1);
  }
  return set;
}

// w = (1), with its squared norm.
void make_unit(WeightVector& w) {
  w.values[0] = 1;
  w.squared_norm = 1;
}

// Margin 0 is an error and costs 1; margin 1 costs nothing; margin 2 costs
// 0, not -1; margin 0.5 costs 0.5 and is no error.
TEST(MeasureResults, HingeLossAndErrorsByHand) {
  ExampleSet train = margins({0, 1, 2});
  // The same margin 0.5 through a negative label.
  train.examples.push_back(example({{0, -0.5}}));
  train.labels.push_back(-1);
  ExampleSet test = margins({-1, 0.25, 3});
  // An index beyond the vector's dimension meets a zero coordinate.
  test.examples.push_back(example({{5, 7}}));
  test.labels.push_back(1);

  WeightVector w(1);
  make_unit(w);
  const Measures m = measured(w, train, test, 0.5);
  EXPECT_EQ(m.norm_value, 1);
  EXPECT_EQ(m.loss_value, 0.375);
  EXPECT_EQ(m.zero_one_value, 0.25);
  EXPECT_EQ(m.obj_value, 0.25 + 0.375);
  EXPECT_EQ(m.test_loss, (2 + 0.75 + 1) / 4);
  EXPECT_EQ(m.test_zero_one, 0.5);
}

// The norm is the vector's cached field, not a sum over its values.
TEST(MeasureResults, UsesTheCachedSquaredNorm) {
  WeightVector w(1);
  make_unit(w);
  w.squared_norm = 3;
  const Measures m = measured(w, margins({1}), margins({}), 0.5);
  EXPECT_EQ(m.norm_value, 3);
  EXPECT_EQ(m.obj_value, (3 * 0.5) * 0.5);
}

// The training terms are divided by n one by one; the test terms are summed
// and divided at the end.
TEST(MeasureResults, OrderOfTheSums) {
  WeightVector w(1);
  const ExampleSet train = margins({0.1, 0.7, 0.3});
  const ExampleSet test = margins({0.1, 0.7, 0.3});
  w.values[0] = 1;
  const Measures m = measured(w, train, test, 1);
  double loss = 0;
  for (double margin : {0.1, 0.7, 0.3}) loss = loss + (1 - margin) / 3.0;
  EXPECT_EQ(m.loss_value, loss);
  EXPECT_EQ(m.test_loss, ((1 - 0.1) + (1 - 0.7) + (1 - 0.3)) / 3.0);
}

TEST(MeasureResults, EmptySets) {
  WeightVector w(1);
  make_unit(w);
  const Measures m = measured(w, ExampleSet(), ExampleSet(), 0.5);
  EXPECT_EQ(m.norm_value, 1);
  EXPECT_EQ(m.obj_value, 0.25);
  EXPECT_EQ(m.loss_value, 0);
  EXPECT_EQ(m.zero_one_value, 0);
  EXPECT_EQ(m.test_loss, 0);
  EXPECT_EQ(m.test_zero_one, 0);
}

// An undefined margin spoils the loss sums but counts as no error.
TEST(MeasureResults, UndefinedMargin) {
  WeightVector w(2);
  w.values[0] = std::numeric_limits<double>::quiet_NaN();
  ExampleSet set;
  set.examples = {example({{0, 1}}), example({{1, 1}})};
  set.labels = {1, 1};
  const Measures m = measured(w, set, set, 1);
  EXPECT_TRUE(std::isnan(m.loss_value));
  EXPECT_TRUE(std::isnan(m.obj_value));
  EXPECT_EQ(m.zero_one_value, 0.5);
  EXPECT_TRUE(std::isnan(m.test_loss));
  EXPECT_EQ(m.test_zero_one, 0.5);
}

// Examples are paired with labels only as far as both go; n stays the
// number of labels.
TEST(MeasureResults, PairsOnlyAsFarAsBothSequencesGo) {
  WeightVector w(1);
  ExampleSet fewer_examples = margins({0, 0});
  fewer_examples.labels.push_back(1);
  const Measures m = measured(w, fewer_examples, ExampleSet(), 1);
  EXPECT_EQ(m.loss_value, 1 / 3.0 + 1 / 3.0);
  EXPECT_EQ(m.zero_one_value, 1 / 3.0 + 1 / 3.0);

  // The test means divide by the number of test examples.
  ExampleSet fewer_labels = margins({0, 0, 0});
  fewer_labels.labels.pop_back();
  const Measures k = measured(w, fewer_labels, fewer_labels, 1);
  EXPECT_EQ(k.loss_value, 1);
  EXPECT_EQ(k.zero_one_value, 1);
  EXPECT_EQ(k.test_loss, 2 / 3.0);
  EXPECT_EQ(k.test_zero_one, 2 / 3.0);
}

class WriteModelTest : public testing::Test {
 protected:
  WriteModelTest() : w(5) {
    w.multiplier = 2;
    w.values[1] = 0.25;
    w.values[3] = -1;
  }
  WeightVector w;
  TempDir dir;
};

TEST_F(WriteModelTest, WritesTheModelTextOverAnyOldContent) {
  const std::string path =
      dir.write("w.model", std::string(200, 'x') + "\n7:7 8:8\n");
  write_model(w, path);
  EXPECT_EQ(read_file(path), "1:0.5 3:-2 \n");
}

// Only the exact name "noModelFile" writes nothing; names that differ in
// case or by a blank are file names.
TEST_F(WriteModelTest, NoModelFileWritesNothing) {
  char* old_dir = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  write_model(w, "noModelFile");
  EXPECT_FALSE(file_exists("noModelFile"));
  write_model(w, "NoModelFile");
  write_model(w, "noModelFile ");
  EXPECT_EQ(read_file("NoModelFile"), "1:0.5 3:-2 \n");
  EXPECT_EQ(read_file("noModelFile "), "1:0.5 3:-2 \n");
  ASSERT_EQ(chdir(old_dir), 0);
  free(old_dir);
}

using WriteModelDeathTest = WriteModelTest;

TEST_F(WriteModelDeathTest, FailuresEndTheRunNamingThePath) {
  const std::string missing = dir.file("no/such/dir.model");
  EXPECT_EXIT(write_model(w, missing), testing::ExitedWithCode(1),
              "^error w/ " + missing + "\n$");
  EXPECT_EXIT(write_model(w, ""), testing::ExitedWithCode(1), "^error w/ \n$");
  EXPECT_EXIT(write_model(w, dir.path), testing::ExitedWithCode(1),
              "^error w/ " + dir.path + "\n$");
}

// A full disk shows only when the text is flushed; it must not pass as a
// written model.
TEST_F(WriteModelDeathTest, FullDiskEndsTheRun) {
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  EXPECT_EXIT(write_model(w, "/dev/full"), testing::ExitedWithCode(1),
              "^error w/ /dev/full\n$");
  WeightVector zero(3);
  EXPECT_EXIT(write_model(zero, "/dev/full"), testing::ExitedWithCode(1),
              "^error w/ /dev/full\n$");
}

}  // namespace
