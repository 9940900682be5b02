// Loading model text: the model's weights on the data's coordinates and its
// squared norm.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "data/brisvel_error.h"
#include "data/formats/model_file.h"
#include "training/brisvel_optimize.h"
#include "training/scoring.h"

using namespace brisvel;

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
    // The coordinate keeps the last value; the norm counts every value read.
    {"repeated index", "1:2 1:3 ", 2, {0, 3}, 13},
    // Beyond the dimension: nothing stored, the square still counts.
    {"index beyond the dimension", "0:1 5:2 1:3 ", 2, {1, 3}, 14},
    {"largest index", "4294967295:2 ", 1, {0}, 4},
    {"model for an empty data file", "0:1 1:2 ", 0, {}, 5},
    {"UTF-8 byte-order mark",
     "\xEF\xBB\xBF"
     "1:2 ",
     2,
     {0, 2},
     4},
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
  // The evaluator's reading: what the text holds.
  const Model model = parse_model(c.text, "model", ModelReading::kAsItIs);
  EXPECT_EQ(model.functions[0].squared_norm, c.squared_norm);
  const std::vector<double> values =
      model.functions[0].dense_weights(c.dimension);
  ASSERT_EQ(c.values.size(), values.size());
  for (uint32_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(values[i], c.values[i]) << "coordinate " << i;
    EXPECT_EQ(std::signbit(values[i]), std::signbit(c.values[i]))
        << "coordinate " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, LoadModelTest, testing::ValuesIn(kLoadCases));

// Anything that is not an index:value entry is an error that names the file,
// the line and the entry, never a silently shorter model.
struct BadModelCase {
  const char* what;
  std::string text;
  std::string detail;  // after "m.txt:"
};

const BadModelCase kBadModelCases[] = {
    {"index and value apart", "0 -2\n", "1: entry \"0 -2\" is not index:value"},
    {"blanks around the separator", "0 : 1\n",
     "1: entry \"0 :\" is not index:value"},
    {"another separator", "0=1 1;2 ",
     "1: entry \"0=1 1;2\" is not index:value"},
    {"index and separator at the end",
     "0:1 5:", "1: entry \"5:\" is not index:value"},
    {"index alone at the end", "0:1 5", "1: entry \"5\" is not index:value"},
    {"index alone then newline", "0:1 5\n",
     "1: entry \"5\" is not index:value"},
    {"non-numeric index", "0:1 x:2 1:3 ",
     "1: entry \"x:2\" is not index:value"},
    {"negative index", "0:1 -1:2 1:3 ", "1: entry \"-1:2\" is not index:value"},
    {"index beyond 32 bits", "0:1 4294967296:2 1:3 ",
     "1: entry \"4294967296:2\" is not index:value"},
    {"nan value", "1:2 1:nan 0:3 ", "1: entry \"1:nan\" is not index:value"},
    {"overflowing value", "0:1e400 1:3 ",
     "1: entry \"0:1e400\" is not index:value"},
    {"text after a value", "0:1x ", "1: entry \"0:1x\" is not index:value"},
    {"on a later line", "0:1\n1:2\n2:\n", "3: entry \"2:\" is not index:value"},
    {"UTF-16 byte-order mark",
     "\xFF\xFE"
     "0:1",
     "1: the file starts with a UTF-16 byte-order mark: write it as plain "
     "text (ASCII or UTF-8)"},
};

void PrintTo(const BadModelCase& c, std::ostream* os) { *os << c.what; }

class BadModelTest : public testing::TestWithParam<BadModelCase> {};

TEST_P(BadModelTest, IsAnErrorThatSaysWhere) {
  const BadModelCase& c = GetParam();
  try {
    parse_model(c.text, "m.txt");
    ADD_FAILURE() << "loaded";
  } catch (const BrisvelError& e) {
    EXPECT_EQ(std::string(e.what()), "error w/ m.txt");
    EXPECT_EQ(e.detail, "m.txt:" + c.detail);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, BadModelTest,
                         testing::ValuesIn(kBadModelCases));

// The norm is the sum of the squares in file order, not a recomputation from
// the stored coordinates; the order shows in the last bit.
TEST(LoadModelOrderTest, SquaresAreAddedInFileOrder) {
  const Model model = parse_model("0:0.3 1:0.6 2:0.7 \n", "model");
  double expected = 0;
  for (double v : {0.3, 0.6, 0.7}) expected = v * v + expected;
  double reversed = 0;
  for (double v : {0.7, 0.6, 0.3}) reversed = v * v + reversed;
  ASSERT_NE(expected, reversed) << "the values no longer show the order";
  EXPECT_EQ(model.functions[0].squared_norm, expected);
}

}  // namespace
