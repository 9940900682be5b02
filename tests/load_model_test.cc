// Loading model text into a weight vector of the data's dimension.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "data/model_text.h"
#include "training/brisvel_optimize.h"
#include "training/measurement.h"

namespace {

struct LoadCase {
  const char* what;
  std::string text;
  uint32_t dimension;
  std::vector<double> values;
  double squared_norm;
};

const LoadCase kLoadCases[] = {
    {"as written by print", "0:0.5 1:-0.5 \n", 2, {0.5, -0.5}, 0.5},
    {"empty text", "", 3, {0, 0, 0}, 0},
    {"only a newline", "\n", 2, {0, 0}, 0},
    {"no trailing blank or newline", "0:1 2:2", 3, {1, 0, 2}, 5},
    {"entries over several lines", "1:3\n\n 0:4 \n", 2, {4, 3}, 25},
    {"blanks around the separator", "0 : 1\t1:\t2\n", 2, {1, 2}, 5},
    {"any character separates", "0=1 1;2 ", 2, {1, 2}, 5},
    // The coordinate keeps the last value; the norm counts every value read.
    {"repeated index", "1:2 1:3 ", 2, {0, 3}, 13},
    // Beyond the dimension: nothing stored, the square still counts.
    {"index beyond the dimension", "0:1 5:2 1:3 ", 2, {1, 3}, 14},
    {"largest index", "4294967295:2 ", 1, {0}, 4},
    {"model for an empty data file", "0:1 1:2 ", 0, {}, 5},
    // An incomplete last entry ends the load.
    {"index and separator at the end", "0:1 5:", 6, {1, 0, 0, 0, 0, 0}, 1},
    {"index alone at the end", "0:1 5", 6, {1, 0, 0, 0, 0, 0}, 1},
    {"index alone then newline", "0:1 5\n", 6, {1, 0, 0, 0, 0, 0}, 1},
    {"incomplete entry keeps the earlier value",
     "5:2 0:1 5:",
     6,
     {1, 0, 0, 0, 0, 2},
     5},
    // Text that does not parse ends the load there.
    {"non-numeric index", "0:1 x:2 1:3 ", 2, {1, 0}, 1},
    {"negative index", "0:1 -1:2 1:3 ", 2, {1, 0}, 1},
    {"index beyond 32 bits", "0:1 4294967296:2 1:3 ", 2, {1, 0}, 1},
    {"nan value", "1:2 1:nan 0:3 ", 2, {0, 2}, 4},
    {"overflowing value", "0:1e400 1:3 ", 2, {0, 0}, 0},
    {"number notations",
     "0:-2.5e-1 1:+.5 2:3. 3:-0 ",
     4,
     {-0.25, 0.5, 3, -0.0},
     9.3125},
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.what; }

class LoadModelTest : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadModelTest, StoresValuesAndSumsSquares) {
  const LoadCase& c = GetParam();
  WeightVector w(c.dimension);
  LoadModel(c.text, w);
  EXPECT_EQ(w.multiplier, 1.0);
  EXPECT_EQ(w.squared_norm, c.squared_norm);
  ASSERT_EQ(c.values.size(), w.dimension);
  for (uint32_t i = 0; i < w.dimension; ++i) {
    EXPECT_EQ(w.values[i], c.values[i]) << "coordinate " << i;
    EXPECT_EQ(std::signbit(w.values[i]), std::signbit(c.values[i]))
        << "coordinate " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, LoadModelTest, testing::ValuesIn(kLoadCases));

// The norm is the sum of the squares in file order, not a recomputation from
// the stored coordinates; the order shows in the last bit.
TEST(LoadModelOrderTest, SquaresAreAddedInFileOrder) {
  WeightVector w(3);
  LoadModel("0:0.3 1:0.6 2:0.7 ", w);
  double expected = 0;
  for (double v : {0.3, 0.6, 0.7}) expected = v * v + expected;
  double reversed = 0;
  for (double v : {0.7, 0.6, 0.3}) reversed = v * v + reversed;
  ASSERT_NE(expected, reversed) << "the values no longer show the order";
  EXPECT_EQ(w.squared_norm, expected);
}

}  // namespace
