// The data reader on hand-written files: each line form, the comment and colon
// rules, text that does not parse, and every way the reader ends the process.
// The line-by-line reference reader must agree with every row, so these rows
// also pin down the reference that the generated-file comparison relies on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/readers/data_reader.h"
#include "support/reference_reader.h"
#include "support/test_util.h"
#include "training/brisvel_optimize.h"

using namespace brisvel;

namespace {

// Holds the closing newline because the process writes it that way; the reference reader's error
// text lacks it, so the error test appends one before comparing.
const std::string kFormatError = "Error reading SVM-light format. Abort.\n";

// One row of input that must be accepted. Both readers are run on the same text and held to the
// same labels, pairs and dimension.
struct ReadCase {
  const char* what;
  std::string text;
  std::vector<int> labels;
  // One inner vector per label, with pairs in reading order: nothing is sorted and repeated
  // indices stay separate. A label with no pairs still yields an empty example, written {{}},
  // while a file with no examples is {}.
  std::vector<std::vector<IndexValuePair>> examples;
  // The largest index in the file plus one, so "1 3:0.5 17:2" gives 18. With examples but no pairs
  // at all it is 1, and with no examples it is 0.
  uint32_t dimension;
};

// Some rows mark a border that kFormatErrorCases shows from the other side. A '#' in the first
// column makes a comment line, but after leading blanks it leaves a line without a label, which is
// an error. The value 1e-400 underflows to 0 and is stored, while 1e400 is refused. Index
// 4294967294 is accepted because its dimension, 4294967295, still fits in uint32_t. A CR inside a
// line is a blank like a tab and does not end the line.
const ReadCase kReadCases[] = {
    {"two pairs", "1 3:0.5 17:2\n", {1}, {{{3, 0.5}, {17, 2}}}, 18},
    {"plus sign, reading order, comment cut",
     "+1 17:2 3:0.5 # note\n",
     {1},
     {{{17, 2}, {3, 0.5}}},
     18},
    {"label only", "-1\n", {-1}, {{}}, 1},
    {"repeated index", "-1 4:1 4:2\n", {-1}, {{{4, 1}, {4, 2}}}, 5},
    {"comment line", "# any text\n", {}, {}, 0},
    {"empty file", "", {}, {}, 0},
    {"only comments", "# a\n#\n# 1 3:4\n", {}, {}, 0},
    {"comment lines between examples",
     "1 0:1\n# x\n-1 1:1\n",
     {1, -1},
     {{{0, 1}}, {{1, 1}}},
     2},
    {"last line without newline",
     "1 1:1\n-1 2:2",
     {1, -1},
     {{{1, 1}}, {{2, 2}}},
     3},
    {"CRLF line ends",
     "1 3:0.5\r\n-1 1:2\r\n",
     {1, -1},
     {{{3, 0.5}}, {{1, 2}}},
     4},
    {"CR in the middle of a line",
     "1 3:0.5\r4:1\n",
     {1},
     {{{3, 0.5}, {4, 1}}},
     5},
    {"tabs, VT and FF as blanks",
     "1\t3:0.5\v\f7:2\t\n",
     {1},
     {{{3, 0.5}, {7, 2}}},
     8},
    {"comment cut before a pair", "1 2:1 #3:4\n", {1}, {{{2, 1}}}, 3},
    {"comment without a blank", "1 2:1#3:4\n", {1}, {{{2, 1}}}, 3},
    {"label then comment", "-1#5:5\n", {-1}, {{}}, 1},
    {"index 0 only", "1 0:1\n", {1}, {{{0, 1}}}, 1},
    {"label with leading zero", "01 2:1\n", {1}, {{{2, 1}}}, 3},
    {"number notations",
     "1 2:1e-3 3:.5 4:5. 5:+2 6:-0 7:-2.5E+2\n",
     {1},
     {{{2, 1e-3}, {3, 0.5}, {4, 5}, {5, 2}, {6, -0.0}, {7, -250}}},
     8},
    {"plus sign on an index", "1 +3:1\n", {1}, {{{3, 1}}}, 4},
    {"dimension from the largest line",
     "1 5:1\n-1 2:1\n",
     {1, -1},
     {{{5, 1}}, {{2, 1}}},
     6},
    {"largest index that fits",
     "1 4294967294:1\n",
     {1},
     {{{4294967294u, 1}}},
     4294967295u},
    {"zero values are stored", "1 2:0 2:0\n", {1}, {{{2, 0}, {2, 0}}}, 3},
    {"underflowing value", "1 2:1e-400\n", {1}, {{{2, 0}}}, 3},
    // Common tools write labels as decimals.
    {"decimal labels",
     "1.0 0:1 1:2\n-1.000 3:1\n1e0 2:1\n",
     {1, -1, 1},
     {{{0, 1}, {1, 2}}, {{3, 1}}, {{2, 1}}},
     4},
    // Ranking files write a qid after the label.
    {"qid after the label",
     "1 qid:3 2:1\n-1 qid:17\n",
     {1, -1},
     {{{2, 1}}, {}},
     3},
    {"UTF-8 byte-order mark", "\xEF\xBB\xBF-1 2:1\n", {-1}, {{{2, 1}}}, 3},
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ReadCase. With it a failing row is shown by its description and not as a dump of its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }

class ReadTableTest : public testing::TestWithParam<ReadCase> {};

// Turns each example into one string, so that two data sets compare as plain vectors of strings. A
// difference in the number or order of examples fails the comparison too, and GoogleTest prints
// readable text for it.
std::vector<std::string> all_exact_pairs(
    const std::vector<simple_sparse_vector>& examples) {
  std::vector<std::string> texts;
  for (const simple_sparse_vector& x : examples)
    texts.push_back(exact_pairs(x));
  return texts;
}

TEST_P(ReadTableTest, FastAndReferenceReadersGiveTheExpectedData) {
  const ReadCase& c = GetParam();
  const std::string path = write_temp_file(c.text);
  // The table holds bare pairs; wrapping them in simple_sparse_vector sends expected and actual
  // data through the same exact_pairs conversion.
  std::vector<simple_sparse_vector> expected_examples;
  for (const auto& pairs : c.examples) {
    expected_examples.emplace_back();
    expected_examples.back().pairs = pairs;
  }

  std::vector<simple_sparse_vector> examples;
  std::vector<int> labels;
  // A start value that no row expects, so a reader that left the dimension untouched would fail,
  // even on the rows that expect 0.
  uint32_t dimension = 12345;
  long seconds = -1;
  ReadData(path, examples, labels, dimension, seconds);
  EXPECT_EQ(labels, c.labels);
  EXPECT_EQ(all_exact_pairs(examples), all_exact_pairs(expected_examples));
  EXPECT_EQ(dimension, c.dimension);

  // The reference reader returns its error as text, so an empty error is checked first: it shows
  // that the row was accepted before its data are compared.
  const ReferenceData reference = reference_read_data(path);
  EXPECT_EQ(reference.error, "");
  EXPECT_EQ(reference.labels, c.labels);
  EXPECT_EQ(all_exact_pairs(reference.examples),
            all_exact_pairs(expected_examples));
  EXPECT_EQ(reference.dimension, c.dimension);
}

// Makes one test per table row, numbered by position from 0. A row inserted in the middle
// therefore shifts the test names of the rows after it.
INSTANTIATE_TEST_SUITE_P(Lines, ReadTableTest, testing::ValuesIn(kReadCases));

// One row of input that must be refused. Line and problem describe the first fault the reader
// meets, as it stops there.
struct ErrorCase {
  const char* what;
  // A string built from a plain literal ends at its first NUL, so a row that needs a NUL inside
  // its text passes the length as well. The NUL byte row gives 12 and so keeps the pair after the
  // NUL.
  std::string text;
  int line;
  // The exact text after "path:line: ". Where it quotes input, it quotes the blank-separated piece
  // that failed: "1 3 : 0.5" is reported for "3", before the colon is looked at.
  const char* problem;
};

// Every line that is not in the format stops the reader, with the format's
// message and where the line is and what is wrong with it.
const ErrorCase kFormatErrorCases[] = {
    {"empty line", "\n", 1, "the line holds no label"},
    {"empty line between examples", "1 1:1\n\n-1 2:1\n", 2,
     "the line holds no label"},
    {"file ending in an empty line", "1 1:1\n\n", 2, "the line holds no label"},
    {"CRLF empty line", "1 1:1\r\n\r\n", 2, "the line holds no label"},
    {"line of blanks", "   \n", 1, "the line holds no label"},
    {"indented comment", "  # text\n", 1, "the line holds no label"},
    {"label 0", "0 3:1\n", 1, "label \"0\" is not 1 or -1"},
    {"label 2", "2 3:1\n", 1, "label \"2\" is not 1 or -1"},
    {"label -2", "-2 3:1\n", 1, "label \"-2\" is not 1 or -1"},
    {"label beyond int", "99999999999 3:1\n", 1,
     "label \"99999999999\" is not 1 or -1"},
    {"no label", "3:1\n", 1, "label \"3:1\" is not 1 or -1"},
    {"word for a label", "one 3:1\n", 1, "label \"one\" is not 1 or -1"},
    {"bad label after good lines", "1 1:1\n-1 1:1\n+2\n", 3,
     "label \"+2\" is not 1 or -1"},
    {"decimal label", "1.5 2:1\n", 1, "label \"1.5\" is not 1 or -1"},
    // The double of these is 1 or 0, their text no whole number.
    {"label 1 and a tiny fraction", "1.00000000000000000001 2:1\n", 1,
     "label \"1.00000000000000000001\" is not 1 or -1"},
    {"label below the doubles", "1e-400 2:1\n", 1,
     "label \"1e-400\" is not 1 or -1"},
    {"label with letters", "1abc 0:1\n", 1, "label \"1abc\" is not 1 or -1"},
    {"label with a comma", "1, 0:1\n", 1, "label \"1,\" is not 1 or -1"},
    // The dimension would wrap to 0 and later writes would miss the array.
    {"index 4294967295", "1 4294967295:1\n", 1,
     "index 4294967295 is beyond the largest, 4294967294"},
    {"index 4294967295 after other lines", "1 3:1\n-1 2:1 4294967295:0.5\n", 2,
     "index 4294967295 is beyond the largest, 4294967294"},
    // Pairs that do not parse are errors, not a shorter example.
    {"blanks around the colon", "1 3 : 0.5\n", 1, "\"3\" is not index:value"},
    {"extra number after pairs", "1 3:0.5 7\n", 1, "\"7\" is not index:value"},
    {"number before a pair", "1 3 0.5 7:2\n", 1, "\"3\" is not index:value"},
    {"non-numeric index", "1 2:1 x:3 4:5\n", 1, "\"x:3\" is not index:value"},
    {"negative index", "1 2:1 -4:5 6:1\n", 1, "\"-4:5\" is not index:value"},
    {"index beyond 32 bits", "1 4294967296:1 2:1\n", 1,
     "\"4294967296:1\" is not index:value"},
    {"nan value", "1 2:nan 3:1\n", 1, "\"2:nan\" is not index:value"},
    {"inf value", "1 2:1 3:inf\n", 1, "\"3:inf\" is not index:value"},
    {"overflowing value", "1 2:1e400 3:1\n", 1,
     "\"2:1e400\" is not index:value"},
    {"hexadecimal value", "1 2:0x10 3:1\n", 1, "\"2:0x10\" is not index:value"},
    {"decimal comma", "1 3:0,5\n", 1, "\"3:0,5\" is not index:value"},
    {"missing value", "1 2:\n", 1, "\"2:\" is not index:value"},
    {"dangling exponent", "1 2:3e 4:1\n", 1, "\"2:3e\" is not index:value"},
    {"two colons", "1 2:3:4\n", 1, "\"2:3:4\" is not index:value"},
    {"NUL byte", std::string("1 2:1 \0 3:4\n", 12), 1,
     "\"\\x00\" is not index:value"},
    {"bad qid", "1 qid:x 2:1\n", 1, "\"qid:x\" is not qid:<number>"},
    {"UTF-16 byte-order mark",
     "\xFF\xFE"
     "1\0 \0",
     1,
     "the file starts with a UTF-16 byte-order mark: write it as plain text "
     "(ASCII or UTF-8)"},
};

// Names a failing row by its description, as the overload for ReadCase does.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.what; }

class ReadErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(ReadErrorTest, FormatErrorEndsTheProcess) {
  const ErrorCase& c = GetParam();
  const std::string path = write_temp_file(c.text);
  // This reader reports the fault in its result and does not exit, so it can run directly in the
  // test process.
  const ReferenceData reference = reference_read_data(path);
  EXPECT_EQ(reference.error + "\n", kFormatError);
  EXPECT_EQ(reference.bad_line, static_cast<size_t>(c.line));
  std::vector<simple_sparse_vector> examples;
  std::vector<int> labels;
  uint32_t dimension = 0;
  long seconds = 0;
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run and the
  // vectors here stay empty. Eq compares the whole of stderr, so one extra line of output fails
  // the row. For "1 1:1\n\n-1 2:1\n" the text must be the format message, then the path and ":2:
  // the line holds no label".
  EXPECT_EXIT(ReadData(path, examples, labels, dimension, seconds),
              testing::ExitedWithCode(1),
              testing::Eq(kFormatError + path + ":" + std::to_string(c.line) +
                          ": " + c.problem + "\n"));
}

INSTANTIATE_TEST_SUITE_P(Lines, ReadErrorTest,
                         testing::ValuesIn(kFormatErrorCases));

// GoogleTest runs suites whose names end in DeathTest before the others. A file that cannot be
// read gives a different message from a format error: the path alone, with no line number.
TEST(ReadDataDeathTest, UnreadablePathEndsWithItsName) {
  std::vector<simple_sparse_vector> examples;
  std::vector<int> labels;
  uint32_t dimension = 0;
  long seconds = 0;
  const std::string missing = missing_temp_path();
  EXPECT_EXIT(ReadData(missing, examples, labels, dimension, seconds),
              testing::ExitedWithCode(1),
              testing::Eq("error w/ " + missing + "\n"));
  // A directory opens but cannot be read.
  const std::string dir = temp_dir();
  EXPECT_EXIT(ReadData(dir, examples, labels, dimension, seconds),
              testing::ExitedWithCode(1),
              testing::Eq("error w/ " + dir + "\n"));
  EXPECT_EXIT(ReadData("", examples, labels, dimension, seconds),
              testing::ExitedWithCode(1), testing::Eq("error w/ \n"));
}

// The tools that make classes of labels take any whole number of an int, in
// any decimal spelling of it; the rest of a line reads as ever.
struct IntegerLabelCase {
  const char* text;
  int label;  // or, where problem is set, none
  // Null where the label is accepted. Otherwise it is the start of the message, and the test
  // appends the range, which is the same for every row.
  const char* problem;
};

// Whether a label is whole is judged on its written digits, not on its rounded double:
// 1.00000000000000000001 would round to 1 and is still refused. The exponent counts, so 50e-1 is 5
// and passes, while 5e-1 is 0.5 and fails. The smallest int is written as a subtraction because
// 2147483648 does not fit in an int. No row may have the label 1 or -1, since the test also
// expects the default label rule to refuse each text.
const IntegerLabelCase kIntegerLabels[] = {
    {"0 1:1\n", 0, nullptr},
    {"7 1:1\n", 7, nullptr},
    {"+2\n", 2, nullptr},
    {"-13 2:0.5\n", -13, nullptr},
    {"2.0 1:1\n", 2, nullptr},
    {"-0 1:1\n", 0, nullptr},
    {"3e1\n", 30, nullptr},
    {"2147483647\n", 2147483647, nullptr},
    {"-2147483648\n", -2147483647 - 1, nullptr},
    {"1.5 1:1\n", 0, "label \"1.5\" is not a whole number"},
    {"2147483648\n", 0, "label \"2147483648\" is not a whole number"},
    {"-2147483649\n", 0, "label \"-2147483649\" is not a whole number"},
    {"2147483647.0000000001\n", 0,
     "label \"2147483647.0000000001\" is not a whole number"},
    {"1.00000000000000000001\n", 0,
     "label \"1.00000000000000000001\" is not a whole number"},
    {"5e-1\n", 0, "label \"5e-1\" is not a whole number"},
    {"50e-1\n", 5, nullptr},
    {"0.25e2\n", 25, nullptr},
    {"-0.0\n", 0, nullptr},
    {"one 1:1\n", 0, "label \"one\" is not a whole number"},
    {"3:1\n", 0, "label \"3:1\" is not a whole number"},
};

TEST(IntegerLabelsTest, AreWholeNumbersOfAnInt) {
  for (const IntegerLabelCase& c : kIntegerLabels) {
    // Adds the row's text to every failure in this pass of the loop, which would otherwise not
    // show which row failed.
    SCOPED_TRACE(c.text);
    const std::string path = write_temp_file(c.text);
    DataSet set;
    DataSetSink sink(set, LabelRule::kIntegers);
    try {
      read_data_file(path, sink);
      // Reached only if nothing was thrown, so a row that expects a problem fails here. An ASSERT
      // leaves the whole test, and the rows after it are then not run.
      ASSERT_EQ(c.problem, nullptr);
      ASSERT_EQ(set.labels.size(), 1u);
      EXPECT_EQ(set.labels[0], c.label);
    } catch (const BrisvelError& e) {
      // A throw on a row that should be accepted ends here, with the reader's own message printed.
      ASSERT_NE(c.problem, nullptr) << e.detail;
      EXPECT_EQ(e.detail,
                path + ":1: " + c.problem + " from -2147483648 to 2147483647");
    }
    // The data format's own reader keeps to 1 and -1.
    DataSet signs;
    // Built without a label rule, so the default applies. The same file that may have passed above
    // must now throw.
    DataSetSink signs_sink(signs);
    EXPECT_THROW(read_data_file(path, signs_sink), BrisvelError);
  }
}

// A bias feature ends every example, first with an index beyond any the
// data hold, then at the index it is given; it counts in no dimension.
TEST(BiasFeatureTest, EndsEveryExample) {
  // Three shapes of example: one pair, no pairs, and two pairs out of index order. The label 2 is
  // why the sink needs kIntegers.
  const std::string path = write_temp_file("1 3:0.5\n-1\n2 7:1 1:2\n");
  DataSet set;
  DataSetSink sink(set, LabelRule::kIntegers, 2.5);
  read_data_file(path, sink);
  // The largest index in the data is 7, which gives 8; the bias entries are already stored at this
  // point and do not raise it.
  EXPECT_EQ(set.dimension, 8u);
  ASSERT_EQ(set.examples.size(), 3u);
  EXPECT_EQ(set.examples[1].size, 1u);  // the bias feature alone
  EXPECT_EQ(set.examples[0].size, 2u);
  // Until place_bias is called the bias pair carries this placeholder index, so the examples are
  // not ready for use as indices into an array of the set's dimension.
  EXPECT_EQ(set.examples[0].pairs[1].index, kUnplacedBias);
  // Sets the index of the bias pair in every example already stored; the value 2.5 given to the
  // sink stays as it was.
  set.place_bias(9);
  for (const ExampleView& x : set.examples) {
    EXPECT_EQ(x.pairs[x.size - 1].index, 9u);
    EXPECT_EQ(x.pairs[x.size - 1].value, 2.5);
  }
  // The example's own pairs keep their reading order, 7 before 1, so the bias is last by position
  // and not through sorting.
  EXPECT_EQ(set.examples[2].pairs[0].index, 7u);
  EXPECT_EQ(set.examples[2].pairs[1].index, 1u);
}

// A second call appends its examples and labels, while the dimension
// describes only the file just read.
TEST(ReadDataTest, AppendsExamplesAndRestartsDimension) {
  // The file with the larger dimension is read first. The dimension then goes from 10 to 2 to 0,
  // which a reader keeping a running maximum would not give.
  const std::string large = write_temp_file("1 9:1\n-1 0:2\n");
  const std::string small = write_temp_file("-1 1:3\n");
  const std::string empty = write_temp_file("");
  std::vector<simple_sparse_vector> examples;
  std::vector<int> labels;
  uint32_t dimension = 0;
  long seconds = 0;
  ReadData(large, examples, labels, dimension, seconds);
  EXPECT_EQ(dimension, 10u);
  ReadData(small, examples, labels, dimension, seconds);
  EXPECT_EQ(dimension, 2u);
  EXPECT_EQ(labels, (std::vector<int>{1, -1, -1}));
  // An ASSERT, because the lines below index into the vector and must not run if it is too short.
  ASSERT_EQ(examples.size(), 3u);
  EXPECT_EQ(examples[0].pairs.size(), 1u);
  EXPECT_EQ(examples[0].pairs[0].index, 9u);
  EXPECT_EQ(examples[2].pairs.size(), 1u);
  EXPECT_EQ(examples[2].pairs[0].index, 1u);
  // An empty file is no error: it adds no examples, keeps those already read and sets the
  // dimension to 0.
  ReadData(empty, examples, labels, dimension, seconds);
  EXPECT_EQ(dimension, 0u);
  EXPECT_EQ(examples.size(), 3u);
}

}  // namespace
