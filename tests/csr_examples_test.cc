// Sparse rows from another library as examples: each row's pairs in their
// order, in either index width, and every malformed layout refused with
// its reason before a pair is read out of bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "data/readers/csr.h"
#include "support/test_util.h"

using namespace brisvel;

namespace {

template <class Index>
struct Rows {
  std::vector<Index> starts, indices;
  std::vector<double> values;
  uint64_t columns;

  CsrArrays<Index> arrays() const {
    return {starts.data(), starts.size() - 1, indices.data(),
            values.data(), indices.size(),    columns};
  }
};

// Three rows: an unsorted one with a repeated index and a zero, an empty
// one, one at the last column.
template <class Index>
Rows<Index> three_rows() {
  return {{0, 4, 4, 5}, {7, 2, 7, 0, 9}, {0.5, -0.0, 2, 1e-300, 3}, 10};
}

template <class Index>
void expect_three_rows() {
  DataSet set;
  ASSERT_EQ(examples_of_rows(three_rows<Index>().arrays(), set), std::nullopt);
  const std::vector<ExampleView>& examples = set.examples;
  ASSERT_EQ(examples.size(), 3u);
  EXPECT_EQ(set.dimension, 10u);
  simple_sparse_vector first, second, third;
  first.pairs = {{7, 0.5}, {2, -0.0}, {7, 2}, {0, 1e-300}};
  third.pairs = {{9, 3}};
  EXPECT_EQ(exact_pairs(examples[0]), exact_pairs(first));
  EXPECT_EQ(exact_pairs(examples[1]), exact_pairs(second));
  EXPECT_EQ(exact_pairs(examples[2]), exact_pairs(third));
}

TEST(CsrExamples, RowsInTheirOrderInBothIndexWidths) {
  expect_three_rows<int32_t>();
  expect_three_rows<int64_t>();
}

TEST(CsrExamples, MalformedRowsAreRefused) {
  struct Case {
    const char* what;
    Rows<int64_t> rows;
    std::string problem;
  };
  const Case cases[] = {
      {"first start",
       {{1, 2}, {0, 1}, {1, 1}, 4},
       "the first row does not start at 0"},
      {"falling starts",
       {{0, 2, 1, 2}, {0, 1}, {1, 1}, 4},
       "row 1 ends before it starts"},
      {"starts past the pairs",
       {{0, 1, 3}, {0, 1}, {1, 1}, 4},
       "the rows hold more pairs than the index and value arrays"},
      {"negative index",
       {{0, 1, 2}, {0, -1}, {1, 1}, 4},
       "row 1 holds an index outside the 4 columns"},
      {"index past the columns",
       {{0, 1, 2}, {4, 0}, {1, 1}, 4},
       "row 0 holds an index outside the 4 columns"},
      {"more columns than a dimension",
       {{0, 0}, {}, {}, uint64_t(1) << 32},
       "the matrix has 4294967296 columns; a model holds at most "
       "4294967295"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DataSet set;
    set.examples.resize(2);
    EXPECT_EQ(examples_of_rows(c.rows.arrays(), set), c.problem);
    EXPECT_TRUE(set.examples.empty());
  }
}

// Rows are copied on several threads; the row told is the first bad one.
TEST(CsrExamples, FirstBadRowOfMany) {
  const int32_t rows = 50000;
  Rows<int32_t> many{{0}, {}, {}, 3};
  for (int32_t r = 0; r < rows; ++r) {
    const bool bad = r == 20001 || r == 40000;
    many.indices.push_back(bad ? 3 : r % 3);
    many.values.push_back(r);
    many.starts.push_back(r + 1);
  }
  DataSet set;
  EXPECT_EQ(examples_of_rows(many.arrays(), set),
            "row 20001 holds an index outside the 3 columns");
  many.indices[20001] = 1;
  many.indices[40000] = 2;
  ASSERT_EQ(examples_of_rows(many.arrays(), set), std::nullopt);
  ASSERT_EQ(set.examples.size(), size_t(rows));
  EXPECT_EQ(set.examples[40000].pairs[0].index, 2u);
  EXPECT_EQ(set.examples[40000].pairs[0].value, 40000);
}

}  // namespace
