// The averaging and last-iterate trainers: bit-exact agreement with an
// independent re-derivation, the averaging windows, the generator shared by
// consecutive calls, the zero-iteration and empty-set cases, and the model
// file they write.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "data/brisvel_error.h"
#include "data/formats/model_file.h"
#include "options/train_params.h"
#include "support/test_util.h"
#include "support/training_reference.h"
#include "training/brisvel_optimize.h"
#include "training/scoring.h"
#include "training/streamed_scoring.h"
#include "training/training.h"

using namespace brisvel;

namespace {

using namespace training_reference;

constexpr uint32_t kDimension = 12;

// Every step-size and projection rule with mini-batches of 1 and 3, and a
// few outliers: a large lambda, a negative rule number, no draws at all.
std::vector<TrainingParams> parameter_grid() {
  std::vector<TrainingParams> grid;
  for (int eta_rule : {0, 1, 2})
    for (int proj_rule : {0, 1, 2})
      for (int batch_size : {1, 3}) {
        TrainingParams p;
        p.lambda = 0.05;
        p.num_iters = 30;
        p.batch_size = batch_size;
        p.eta_rule = eta_rule;
        p.eta_const = eta_rule == 1 ? 0.8 : 0.3;
        p.proj_rule = proj_rule;
        p.proj_const = 0.7;
        grid.push_back(p);
      }
  TrainingParams p;
  p.num_iters = 25;
  p.lambda = 1.0;
  p.batch_size = 3;
  p.eta_rule = 0;
  p.proj_rule = 0;
  grid.push_back(p);
  p.lambda = 0.01;
  p.eta_rule = -1;
  p.eta_const = 0.1;
  p.proj_rule = 1;
  p.proj_const = 2;
  grid.push_back(p);
  p.batch_size = 0;
  grid.push_back(p);
  p.batch_size = -2;
  p.eta_rule = 1;
  grid.push_back(p);
  return grid;
}

std::string describe(const TrainingParams& p) {
  std::ostringstream out;
  out << "lambda " << p.lambda << " T " << p.num_iters << " k " << p.batch_size
      << " eta " << p.eta_rule << "/" << p.eta_const << " proj " << p.proj_rule
      << "/" << p.proj_const;
  return out.str();
}

size_t draws_of(const TrainingParams& p) {
  return p.num_iters > 0 && p.batch_size > 0
             ? static_cast<size_t>(p.num_iters) * p.batch_size
             : 0;
}

class TrainerTest : public testing::Test {
 protected:
  // The test set reaches past the training dimension: those features meet
  // zero coordinates.
  ExampleSet train = make_examples(40, kDimension, 1);
  ExampleSet test = make_examples(25, kDimension + 3, 2);
  RandomSequence record{4000};
  TempDir dir;
};

TEST_F(TrainerTest, LastIterateMatchesTheReferenceBitForBit) {
  const std::string model = dir.file("last.model");
  for (const TrainingParams& p : parameter_grid()) {
    SCOPED_TRACE(describe(p));
    reset_rand();
    const Measures actual = library_last(train, kDimension, test, p, model);
    EXPECT_EQ(rand_calls_since_reset(record), draws_of(p));

    RandomSequence random = record;
    const ScaledVector w = train_last(train, kDimension, p, random);
    expect_bit_equal(actual, measure(w, train, test, p.lambda));
    EXPECT_EQ(read_file(model), w.model_text());
  }
}

TEST_F(TrainerTest, AverageMatchesTheReferenceBitForBit) {
  const std::string model = dir.file("average.model");
  for (const TrainingParams& p : parameter_grid()) {
    for (int num_avg : {1, 7, 45}) {
      SCOPED_TRACE(describe(p) + " num_avg " + std::to_string(num_avg));
      reset_rand();
      const Measures actual =
          library_average(train, kDimension, test, p, num_avg, model);
      // The same draws as the last-iterate trainer: only the returned
      // vector differs.
      EXPECT_EQ(rand_calls_since_reset(record), draws_of(p));

      RandomSequence random = record;
      const ScaledVector a =
          train_average(train, kDimension, p, num_avg, random);
      expect_bit_equal(actual, measure(a, train, test, p.lambda));
      EXPECT_EQ(read_file(model), a.model_text());
    }
  }
}

// Batches of kParallelDraws draws or more have their margins scored on
// several threads before the step reads them in draw order: the same bits
// as the re-derivation, which scores each draw where it uses it.
TEST_F(TrainerTest, LargeBatchesMatchTheReference) {
  const RandomSequence large_record{3 * 4100};
  for (int eta_rule : {0, 1}) {
    TrainingParams p;
    p.lambda = 0.05;
    p.num_iters = 3;
    p.batch_size = 4100;
    p.eta_rule = eta_rule;
    p.eta_const = 0.8;
    p.proj_rule = 0;
    SCOPED_TRACE(describe(p));
    ASSERT_GE(static_cast<size_t>(p.batch_size), kParallelDraws);
    reset_rand();
    const Measures actual = library_last(train, kDimension, test, p);
    RandomSequence random = large_record;
    expect_bit_equal(actual, measure(train_last(train, kDimension, p, random),
                                     train, test, p.lambda));
  }
}

// Trainings in a row continue one generator sequence: each equals the
// re-derivation fed from where the previous one stopped.
TEST_F(TrainerTest, ConsecutiveCallsShareTheGenerator) {
  TrainingParams p;
  p.lambda = 0.05;
  p.num_iters = 20;
  p.batch_size = 3;
  TrainingParams q = p;
  q.eta_rule = 1;
  q.eta_const = 0.5;
  q.proj_rule = 1;
  q.proj_const = 1;

  reset_rand();
  const Measures first = library_last(train, kDimension, test, p);
  const Measures second = library_last(train, kDimension, test, p);
  const Measures averaged = library_average(train, kDimension, test, q, 5);
  const Measures validated = library_validated(train, kDimension, test, q, 4);
  const Measures last = library_last(train, kDimension, test, p);

  RandomSequence random = record;
  expect_bit_equal(first, measure(train_last(train, kDimension, p, random),
                                  train, test, p.lambda));
  expect_bit_equal(second, measure(train_last(train, kDimension, p, random),
                                   train, test, p.lambda));
  expect_bit_equal(
      averaged, measure(train_average(train, kDimension, q, 5, random), train,
                        test, q.lambda));
  const ValidationPlan plan = draw_plan(
      q.num_iters, 4, static_cast<uint32_t>(train.labels.size()), random);
  expect_bit_equal(
      validated,
      measure(train_validated(train, kDimension, q, plan, random).best, train,
              test, q.lambda));
  expect_bit_equal(last, measure(train_last(train, kDimension, p, random),
                                 train, test, p.lambda));
  // The same arguments gave another result: the second call did not start
  // the sequence over.
  EXPECT_FALSE(bit_equal(first, second));
}

// No iteration, no draw: the zero vector is measured and written.
TEST_F(TrainerTest, NoIterationsGiveTheZeroVector) {
  const std::string model = dir.file("zero.model");
  for (int num_iters : {0, -3}) {
    TrainingParams p;
    p.num_iters = num_iters;
    p.batch_size = 2;
    for (int trainer = 0; trainer < 3; ++trainer) {
      SCOPED_TRACE(testing::Message()
                   << "T " << num_iters << " trainer " << trainer);
      reset_rand();
      const Measures m =
          trainer == 0 ? library_last(train, kDimension, test, p, model)
          : trainer == 1
              ? library_average(train, kDimension, test, p, 3, model)
              : library_validated(train, kDimension, test, p, 2, model);
      // The validating trainer still draws its sample and five checkpoints.
      EXPECT_EQ(rand_calls_since_reset(record), trainer == 2 ? 7u : 0u);
      EXPECT_EQ(m.norm_value, 0);
      EXPECT_DOUBLE_EQ(m.loss_value, 1);
      EXPECT_DOUBLE_EQ(m.zero_one_value, 1);
      EXPECT_DOUBLE_EQ(m.obj_value, 1);
      EXPECT_EQ(m.test_loss, 1);
      EXPECT_EQ(m.test_zero_one, 1);
      EXPECT_EQ(read_file(model), "\n");
    }
  }
}

// One example x = (1), y = 1, eta 0.5, lambda 1: every step halves w and
// adds 0.5 while the margin is below 1, so the iterates are exactly
// 0.5, 0.75, 0.875, 0.9375.
class AveragingWindowTest : public testing::Test {
 protected:
  AveragingWindowTest() {
    one.examples.push_back(example({{0, 1}}));
    one.labels.push_back(1);
    p.lambda = 1;
    p.batch_size = 1;
    p.eta_rule = 2;
    p.eta_const = 0.5;
    p.proj_rule = 2;
  }
  ExampleSet one;
  TrainingParams p;
  const std::vector<double> iterates = {0.5, 0.75, 0.875, 0.9375};
};

TEST_F(AveragingWindowTest, IteratesOfTheHandComputedRun) {
  for (int num_iters = 1; num_iters <= 4; ++num_iters) {
    p.num_iters = num_iters;
    const double w = iterates[num_iters - 1];
    const Measures m = library_last(one, 1, one, p);
    EXPECT_EQ(m.norm_value, w * w);
    EXPECT_EQ(m.loss_value, 1 - w);
  }
}

TEST_F(AveragingWindowTest, AveragesTheLastIterates) {
  struct Case {
    int num_iters;
    int num_avg;
    std::vector<int> averaged;  // 1-based iterations
    double divisor;
  };
  const Case cases[] = {
      {3, 2, {2, 3}, 2},  // not the first iterate
      {4, 2, {3, 4}, 2},
      {3, 1, {3}, 1},  // the last iterate itself
      {3, 3, {1, 2, 3}, 3},
      {3, 5, {1, 2, 3}, 3},        // more than there are: all, over T
      {3, INT_MAX, {1, 2, 3}, 3},  // t - 2 + num_avg must not wrap
      {3, 0, {}, 1},               // nothing averaged: the zero vector
      {3, -4, {}, 1},
      {3, INT_MIN, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "T " << c.num_iters << " num_avg " << c.num_avg);
    p.num_iters = c.num_iters;
    double a = 0;
    for (int k : c.averaged) a = a + iterates[k - 1] * (1 / c.divisor);
    const Measures m = library_average(one, 1, one, p, c.num_avg);
    EXPECT_EQ(m.norm_value, a * a);
    EXPECT_EQ(m.loss_value, 1 - a);
    EXPECT_EQ(m.obj_value, (a * a) * 0.5 + (1 - a));
  }
}

// A set without examples can be measured but not drawn from.
TEST_F(TrainerTest, EmptyTrainingSetWithoutDraws) {
  const ExampleSet empty;
  TrainingParams p;
  p.num_iters = 4;
  p.batch_size = 0;
  for (int trainer = 0; trainer < 2; ++trainer) {
    const Measures m = trainer == 0
                           ? library_last(empty, kDimension, test, p)
                           : library_average(empty, kDimension, test, p, 2);
    EXPECT_EQ(m.norm_value, 0);
    EXPECT_EQ(m.loss_value, 0);
    EXPECT_EQ(m.zero_one_value, 0);
    EXPECT_EQ(m.obj_value, 0);
    EXPECT_EQ(m.test_loss, 1);
    EXPECT_EQ(m.test_zero_one, 1);
  }
}

using TrainerDeathTest = TrainerTest;

TEST_F(TrainerDeathTest, DrawingFromAnEmptyTrainingSetEndsTheRun) {
  const ExampleSet empty;
  TrainingParams p;
  p.num_iters = 3;
  p.batch_size = 1;
  const char* message =
      "^Cannot train: the training set holds no example to draw\n$";
  EXPECT_EXIT(library_last(empty, kDimension, test, p),
              testing::ExitedWithCode(1), message);
  EXPECT_EXIT(library_average(empty, kDimension, test, p, 2),
              testing::ExitedWithCode(1), message);
}

TEST_F(TrainerDeathTest, UnwritableModelFileEndsTheRun) {
  TrainingParams p;
  const std::string model = dir.file("missing/dir/w.model");
  EXPECT_EXIT(library_last(train, kDimension, test, p, model),
              testing::ExitedWithCode(1), "^error w/ " + model + "\n$");
  EXPECT_EXIT(library_average(train, kDimension, test, p, 3, model),
              testing::ExitedWithCode(1), "^error w/ " + model + "\n$");
}

// The written model, read back by the objective evaluator's loader, scores
// what the trainer reported, up to the 6 digits the file keeps.
TEST_F(TrainerTest, WrittenModelReloadsToTheReportedObjective) {
  const std::string model = dir.file("reload.model");
  for (const TrainingParams& p : parameter_grid()) {
    for (int trainer = 0; trainer < 3; ++trainer) {
      SCOPED_TRACE(describe(p) + " trainer " + std::to_string(trainer));
      const Measures m =
          trainer == 0 ? library_last(train, kDimension, test, p, model)
          : trainer == 1
              ? library_average(train, kDimension, test, p, 7, model)
              : library_validated(train, kDimension, test, p, 9, model);
      const double reloaded = model_objective(
          load_model(model), InMemoryExamples(train.examples, train.labels),
          p.lambda);
      EXPECT_NEAR(reloaded, m.obj_value, 5e-6 * std::fabs(m.obj_value));
    }
  }
}

// The three trainers on a real data set, if it is present: the same bits as
// the re-derivation over thousands of draws, and a model that reloads to the
// reported objective.
TEST(TrainersOnRealData, MatchTheReference) {
  const std::string folder = real_data_dir();
  if (folder.empty() || !file_exists(folder + "/a8a") ||
      !file_exists(folder + "/a9a.t"))
    GTEST_SKIP() << "no real data sets beside the project";
  ExampleSet train;
  ExampleSet test;
  uint32_t dimension = 0;
  uint32_t test_dimension = 0;
  long read_seconds = 0;
  ReadData(folder + "/a8a", train.examples, train.labels, dimension,
           read_seconds);
  ReadData(folder + "/a9a.t", test.examples, test.labels, test_dimension,
           read_seconds);
  const RandomSequence record(40000);
  TempDir dir;
  const std::string model = dir.file("a8a.model");

  TrainingParams inverse_step;
  inverse_step.lambda = 1e-4;
  inverse_step.num_iters = 3000;
  inverse_step.batch_size = 1;
  inverse_step.proj_rule = 0;
  TrainingParams decaying = inverse_step;
  decaying.num_iters = 1000;
  decaying.batch_size = 8;
  decaying.eta_rule = 1;
  decaying.eta_const = 0.5;
  decaying.proj_rule = 2;
  for (const TrainingParams& p : {inverse_step, decaying}) {
    SCOPED_TRACE(describe(p));
    reset_rand();
    const Measures last = library_last(train, dimension, test, p, model);
    RandomSequence random = record;
    expect_bit_equal(last, measure(train_last(train, dimension, p, random),
                                   train, test, p.lambda));
    EXPECT_NEAR(model_objective(load_model(model),
                                InMemoryExamples(train.examples, train.labels),
                                p.lambda),
                last.obj_value, 5e-6 * last.obj_value);

    reset_rand();
    const Measures average = library_average(train, dimension, test, p, 100);
    random = record;
    expect_bit_equal(
        average, measure(train_average(train, dimension, p, 100, random), train,
                         test, p.lambda));

    reset_rand();
    const Measures validated =
        library_validated(train, dimension, test, p, 500);
    random = record;
    const ValidationPlan plan = draw_plan(
        p.num_iters, 500, static_cast<uint32_t>(train.labels.size()), random);
    expect_bit_equal(
        validated,
        measure(train_validated(train, dimension, p, plan, random).best, train,
                test, p.lambda));
  }
}

}  // namespace

namespace {

// A draw is rand() % n and rand() stops at RAND_MAX: a set beyond it could
// not be drawn whole, and a count of 2^32 must not pass for an empty set.
// The check is on the count, so no such set needs to exist.
TEST(CheckTrainable, RefusesSetsTheDrawsCannotCover) {
  const TrainParams p = contract_params(0.1, 10, 1, 0, 1, 0, 1);
  const uint64_t drawable = static_cast<uint64_t>(RAND_MAX) + 1;
  EXPECT_NO_THROW(check_trainable(1, p));
  EXPECT_NO_THROW(check_trainable(drawable, p));
  struct Case {
    uint64_t n;
    std::string message;
  };
  const Case cases[] = {
      {0, "Cannot train: the training set holds no example to draw"},
      {drawable + 1, "Cannot train: the training set holds " +
                         std::to_string(drawable + 1) +
                         " examples, but draws reach only the first " +
                         std::to_string(drawable)},
      {uint64_t(1) << 32,
       "Cannot train: the training set holds 4294967296 "
       "examples, but draws reach only the first " +
           std::to_string(drawable)},
  };
  for (const Case& c : cases) {
    try {
      check_trainable(c.n, p);
      ADD_FAILURE() << c.n << " examples passed";
    } catch (const BrisvelError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // No draw, no limit.
  EXPECT_NO_THROW(check_trainable(uint64_t(1) << 40,
                                  contract_params(0.1, 0, 1, 0, 1, 0, 1)));
}

}  // namespace

namespace {

// The core's training with the step offset: the 1/((t + T0) lambda) rule
// of the re-derivation, to the last bit; an offset of 0 is the plain rule.
TEST_F(TrainerTest, StepOffsetMatchesTheReference) {
  for (double offset : {0.0, 0.5, 1000.0, 12345.678}) {
    for (int batch_size : {1, 3}) {
      TrainingParams p;
      p.lambda = 0.05;
      p.num_iters = 60;
      p.batch_size = batch_size;
      p.proj_rule = 0;
      p.eta_offset = offset;
      SCOPED_TRACE(std::to_string(offset) + " k " + std::to_string(batch_size));
      TrainParams params =
          contract_params(p.lambda, p.num_iters, p.batch_size, p.eta_rule,
                          p.eta_const, p.proj_rule, p.proj_const);
      params.eta_offset = offset;
      InMemorySource source(train.examples, train.labels);
      const InMemoryScoringSet train_set(train.examples, train.labels);
      const InMemoryScoringSet test_set(test.examples, test.labels);
      CRandGenerator generator;
      reset_rand();
      const TrainResults r =
          run_training(source, train_set, test_set, kDimension, params,
                       generator, nullptr, nullptr);
      RandomSequence random = record;
      const ScaledVector w = train_last(train, kDimension, p, random);
      const Measures expected = measure(w, train, test, p.lambda);
      EXPECT_EQ(r.obj_value, expected.obj_value);
      EXPECT_EQ(r.norm_value, expected.norm_value);
      EXPECT_EQ(r.test_loss, expected.test_loss);
    }
  }
}

// auto takes T0 = R^2 / (2 lambda), R^2 the examples' mean squared norm,
// and trains as that offset would.
TEST_F(TrainerTest, AutomaticStepOffsetFromTheData) {
  EXPECT_DOUBLE_EQ(auto_eta_offset(1e-4, 1.0), 5000.0);
  EXPECT_DOUBLE_EQ(auto_eta_offset(1e-4, 14.0), 70000.0);
  const InMemoryScoringSet train_set(train.examples, train.labels);
  double norms = 0;
  for (const simple_sparse_vector& x : train.examples) norms += x.snorm();
  EXPECT_DOUBLE_EQ(train_set.mean_squared_norm(),
                   norms / static_cast<double>(train.examples.size()));

  TrainParams chosen = contract_params(0.05, 40, 2, 0, 1, 0, 1);
  chosen.eta_offset_auto = true;
  TrainParams given = chosen;
  given.eta_offset_auto = false;
  given.eta_offset = auto_eta_offset(0.05, train_set.mean_squared_norm());
  InMemorySource source(train.examples, train.labels);
  CRandGenerator generator;
  reset_rand();
  const TrainResults a = run_training(source, train_set, train_set, kDimension,
                                      chosen, generator, nullptr, nullptr);
  reset_rand();
  const TrainResults b = run_training(source, train_set, train_set, kDimension,
                                      given, generator, nullptr, nullptr);
  EXPECT_EQ(a.obj_value, b.obj_value);
  EXPECT_EQ(a.norm_value, b.norm_value);
}

}  // namespace
