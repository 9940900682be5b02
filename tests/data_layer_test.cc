// The sparse example, the scaled weight vector and their products.
#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>
#include <new>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "data/WeightVector.h"
#include "data/simple_sparse_vec_hash.h"
#include "data/system/threads.h"
#include "support/test_util.h"

using namespace brisvel;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

simple_sparse_vector example_of(const std::vector<IndexValuePair>& pairs) {
  simple_sparse_vector x;
  x.pairs = pairs;
  return x;
}

std::vector<double> stored_values(const WeightVector& w) {
  return std::vector<double>(w.values, w.values + w.dimension);
}

std::string printed(const WeightVector& w) {
  std::ostringstream os;
  w.print(os);
  return os.str();
}

std::string printed(const simple_sparse_vector& x) {
  std::ostringstream os;
  x.print(os);
  return os.str();
}

// A vector with the given stored values and multiplier (squared norm left 0).
void set_stored(WeightVector& w, const std::vector<double>& values,
                double multiplier) {
  for (size_t i = 0; i < values.size(); ++i) w.values[i] = values[i];
  w.multiplier = multiplier;
}

struct PairReadCase {
  const char* text;
  std::vector<IndexValuePair> expected;
};

// Reading ends at the first pair that cannot be extracted; what was read
// before it is kept, and text after the counted pairs is ignored.
TEST(SparseVectorTest, TextStreamConstructorReadsCountThenPairs) {
  const PairReadCase cases[] = {
      {"2 3 0.5 1 -2", {{3, 0.5}, {1, -2}}},
      {"2\t3\n0.5 \v 1\f-2 99 7", {{3, 0.5}, {1, -2}}},
      {"2 1 1 1 2", {{1, 1}, {1, 2}}},
      {"1 4 0", {{4, 0}}},
      {"0 3 0.5", {}},
      {"-1 3 0.5", {}},
      {"", {}},
      {"x 3 0.5", {}},
      {"3 3 0.5 4", {{3, 0.5}}},
      {"3 3 0.5 -4 1 5 1", {{3, 0.5}}},
      {"2 3 abc 5 1", {}},
      {"2 3 nan 5 1", {}},
      {"2 4294967296 1 5 1", {}},
  };
  for (const PairReadCase& c : cases) {
    std::istringstream is(c.text);
    const simple_sparse_vector x(is);
    EXPECT_EQ(exact_pairs(x), exact_pairs(example_of(c.expected)))
        << "text: " << c.text;
  }
}

TEST(SparseVectorTest, StringStreamConstructorReadsNPairsFromCurrentPosition) {
  struct Case {
    const char* text;
    int n;
    std::vector<IndexValuePair> expected;
  };
  // Each text starts with a label that is extracted first.
  const Case cases[] = {
      {"1 3 0.5 7 2", 2, {{3, 0.5}, {7, 2}}},
      {"1 3 0.5 7 2", 1, {{3, 0.5}}},
      {"1 3 0.5 7 2", 0, {}},
      {"1 3 0.5 7 2", -3, {}},
      {"1 3 0.5 7", 2, {{3, 0.5}}},
      {"-1 +3 1e-3 0 -0", 2, {{3, 1e-3}, {0, -0.0}}},
      {"1 3 .5 4 5.", 2, {{3, 0.5}, {4, 5}}},
  };
  for (const Case& c : cases) {
    std::istringstream is(c.text);
    int label = 0;
    is >> label;
    const simple_sparse_vector x(is, c.n);
    EXPECT_EQ(exact_pairs(x), exact_pairs(example_of(c.expected)))
        << "text: " << c.text << " n: " << c.n;
  }
}

TEST(SparseVectorTest, MaxIndexAndSnormOfEmptyAndUnsortedExamples) {
  const simple_sparse_vector empty;
  EXPECT_EQ(empty.max_index(), 0u);
  EXPECT_EQ(empty.snorm(), 0.0);

  const simple_sparse_vector x = example_of({{5, -2}, {9, 0.5}, {2, 0}});
  EXPECT_EQ(x.max_index(), 9u);
  EXPECT_EQ(x.snorm(), 4.25);

  // The comparison is unsigned: the largest 32-bit index is the maximum.
  EXPECT_EQ(example_of({{4294967295u, 1}, {3, 1}}).max_index(), 4294967295u);

  // Squares are summed in pair order from 0: the four small squares vanish
  // one by one next to 1, while summed first they would survive.
  const double tiny = std::ldexp(1.0, -27);
  EXPECT_EQ(
      example_of({{0, 1}, {1, tiny}, {2, tiny}, {3, tiny}, {4, tiny}}).snorm(),
      1.0);
}

TEST(SparseVectorTest, ScaleMakeBinaryAndZeroChangeValuesInPlace) {
  simple_sparse_vector x = example_of({{3, 0.5}, {1, -2}, {3, 0}});
  x.scale(-4);
  EXPECT_EQ(exact_pairs(x),
            exact_pairs(example_of({{3, -2}, {1, 8}, {3, -0.0}})));
  x.make_binary();
  EXPECT_EQ(exact_pairs(x), exact_pairs(example_of({{3, 1}, {1, 1}, {3, 1}})));
  x.zero();
  EXPECT_TRUE(x.pairs.empty());
  EXPECT_EQ(x.max_index(), 0u);
}

TEST(SparseVectorTest, PrintWritesPairsInOrderInTheStreamsFormatting) {
  EXPECT_EQ(printed(example_of({{3, 0.5}, {1, -2}})), "(3,0.5) (1,-2) \n");
  EXPECT_EQ(printed(simple_sparse_vector()), "\n");

  std::ostringstream os;
  os << std::setprecision(3);
  example_of({{0, 1.0 / 3}}).print(os);
  EXPECT_EQ(os.str(), "(0,0.333) \n");
}

TEST(WeightVectorTest, StartsAsZeroVectorWithMultiplierOne) {
  const WeightVector w(4);
  EXPECT_EQ(w.dimension, 4u);
  EXPECT_EQ(w.multiplier, 1.0);
  EXPECT_EQ(w.squared_norm, 0.0);
  EXPECT_EQ(stored_values(w), std::vector<double>(4, 0.0));
}

// With multiplier 2 and an example that repeats index 2, each pair must read
// the value that the earlier pairs of the same call left, or the cached norm
// drifts from the true one.
TEST(WeightVectorTest, AddExampleKeepsSquaredNormExactWithRepeatedIndex) {
  WeightVector w(4);
  w.add(example_of({{0, 3}}), 1);
  EXPECT_EQ(w.squared_norm, 9.0);
  w.scale(2);  // w = (6, 0, 0, 0), squared norm 36
  w.add(example_of({{0, 1}, {2, 0.5}, {2, 0.5}}), -2);
  // w = 2 * (2, 0, -1, 0) = (4, 0, -2, 0)
  EXPECT_EQ(w.multiplier, 2.0);
  EXPECT_EQ(stored_values(w), (std::vector<double>{2, 0, -1, 0}));
  EXPECT_EQ(w.squared_norm, 20.0);
}

TEST(WeightVectorTest, AddExampleSkipsPairsAtOrBeyondDimension) {
  WeightVector w(3);
  w.add(example_of({{1, 2}, {3, 5}, {4294967295u, 1}}), 1);
  EXPECT_EQ(stored_values(w), (std::vector<double>{0, 2, 0}));
  EXPECT_EQ(w.squared_norm, 4.0);

  w.add(example_of({{3, 7}}), 1);
  EXPECT_EQ(w.squared_norm, 4.0);
}

TEST(WeightVectorTest, AddWeightVectorFoldsMultipliersAndRecomputesNorm) {
  WeightVector w(3);
  set_stored(w, {1, 2, 3}, 3);  // w = (3, 6, 9)
  w.squared_norm = 1000;        // stale on purpose: add recomputes it

  WeightVector shorter(2);
  set_stored(shorter, {1, -1}, 2);  // (2, -2)
  w.add(shorter, 0.5);
  EXPECT_EQ(w.multiplier, 1.0);
  EXPECT_EQ(stored_values(w), (std::vector<double>{4, 5, 9}));
  EXPECT_EQ(w.squared_norm, 122.0);

  // Coordinates beyond this vector's dimension are ignored.
  WeightVector longer(5);
  set_stored(longer, {1, 0, 0, 0, 100}, 1);
  w.add(longer, -1);
  EXPECT_EQ(stored_values(w), (std::vector<double>{3, 5, 9}));
  EXPECT_EQ(w.squared_norm, 115.0);
}

TEST(WeightVectorTest, ScaleMultipliesOrClearsOnZero) {
  struct Case {
    double factor;
    double multiplier;
    double squared_norm;
    std::vector<double> values;
  };
  // Start: stored (1, -2), multiplier 3, squared norm 45.
  const Case cases[] = {
      {2, 6, 180, {1, -2}},
      {-0.5, -1.5, 11.25, {1, -2}},
      {0, 1, 0, {0, 0}},
      {-0.0, 1, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    WeightVector w(2);
    set_stored(w, {1, -2}, 3);
    w.squared_norm = 45;
    w.scale(c.factor);
    EXPECT_EQ(w.multiplier, c.multiplier) << "factor " << c.factor;
    EXPECT_EQ(w.squared_norm, c.squared_norm) << "factor " << c.factor;
    EXPECT_EQ(stored_values(w), c.values) << "factor " << c.factor;
  }

  // NaN is not equal to 0, so it takes the multiplying branch.
  WeightVector w(2);
  set_stored(w, {1, -2}, 3);
  w.squared_norm = 45;
  w.scale(kNaN);
  EXPECT_TRUE(std::isnan(w.multiplier));
  EXPECT_TRUE(std::isnan(w.squared_norm));
  EXPECT_EQ(stored_values(w), (std::vector<double>{1, -2}));
}

TEST(WeightVectorTest, FoldMultiplierKeepsSquaredNorm) {
  WeightVector w(3);
  set_stored(w, {1, 0, -4}, -0.5);
  w.squared_norm = 4.25;
  w.fold_multiplier();
  EXPECT_EQ(w.multiplier, 1.0);
  EXPECT_EQ(stored_values(w), (std::vector<double>{-0.5, -0.0, 2}));
  EXPECT_EQ(w.squared_norm, 4.25);
}

TEST(WeightVectorTest, AssignmentCopiesAllFields) {
  WeightVector source(3);
  set_stored(source, {1, 2, 3}, -2);
  source.squared_norm = 56;
  WeightVector target(3);
  target = source;
  EXPECT_EQ(target.multiplier, -2.0);
  EXPECT_EQ(target.squared_norm, 56.0);
  EXPECT_EQ(stored_values(target), stored_values(source));
  EXPECT_NE(target.values, source.values);
}

TEST(WeightVectorDeathTest, AssignmentOfOtherDimensionEndsWithMessage) {
  WeightVector source(5);
  WeightVector target(3);
  EXPECT_EXIT(target = source, testing::ExitedWithCode(1),
              testing::Eq("Assigning WeightVector of size 5 to a WeightVector "
                          "of size 3 is not permitted\n"));
}

TEST(WeightVectorTest, PrintWritesModelText) {
  struct Case {
    std::vector<double> values;
    double multiplier;
    const char* text;
  };
  const Case cases[] = {
      {{0, 0.25, 0, -1, 0}, 2, "1:0.5 3:-2 \n"},
      {{0, 0, 0}, 5, "\n"},
      {{}, 1, "\n"},
      {{1.0 / 3, 1234567, 2.5e-7}, 1, "0:0.333333 1:1.23457e+06 2:2.5e-07 \n"},
      // The test is on the stored value: a product that underflows to 0 or
      // -0 still gets its entry.
      {{1e-200, 1e-200}, -1e-200, "0:-0 1:-0 \n"},
      {{kNaN, 0, kInf}, 1, "0:nan 2:inf \n"},
  };
  for (const Case& c : cases) {
    WeightVector w(static_cast<uint32_t>(c.values.size()));
    set_stored(w, c.values, c.multiplier);
    EXPECT_EQ(printed(w), c.text);
  }
}

TEST(ProductTest, BothOrdersGiveTheSameSumInPairOrder) {
  WeightVector w(3);
  set_stored(w, {0.5, 1, -1}, 2);  // w = (1, 2, -2)
  struct Case {
    std::vector<IndexValuePair> pairs;
    double expected;
  };
  const Case cases[] = {
      {{}, 0},
      {{{0, 3}, {2, 0.5}}, 2},
      {{{1, 1}, {1, 1}}, 4},
      // Indices at or beyond the dimension add value * 0.
      {{{0, 1}, {3, 5}, {4294967295u, 5}}, 1},
      // The sum runs from 0 in pair order: the 1 of the middle pair is lost
      // next to 1e16, so the result is 0 where another order would give 1.
      {{{0, 1e16}, {1, 0.5}, {0, -1e16}}, 0},
  };
  for (const Case& c : cases) {
    const simple_sparse_vector x = example_of(c.pairs);
    EXPECT_EQ(w * x, c.expected);
    EXPECT_EQ(x * w, c.expected);
  }

  // v * 0 for an infinite value beyond the dimension is NaN, not a skip.
  EXPECT_TRUE(std::isnan(w * example_of({{7, kInf}})));
}

}  // namespace

namespace {

// The multiplier is folded into the values exactly when an update would
// overflow at it; above that point the add is the plain formula, bit for bit.
TEST(WeightVectorTest, TinyMultiplierFoldsOnlyWhereAnUpdateWouldOverflow) {
  simple_sparse_vector x;
  x.pairs = {{0, 1.0}, {1, 0.5}};

  WeightVector kept(2);
  kept.values[0] = 3e300;
  kept.multiplier = 1e-300;  // w = (3, 0)
  kept.squared_norm = 9;
  kept.add(x, 0.25);
  // No overflow: the plain update, multiplier untouched.
  EXPECT_EQ(kept.multiplier, 1e-300);
  EXPECT_EQ(kept.values[0], 3e300 + 0.25 / 1e-300);
  EXPECT_EQ(kept.values[1], 0.125 / 1e-300);

  WeightVector folded(2);
  folded.values[0] = 3e300;
  folded.multiplier = 1e-310;  // w = (3e-10, 0), values near the limit
  folded.squared_norm = 9e-20;
  folded.add(x, 0.25);
  EXPECT_EQ(folded.multiplier, 1.0);
  EXPECT_TRUE(std::isfinite(folded.values[0]));
  EXPECT_NEAR(folded.values[0], 3e300 * 1e-310 + 0.25, 1e-12);
  EXPECT_EQ(folded.values[1], 0.125);
  EXPECT_NEAR(folded.squared_norm,
              (3e-10 + 0.25) * (3e-10 + 0.25) + 0.125 * 0.125, 1e-15);

  // A multiplier that underflowed to 0 represents the zero vector.
  WeightVector zero(2);
  zero.values[0] = 5;
  zero.multiplier = 0;
  zero.add(x, 1.0);
  EXPECT_EQ(zero.multiplier, 1.0);
  EXPECT_EQ(zero.values[0], 1.0);
  EXPECT_EQ(zero.values[1], 0.5);
  EXPECT_EQ(zero.squared_norm, 1.25);
  EXPECT_TRUE(is_finite_vector(zero));
}

TEST(WeightVectorTest, FiniteVectorsAndOthers) {
  WeightVector w(2);
  EXPECT_TRUE(is_finite_vector(w));
  w.values[1] = 1e300;
  w.multiplier = 1e10;  // the represented coordinate overflows
  EXPECT_FALSE(is_finite_vector(w));
  w.multiplier = 1;
  w.squared_norm = std::nan("");
  EXPECT_FALSE(is_finite_vector(w));
}

}  // namespace
