// One sub-gradient step, checked on cases small enough to compute by hand.
// All values are dyadic, so the expected numbers are exact.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "support/training_reference.h"
#include "training/brisvel_optimize.h"

using namespace brisvel;

namespace {

using training_reference::example;
using training_reference::ExampleSet;
using training_reference::rand_calls_since_reset;
using training_reference::RandomSequence;
using training_reference::reset_rand;

double coordinate(const WeightVector& w, uint32_t i) {
  return w.multiplier * w.values[i];
}

ExampleSet one_example(const simple_sparse_vector& x, int label) {
  ExampleSet set;
  set.examples.push_back(x);
  set.labels.push_back(label);
  return set;
}

// Four examples on disjoint coordinates, so each coordinate after a step
// tells which draws were recorded.
ExampleSet disjoint_examples() {
  ExampleSet set;
  set.examples = {example({{0, 1}}), example({{1, 2}}),
                  example({{2, 0.5}, {3, 4}}), example({{4, -1.5}})};
  set.labels = {1, -1, 1, -1};
  return set;
}

void step(WeightVector& w, const ExampleSet& set, int t, double lambda,
          int batch_size, int eta_rule, double eta_const, int proj_rule,
          double proj_const, bool allow_fold = true) {
  sgd_iteration(w, set.examples, set.labels, t, lambda, batch_size, eta_rule,
                eta_const, proj_rule, proj_const, allow_fold);
}

// From zero every margin is 0, so every draw is recorded; under eta_rule 0
// at t = 2 the shrink is 1 - 1/2 and each draw adds y / (2 lambda k) x.
TEST(SgdIteration, FirstIterationFromZeroRecordsEveryDraw) {
  const ExampleSet set = disjoint_examples();
  const RandomSequence record(16);
  for (double lambda : {0.5, 2.0}) {
    for (int batch_size : {1, 4}) {
      SCOPED_TRACE(testing::Message()
                   << "lambda " << lambda << " k " << batch_size);
      reset_rand();
      WeightVector w(5);
      step(w, set, 2, lambda, batch_size, 0, 0, 2, 0);
      EXPECT_EQ(rand_calls_since_reset(record),
                static_cast<size_t>(batch_size));

      std::vector<double> expected(5, 0.0);
      for (int i = 0; i < batch_size; ++i) {
        const uint32_t r = static_cast<uint32_t>(record.values[i]) % 4;
        for (const IndexValuePair& pair : set.examples[r].pairs)
          expected[pair.index] +=
              set.labels[r] / (2 * lambda * batch_size) * pair.value;
      }
      double expected_norm = 0;
      for (double e : expected) expected_norm += e * e;

      EXPECT_EQ(w.multiplier, 0.5);
      for (uint32_t j = 0; j < 5; ++j) EXPECT_EQ(coordinate(w, j), expected[j]);
      EXPECT_EQ(w.squared_norm, expected_norm);
    }
  }
}

// Start from w = (1), shrink by 1/2 (eta 0.5, lambda 1) and add the single
// example when its margin y <w, x> is below 1.
TEST(SgdIteration, RecordsADrawOnlyWhenTheMarginIsBelowOne) {
  struct Case {
    double value;
    int label;
    bool recorded;
  };
  const Case cases[] = {
      {1, 1, false},   {0.999, 1, true}, {-1, -1, false}, {-0.999, -1, true},
      {1.5, 1, false}, {0.5, 1, true},   {-2, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "x " << c.value << " y " << c.label);
    const ExampleSet set = one_example(example({{0, c.value}}), c.label);
    WeightVector w(1);
    w.values[0] = 1;
    w.squared_norm = 1;
    step(w, set, 2, 1.0, 1, 2, 0.5, 2, 0);
    const double weight = c.label * 0.5;
    const double expected =
        c.recorded ? 0.5 * (1 + (c.value * weight) / 0.5) : 0.5;
    EXPECT_EQ(coordinate(w, 0), expected);
  }
}

TEST(SgdIteration, AnUndefinedMarginIsNotRecorded) {
  // Coordinate 1 of the example meets a zero of w; it would change only if
  // the draw were recorded.
  const ExampleSet set = one_example(example({{0, 1}, {1, 1}}), 1);
  WeightVector w(2);
  w.values[0] = std::numeric_limits<double>::quiet_NaN();
  step(w, set, 2, 1.0, 1, 2, 0.5, 2, 0);
  EXPECT_EQ(w.values[1], 0);
}

// Margins are measured against the vector of the start of the step, and a
// draw repeated in one batch is added once per draw with the full weight.
TEST(SgdIteration, RepeatedDrawsAreAddedEachTimeAgainstTheSameMargins) {
  const ExampleSet set = one_example(example({{0, 1}}), 1);
  WeightVector w(1);
  reset_rand();
  const RandomSequence record(8);
  // eta 2, lambda 1/4: shrink 1/2, weight 2/4 per draw. Were the margins
  // updated within the batch, the third draw would see a margin of 1.
  step(w, set, 2, 0.25, 4, 2, 2.0, 2, 0);
  EXPECT_EQ(coordinate(w, 0), 2.0);
  EXPECT_EQ(w.squared_norm, 4.0);
  EXPECT_EQ(rand_calls_since_reset(record), 4u);
}

// eta * lambda = 1 makes the shrink factor exactly 0: the values are
// cleared, the multiplier goes back to 1 and the updates start from zero.
TEST(SgdIteration, ShrinkFactorZeroClearsTheVector) {
  const ExampleSet set = one_example(example({{1, 0.5}}), 1);
  for (int batch_size : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "k " << batch_size);
    WeightVector w(2);
    w.values[0] = 3;
    w.values[1] = -1;
    w.multiplier = 2;
    w.squared_norm = 40;
    step(w, set, 2, 0.25, batch_size, 2, 4.0, 2, 0);
    EXPECT_EQ(w.multiplier, 1);
    EXPECT_EQ(w.values[0], 0);
    // The draw saw the margin 0.5 * -2 = -1 and was recorded with weight 4.
    EXPECT_EQ(w.values[1], batch_size == 1 ? 2.0 : 0.0);
    EXPECT_EQ(w.squared_norm, batch_size == 1 ? 4.0 : 0.0);
  }
}

// With no draws and eta_const 0 the shrink factor is 1, so the projection
// sees the cached squared norm exactly as set here.
TEST(SgdIteration, ProjectsOnlyAboveTheBound) {
  struct Case {
    int proj_rule;
    double lambda;
    double proj_const;
    double squared_norm;
    bool projected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {0, 0.25, 0, 4, false},     {0, 0.25, 0, std::nextafter(4.0, 5.0), true},
      {0, 0.25, 0, 6.25, true},   {0, 0.1, 0, 1 / 0.1, false},
      {0, 0.1, 0, 11, true},      {0, 0.25, 0, nan, false},
      {1, 1, 1.5, 2.25, false},   {1, 1, 1.5, std::nextafter(2.25, 3.0), true},
      {1, 1, 1.5, 4, true},       {1, 1, 1.5, nan, false},
      {2, 0.25, 0.1, 1e6, false}, {-1, 0.25, 0.1, 1e6, false},
      {7, 0.25, 0.1, 1e6, false},
  };
  const ExampleSet set = one_example(example({{0, 1}}), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "rule " << c.proj_rule << " norm " << c.squared_norm);
    WeightVector w(1);
    w.values[0] = 2;
    w.squared_norm = c.squared_norm;
    step(w, set, 2, c.lambda, 0, 2, 0.0, c.proj_rule, c.proj_const);
    if (!c.projected) {
      EXPECT_EQ(w.multiplier, 1);
      if (!std::isnan(c.squared_norm)) {
        EXPECT_EQ(w.squared_norm, c.squared_norm);
      }
      continue;
    }
    const double factor = c.proj_rule == 0
                              ? std::sqrt(1 / (c.squared_norm * c.lambda))
                              : c.proj_const / std::sqrt(c.squared_norm);
    EXPECT_EQ(w.multiplier, factor);
    EXPECT_EQ(w.squared_norm, (factor * factor) * c.squared_norm);
    const double bound =
        c.proj_rule == 0 ? 1 / c.lambda : c.proj_const * c.proj_const;
    EXPECT_NEAR(w.squared_norm, bound, 1e-12 * bound);
  }
}

// The step size of each rule, seen through the shrink factor 1 - eta lambda
// on w = 0.5 * (4), and whether the multiplier was folded first.
TEST(SgdIteration, StepSizeRulesAndTheFold) {
  struct Case {
    int eta_rule;
    int t;
    bool allow_fold;
    double values0;
    double multiplier;
  };
  // lambda 1, eta_const 0.5.
  const Case cases[] = {
      {0, 4, true, 4, 0.5 * (1 - 1 / 4.0)},  // eta = 1 / (t lambda)
      {1, 4, true, 2, 0.75},                 // eta = 0.5 / 2, folded first
      {1, 4, false, 4, 0.5 * 0.75},          // the same eta, not folded
      {2, 4, true, 4, 0.25},                 // eta = eta_const, never folded
      {2, 9, true, 4, 0.25},
      {-1, 16, true, 4, 0.25},
  };
  const ExampleSet set = one_example(example({{0, 1}}), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "eta_rule " << c.eta_rule << " t " << c.t
                                    << " fold " << c.allow_fold);
    WeightVector w(1);
    w.values[0] = 4;
    w.multiplier = 0.5;
    w.squared_norm = 4;
    step(w, set, c.t, 1.0, 0, c.eta_rule, 0.5, 2, 0, c.allow_fold);
    EXPECT_EQ(w.values[0], c.values0);
    EXPECT_EQ(w.multiplier, c.multiplier);
  }
}

// Without draws the generator is left alone: the next rand() value is the
// first of the default sequence. The shrink still happens.
TEST(SgdIteration, NoDrawsForANonPositiveBatchSize) {
  const RandomSequence record(4);
  const ExampleSet set = disjoint_examples();
  const ExampleSet empty;
  for (int batch_size : {0, -1, -100}) {
    for (const ExampleSet* data : {&set, &empty}) {
      SCOPED_TRACE(testing::Message()
                   << "k " << batch_size << " n " << data->labels.size());
      reset_rand();
      WeightVector w(5);
      w.values[1] = 2;
      w.squared_norm = 4;
      step(w, *data, 2, 0.5, batch_size, 0, 0, 2, 0);
      EXPECT_EQ(rand(), record.values[0]);
      EXPECT_EQ(w.multiplier, 0.5);
      EXPECT_EQ(w.squared_norm, 1.0);
    }
  }
}

// The last iteration of a run of INT_MAX iterations has the counter
// 2^31; it must still give a positive step size, not a wrapped negative one.
TEST(SgdIteration, TheCounterOfTheLastIterationOfTheLongestRunStaysPositive) {
  const ExampleSet set = disjoint_examples();
  const long long last_t = static_cast<long long>(INT_MAX) + 1;
  for (int eta_rule : {0, 1}) {
    SCOPED_TRACE(eta_rule);
    WeightVector w(5);
    w.add(set.examples[0], 1.0);
    sgd_iteration(w, set.examples, set.labels, last_t, 0.5, 0, eta_rule, 1, 2,
                  0, true);
    const double eta =
        eta_rule == 0 ? 1 / (2147483648.0 * 0.5) : 1 / std::sqrt(2147483648.0);
    EXPECT_EQ(coordinate(w, 0), 1 - eta * 0.5);
  }
}

TEST(SgdIterationDeathTest, DrawingFromAnEmptySetEndsTheRun) {
  const ExampleSet empty;
  WeightVector w(3);
  EXPECT_EXIT(step(w, empty, 2, 0.5, 1, 0, 0, 2, 0),
              ::testing::ExitedWithCode(1),
              "^Cannot train: the training set holds no example to draw\n$");
}

}  // namespace
