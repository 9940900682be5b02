// The validating trainer: which iterations are scored, which checkpoint is
// kept, how many values it takes from the generator, and its error exits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/training_reference.h"
#include "training/brisvel_optimize.h"

using namespace brisvel;

namespace {

using namespace training_reference;

// One run of the validating trainer.
class Scenario {
 public:
  const ExampleSet* train;
  uint32_t dimension;
  TrainingParams p;
  int num_valid;
};

std::string describe(const Scenario& s) {
  std::ostringstream out;
  out << "n " << s.train->labels.size() << " lambda " << s.p.lambda << " T "
      << s.p.num_iters << " k " << s.p.batch_size << " eta " << s.p.eta_rule
      << "/" << s.p.eta_const << " proj " << s.p.proj_rule << "/"
      << s.p.proj_const << " num_valid " << s.num_valid;
  return out.str();
}

std::string describe(const std::vector<int>& table) {
  std::ostringstream out;
  for (int entry : table) out << entry << " ";
  return out.str();
}

// The checkpoint table as the trainer must draw it after the sample: entry i
// in [i L, (i + 1) L - 1] from the generator's next four values, the fifth
// value discarded, the last entry the final iteration.
std::vector<int> expected_table(const RandomSequence& record, int num_iters,
                                int num_valid) {
  const int L = num_iters / 5;
  std::vector<int> table;
  for (int i = 0; i < 4; ++i)
    table.push_back(i * L + record.values[num_valid + i] % L);
  table.push_back(num_iters - 1);
  return table;
}

std::vector<int> every_iteration(int num_iters) {
  std::vector<int> table;
  for (int i = 0; i < num_iters; ++i) table.push_back(i);
  return table;
}

// Every other set of scored iterations one entry away from the table: one
// added, removed or moved.
std::vector<std::vector<int>> neighbour_tables(const std::vector<int>& table,
                                               int num_iters) {
  std::vector<std::vector<int>> tables;
  const std::set<int> in_table(table.begin(), table.end());
  for (int j = 0; j < num_iters; ++j) {
    if (in_table.count(j)) continue;
    std::vector<int> added = table;
    added.push_back(j);
    std::sort(added.begin(), added.end());
    tables.push_back(added);
  }
  for (size_t i = 0; i < table.size(); ++i) {
    std::vector<int> removed = table;
    removed.erase(removed.begin() + i);
    tables.push_back(removed);
    for (int j = 0; j < num_iters; ++j) {
      if (in_table.count(j)) continue;
      std::vector<int> moved = removed;
      moved.push_back(j);
      std::sort(moved.begin(), moved.end());
      tables.push_back(moved);
    }
  }
  return tables;
}

class ValidateTest : public testing::Test {
 protected:
  ValidateTest() {
    one.examples.push_back(example({{0, 1}}));
    one.labels.push_back(1);
  }

  // The library's run from the generator's default state; checks that it
  // took the sample, five table values and the mini-batch draws, no more.
  Measures run_library(const Scenario& s) {
    reset_rand();
    const Measures m =
        library_validated(*s.train, s.dimension, test, s.p, s.num_valid);
    const size_t draws = s.p.num_iters > 0 && s.p.batch_size > 0
                             ? static_cast<size_t>(s.p.num_iters) *
                                   static_cast<size_t>(s.p.batch_size)
                             : 0;
    EXPECT_EQ(rand_calls_since_reset(record), s.num_valid + 5 + draws);
    return m;
  }

  // The re-derivation with a given set of scored iterations.
  Measures run_reference(const Scenario& s, const std::vector<int>& checkpoints,
                         bool ties_to_later = true, bool fold_always = false) {
    RandomSequence random = record;
    ValidationPlan plan =
        draw_plan(s.p.num_iters, s.num_valid,
                  static_cast<uint32_t>(s.train->labels.size()), random);
    plan.checkpoints = checkpoints;
    plan.ties_to_later = ties_to_later;
    plan.fold_always = fold_always;
    const ValidationRun run =
        train_validated(*s.train, s.dimension, s.p, plan, random);
    return measure(run.best, *s.train, test, s.p.lambda);
  }

  // Runs on which the best-scored iteration moves across the whole run: one
  // example under 1/(t lambda) steps dips to w = 1 near t = 1/lambda,
  // constant steps overshoot and swing back, and a small noisy set wanders.
  std::vector<Scenario> scenario_pool(int num_iters, int num_valid) {
    std::vector<Scenario> pool;
    for (double K = 1.25; K <= 18; K += 0.25) {
      Scenario s{&one, 1, TrainingParams(), num_valid};
      s.p.lambda = 1 / K;
      s.p.num_iters = num_iters;
      pool.push_back(s);
    }
    for (double c : {0.3, 0.6, 0.9, 1.0, 1.2, 1.7})
      for (double lambda : {0.1, 0.3, 0.5, 1.0, 1.5}) {
        Scenario s{&one, 1, TrainingParams(), num_valid};
        s.p.lambda = lambda;
        s.p.num_iters = num_iters;
        s.p.eta_rule = 2;
        s.p.eta_const = c;
        pool.push_back(s);
      }
    for (int eta_rule : {0, 1, 2})
      for (double lambda : {0.05, 0.2, 0.8})
        for (int batch_size : {1, 2}) {
          Scenario s{&data, 5, TrainingParams(), num_valid};
          s.p.lambda = lambda;
          s.p.num_iters = num_iters;
          s.p.batch_size = batch_size;
          s.p.eta_rule = eta_rule;
          s.p.eta_const = eta_rule == 1 ? 1.5 : 0.7;
          pool.push_back(s);
        }
    return pool;
  }

  // The trainer scores exactly the iterations of the table: its results
  // equal the re-derivation with that table on every run of the pool, and
  // every table one entry away gives another result on at least one run.
  void expect_scored_iterations(const std::vector<int>& table, int num_iters,
                                int num_valid) {
    SCOPED_TRACE("table " + describe(table));
    const std::vector<std::vector<int>> neighbours =
        neighbour_tables(table, num_iters);
    std::vector<bool> told_apart(neighbours.size(), false);
    for (const Scenario& s : scenario_pool(num_iters, num_valid)) {
      SCOPED_TRACE(describe(s));
      const Measures actual = run_library(s);
      expect_bit_equal(actual, run_reference(s, table));
      for (size_t i = 0; i < neighbours.size(); ++i)
        if (!told_apart[i])
          told_apart[i] = !bit_equal(actual, run_reference(s, neighbours[i]));
    }
    for (size_t i = 0; i < neighbours.size(); ++i)
      EXPECT_TRUE(told_apart[i])
          << "no run tells the table from " << describe(neighbours[i]);
  }

  ExampleSet one;
  ExampleSet data = make_examples(12, 5, 7);
  ExampleSet test = make_examples(9, 6, 8);
  RandomSequence record{2000};
};

// L = 1: every iteration is a checkpoint, and the four draws mod 1 and the
// fifth are still taken.
TEST_F(ValidateTest, CheckpointTableForFiveIterations) {
  for (int num_valid : {1, 3}) {
    const std::vector<int> table = expected_table(record, 5, num_valid);
    EXPECT_EQ(table, every_iteration(5));
    expect_scored_iterations(table, 5, num_valid);
  }
}

// L = 2: one entry in each of {0, 1}, {2, 3}, {4, 5}, {6, 7}; 8 to 10 are
// never scored, and the last entry is 11.
TEST_F(ValidateTest, CheckpointTableForTwelveIterations) {
  for (int num_valid : {3, 4}) {
    const std::vector<int> table = expected_table(record, 12, num_valid);
    for (int i = 0; i < 4; ++i) {
      EXPECT_GE(table[i], 2 * i);
      EXPECT_LE(table[i], 2 * i + 1);
    }
    EXPECT_EQ(table[4], 11);
    expect_scored_iterations(table, 12, num_valid);
  }
}

// L = 2 again: the first four entries lie in 0 ... 7 and the last is 13, so
// the iterations 8 to 12 are never scored.
TEST_F(ValidateTest, CheckpointTableForFourteenIterations) {
  for (int num_valid : {3, 4}) {
    const std::vector<int> table = expected_table(record, 14, num_valid);
    for (int i = 0; i < 4; ++i) EXPECT_LT(table[i], 8);
    EXPECT_EQ(table[4], 13);
    expect_scored_iterations(table, 14, num_valid);
  }
}

// Below five iterations there is no period: the five values are still
// drawn (and the mini-batches start after them), and every iteration is
// scored.
TEST_F(ValidateTest, FewerThanFiveIterationsScoreEveryIteration) {
  for (int num_iters = 1; num_iters <= 4; ++num_iters)
    expect_scored_iterations(every_iteration(num_iters), num_iters, 2);
}

// With lambda 0 the score is the sample's mean hinge loss alone. The one
// sampled example (index 1 in the default sequence) is fitted after four
// draws; from then on every checkpoint scores 0 while the slow example 0
// keeps moving its own coordinate. The later of two equal checkpoints is
// kept.
TEST_F(ValidateTest, ATieGoesToTheLaterCheckpoint) {
  ExampleSet two;
  two.examples = {example({{0, 0.25}}), example({{1, 1}})};
  two.labels = {1, 1};
  Scenario s{&two, 2, TrainingParams(), 1};
  s.p.lambda = 0;
  s.p.num_iters = 20;
  s.p.eta_rule = 2;
  s.p.eta_const = 0.25;
  const std::vector<int> table = expected_table(record, 20, 1);
  const Measures actual = run_library(s);
  expect_bit_equal(actual, run_reference(s, table));
  EXPECT_FALSE(bit_equal(actual, run_reference(s, table, false)))
      << "the run has no tie that the rule decides";
}

// Without a sample the score is 0/0: no checkpoint passes and the zero
// vector is returned.
TEST_F(ValidateTest, EmptySampleReturnsTheZeroVector) {
  Scenario s{&data, 5, TrainingParams(), 0};
  s.p.num_iters = 12;
  s.p.batch_size = 2;
  const Measures m = run_library(s);
  EXPECT_EQ(m.norm_value, 0);
  EXPECT_DOUBLE_EQ(m.loss_value, 1);
  EXPECT_DOUBLE_EQ(m.zero_one_value, 1);
  EXPECT_DOUBLE_EQ(m.obj_value, 1);
  EXPECT_EQ(m.test_loss, 1);
  EXPECT_EQ(m.test_zero_one, 1);
}

// A negative step drives w below 0, where every score exceeds the zero
// vector's 1.
TEST_F(ValidateTest, CheckpointsScoringAboveOneKeepTheZeroVector) {
  Scenario s{&one, 1, TrainingParams(), 2};
  s.p.lambda = 1;
  s.p.num_iters = 10;
  s.p.eta_rule = 2;
  s.p.eta_const = -0.5;
  const Measures m = run_library(s);
  EXPECT_EQ(m.norm_value, 0);
  EXPECT_EQ(m.loss_value, 1);
  EXPECT_EQ(m.obj_value, 1);
}

// Under eta_rule 1 this trainer folds only when it may project; with
// proj_rule 2 the multiplier keeps every shrink factor, which rounds
// differently from folding.
TEST_F(ValidateTest, NoFoldWithoutProjection) {
  Scenario s{&data, 5, TrainingParams(), 4};
  s.p.lambda = 0.3;
  s.p.num_iters = 30;
  s.p.batch_size = 2;
  s.p.eta_rule = 1;
  s.p.eta_const = 1.5;
  const std::vector<int> table = expected_table(record, 30, 4);
  for (int proj_rule : {2, 0}) {
    SCOPED_TRACE(testing::Message() << "proj_rule " << proj_rule);
    s.p.proj_rule = proj_rule;
    expect_bit_equal(run_library(s), run_reference(s, table));
  }
  s.p.proj_rule = 2;
  EXPECT_FALSE(bit_equal(run_library(s), run_reference(s, table, true, true)))
      << "folding would not have shown";
}

// Every rule on a larger set, with the written model compared as text.
TEST_F(ValidateTest, MatchesTheReferenceBitForBit) {
  const ExampleSet train = make_examples(40, 12, 1);
  TempDir dir;
  const std::string model = dir.file("validated.model");
  for (int eta_rule : {0, 1, 2})
    for (int proj_rule : {0, 1, 2})
      for (int batch_size : {1, 3})
        for (int num_valid : {1, 6}) {
          Scenario s{&train, 12, TrainingParams(), num_valid};
          s.p.lambda = 0.05;
          s.p.num_iters = 30;
          s.p.batch_size = batch_size;
          s.p.eta_rule = eta_rule;
          s.p.eta_const = eta_rule == 1 ? 0.8 : 0.3;
          s.p.proj_rule = proj_rule;
          s.p.proj_const = 0.7;
          SCOPED_TRACE(describe(s));
          reset_rand();
          const Measures actual =
              library_validated(train, 12, test, s.p, num_valid, model);
          RandomSequence random = record;
          const ValidationPlan plan = draw_plan(30, num_valid, 40, random);
          EXPECT_EQ(plan.checkpoints, expected_table(record, 30, num_valid));
          const ValidationRun run =
              train_validated(train, 12, s.p, plan, random);
          expect_bit_equal(actual, measure(run.best, train, test, s.p.lambda));
          EXPECT_EQ(read_file(model), run.best.model_text());
        }
}

// No sample and no draws need no examples.
TEST_F(ValidateTest, EmptyTrainingSetWithoutDraws) {
  const ExampleSet empty;
  Scenario s{&empty, 3, TrainingParams(), 0};
  s.p.num_iters = 7;
  s.p.batch_size = 0;
  const Measures m = run_library(s);
  EXPECT_EQ(m.norm_value, 0);
  EXPECT_EQ(m.loss_value, 0);
  EXPECT_EQ(m.test_loss, 1);
}

using ValidateDeathTest = ValidateTest;

TEST_F(ValidateDeathTest, NegativeSampleSizeEndsTheRun) {
  TrainingParams p;
  EXPECT_EXIT(library_validated(data, 5, test, p, -1),
              testing::ExitedWithCode(1),
              "^Cannot train: the validation sample size -1 is negative\n$");
}

TEST_F(ValidateDeathTest, DrawingFromAnEmptyTrainingSetEndsTheRun) {
  const ExampleSet empty;
  const char* message =
      "^Cannot train: the training set holds no example to draw\n$";
  TrainingParams p;
  p.num_iters = 7;
  p.batch_size = 0;
  EXPECT_EXIT(library_validated(empty, 5, test, p, 2),
              testing::ExitedWithCode(1), message);
  p.batch_size = 1;
  EXPECT_EXIT(library_validated(empty, 5, test, p, 0),
              testing::ExitedWithCode(1), message);
}

}  // namespace
