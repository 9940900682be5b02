// The experiment runner: the table on the two streams, the values of each
// row, the generator shared along the file, and the checks made on the
// parameter file before the first training.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "data/brisvel_error.h"
#include "data/exit_on_error.h"
#include "support/training_reference.h"
#include "training/brisvel_optimize.h"
#include "training/experiments.h"
#include "training/training.h"

using namespace brisvel;

namespace {

using namespace training_reference;

constexpr uint32_t kDimension = 6;

const char kHeader[] =
    "lambda\t\tT\t\tk\t\tnumValid\t\te_r\t\te_c\t\tp_r\t\tp_c\t\t"
    "tTime\t\tcoTime\t\t||w||\t\tL\t\tL0-1\t\tobj_value\t\ttest_L\t\t"
    "testL0-1\t\t";

class Table {
 public:
  std::string out;
  std::string err;
};

// The rows of standard output after its leading empty line, each split at
// its "\t\t" separators (the piece after the last one is dropped, and must
// be empty).
std::vector<std::vector<std::string>> rows_of(const std::string& out) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "") << "standard output must begin with an empty line";
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find("\t\t", start)) != std::string::npos;
         start = tab + 2)
      fields.push_back(line.substr(start, tab - start));
    EXPECT_EQ(line.substr(start), "") << "a row must end with \\t\\t";
    rows.push_back(fields);
  }
  return rows;
}

template <class T>
std::string printed(T value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// The six result columns as the stream prints the reference's values.
std::vector<std::string> printed_results(const Measures& m) {
  return {printed(m.norm_value),     printed(m.loss_value),
          printed(m.zero_one_value), printed(m.obj_value),
          printed(m.test_loss),      printed(m.test_zero_one)};
}

std::vector<std::string> results_of(const std::vector<std::string>& row) {
  return std::vector<std::string>(row.begin() + 10, row.end());
}

bool is_whole_number(const std::string& text) {
  return !text.empty() &&
         text.find_first_not_of("-0123456789") == std::string::npos;
}

// Tells on a stream that a training has run to its end, so a test can see
// whether, and when, trainings happened; with a table stream to watch, it
// also records how many rows that stream held at each announcement.
class AnnouncingProgress : public TrainingProgress {
 public:
  explicit AnnouncingProgress(std::ostream& to,
                              const std::ostringstream* table = nullptr)
      : to(to), table(table) {}
  void update(long long, long long) override {}
  void finish() override {
    to << "trained" << std::endl;
    if (table != nullptr) rows_seen.push_back(rows_of(table->str()).size());
  }

  std::ostream& to;
  const std::ostringstream* table;
  std::vector<size_t> rows_seen;
};

BatchSettings announced(AnnouncingProgress& announcer) {
  BatchSettings settings;
  settings.observer_of = [&](size_t) { return &announcer; };
  return settings;
}

void run_announcing(const std::string& path, const ExampleSet& train,
                    const ExampleSet& test) {
  AnnouncingProgress announcer(std::cerr);
  InMemorySource source(train.examples, train.labels);
  CRandGenerator generator;
  StreamTable table(std::cout, std::cerr);
  or_exit([&] {
    run_experiment_file(path, source,
                        InMemoryScoringSet(train.examples, train.labels),
                        InMemoryScoringSet(test.examples, test.labels),
                        kDimension, generator, announced(announcer), {&table});
  });
}

class ExperimentsTest : public testing::Test {
 protected:
  Table run(const std::string& params_text) {
    return run_on(train, params_text);
  }

  Table run_on(const ExampleSet& training, const std::string& params_text) {
    const std::string path = dir.write("params.txt", params_text);
    reset_rand();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run_experiments(path, training.examples, training.labels, kDimension,
                    test.examples, test.labels);
    Table table;
    table.out = testing::internal::GetCapturedStdout();
    table.err = testing::internal::GetCapturedStderr();
    return table;
  }

  // Eight training examples, so the zero vector's sums of 1/8 are exact.
  ExampleSet train = make_examples(8, kDimension, 3);
  ExampleSet test = make_examples(5, kDimension, 4);
  RandomSequence record{4000};
  TempDir dir;
};

TEST_F(ExperimentsTest, EmptyFilePrintsOnlyTheFrame) {
  const Table table = run("");
  EXPECT_EQ(table.err, std::string(kHeader) + "\n");
  EXPECT_EQ(table.out, "\n");
}

// 100 iterations of one draw each, step 1/(t 0.1), no projection.
TEST_F(ExperimentsTest, RowOfOneExperiment) {
  const Table table = run("0.1 100 1 0 0 0 2 0\n");
  EXPECT_EQ(table.err, std::string(kHeader) + "\n");
  ASSERT_EQ(
      table.out.rfind("\n0.1\t\t100\t\t1\t\t0\t\t0\t\t0\t\t2\t\t0\t\t", 0), 0u);
  const auto rows = rows_of(table.out);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].size(), 16u);
  EXPECT_TRUE(is_whole_number(rows[0][8])) << rows[0][8];
  EXPECT_TRUE(is_whole_number(rows[0][9])) << rows[0][9];

  TrainingParams p;
  p.lambda = 0.1;
  p.num_iters = 100;
  p.batch_size = 1;
  RandomSequence random = record;
  const ScaledVector w = train_last(train, kDimension, p, random);
  EXPECT_EQ(results_of(rows[0]), printed_results(measure(w, train, test, 0.1)));
}

// The parameters are printed as read, in the stream's default format.
TEST_F(ExperimentsTest, ParametersPrintAsRead) {
  const Table table =
      run("0.00001 3 1 7 1 123.4567 1 0.5\n"
          "0.1 0 2147483647 4294967295 -3 2.5e-07 -1 1e6\n");
  const auto rows = rows_of(table.out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(rows[0].begin(), rows[0].begin() + 8),
            (std::vector<std::string>{"1e-05", "3", "1", "7", "1", "123.457",
                                      "1", "0.5"}));
  // The largest numbers each column takes.
  EXPECT_EQ(std::vector<std::string>(rows[1].begin(), rows[1].begin() + 8),
            (std::vector<std::string>{"0.1", "0", "2147483647", "4294967295",
                                      "-3", "2.5e-07", "-1", "1e+06"}));
  EXPECT_EQ(results_of(rows[1]),
            (std::vector<std::string>{"0", "1", "1", "1", "1", "1"}));
}

// T = 0 trains nothing and takes nothing from the generator: the next line
// trains as if it came first.
TEST_F(ExperimentsTest, ZeroIterationsMeasureTheZeroVector) {
  const Table table = run("0.5 0 3 0 0 0 2 0\n0.1 20 2 0 1 0.5 1 1\n");
  const auto rows = rows_of(table.out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(results_of(rows[0]),
            (std::vector<std::string>{"0", "1", "1", "1", "1", "1"}));

  TrainingParams p;
  p.lambda = 0.1;
  p.num_iters = 20;
  p.batch_size = 2;
  p.eta_rule = 1;
  p.eta_const = 0.5;
  p.proj_rule = 1;
  p.proj_const = 1;
  RandomSequence random = record;
  const ScaledVector w = train_last(train, kDimension, p, random);
  EXPECT_EQ(results_of(rows[1]), printed_results(measure(w, train, test, 0.1)));
}

// The lines share one generator in file order, so two equal lines give
// different rows, each equal to the re-derivation continued from the line
// before. numValid takes no part.
TEST_F(ExperimentsTest, LinesShareTheGeneratorInFileOrder) {
  const std::vector<std::string> lines = {
      "0.05 30 3 0 0 0 2 0", "0.05 30 3 9 0 0 2 0", "0.2 15 1 0 2 0.3 0 0",
      "0.01 25 2 5 1 0.8 1 0.7"};
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  // A last line without an end of line is an experiment like the others.
  text += "0.1 10 1 0 0 0 2 0";
  const Table table = run(text);
  const auto rows = rows_of(table.out);
  ASSERT_EQ(rows.size(), 5u);

  std::vector<TrainingParams> params(5);
  const double lambdas[] = {0.05, 0.05, 0.2, 0.01, 0.1};
  const int iters[] = {30, 30, 15, 25, 10};
  const int batches[] = {3, 3, 1, 2, 1};
  for (int i = 0; i < 5; ++i) {
    params[i].lambda = lambdas[i];
    params[i].num_iters = iters[i];
    params[i].batch_size = batches[i];
  }
  params[2].eta_rule = 2;
  params[2].eta_const = 0.3;
  params[2].proj_rule = 0;
  params[3].eta_rule = 1;
  params[3].eta_const = 0.8;
  params[3].proj_rule = 1;
  params[3].proj_const = 0.7;

  RandomSequence random = record;
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i);
    const ScaledVector w = train_last(train, kDimension, params[i], random);
    EXPECT_EQ(results_of(rows[i]),
              printed_results(measure(w, train, test, params[i].lambda)));
  }
  EXPECT_NE(results_of(rows[0]), results_of(rows[1]));
  EXPECT_EQ(table.err, std::string(kHeader) + "\n");
}

TEST_F(ExperimentsTest, NumValidDoesNotChangeTheResults) {
  const auto a = rows_of(run("0.1 40 2 0 0 0 2 0\n0.3 20 1 0 2 0.5 0 0\n").out);
  const auto b =
      rows_of(run("0.1 40 2 17 0 0 2 0\n0.3 20 1 3 2 0.5 0 0\n").out);
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 2u);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(results_of(a[i]), results_of(b[i]));
}

// Lines of white space are skipped; text after the eighth number and a
// carriage return before the end of line are ignored.
TEST_F(ExperimentsTest, BlankLinesAndTrailingText) {
  const Table table =
      run("\n   \n0.1 10 1 0 0 0 2 0 trailing words\n\t \r\n"
          "0.1 10 1 0 0 0 2 0\r\n\n");
  const auto rows = rows_of(table.out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "0.1");
  EXPECT_EQ(rows[1][7], "0");
}

// No draws need no examples: the empty set measures to zero losses.
TEST_F(ExperimentsTest, EmptyTrainingSetWithoutDraws) {
  const Table table =
      run_on(ExampleSet(), "0.5 0 3 0 0 0 2 0\n0.5 4 0 0 0 0 2 0\n");
  const auto rows = rows_of(table.out);
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows)
    EXPECT_EQ(results_of(row),
              (std::vector<std::string>{"0", "0", "0", "0", "1", "1"}));
}

// The header comes before the first training and each row as soon as its
// training ends, so that a batch cut short keeps the rows it finished.
TEST_F(ExperimentsTest, EachRowFollowsItsTraining) {
  const std::string path =
      dir.write("params.txt", "0.1 10 1 0 0 0 2 0\n0.1 0 1 0 0 0 2 0\n");
  std::ostringstream out, err;
  AnnouncingProgress announcer(err, &out);
  InMemorySource source(train.examples, train.labels);
  CRandGenerator generator;
  reset_rand();
  StreamTable table(out, err);
  run_experiment_file(path, source,
                      InMemoryScoringSet(train.examples, train.labels),
                      InMemoryScoringSet(test.examples, test.labels),
                      kDimension, generator, announced(announcer), {&table});
  const auto rows = rows_of(out.str());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(err.str(), std::string(kHeader) + "trained\ntrained\n\n");
  // Each announcement was made when exactly the rows before it were out.
  EXPECT_EQ(announcer.rows_seen, (std::vector<size_t>{0, 1}));
}

using ExperimentsDeathTest = ExperimentsTest;

TEST_F(ExperimentsDeathTest, MissingParameterFileEndsTheRun) {
  const std::string path = dir.file("absent.txt");
  EXPECT_EXIT(run_experiments(path, train.examples, train.labels, kDimension,
                              test.examples, test.labels),
              testing::ExitedWithCode(1), "^error w/ " + path + "\n$");
}

// A line without eight readable numbers, or with a number beyond its
// column's range, ends the run before the first training, naming the file
// and the line (counting skipped and comment lines). The set here is empty,
// so a training would end the run with another message.
TEST_F(ExperimentsDeathTest, BadLineEndsTheRunBeforeAnyTraining) {
  const std::string kEight =
      "expected eight numbers: lambda T k numValid e_r e_c p_r p_c";
  struct Case {
    const char* text;
    int line;
    std::string problem;
  };
  const Case cases[] = {
      {"0.1 100 1 0 0 0 2\n", 1, kEight},
      {"0.1 10 1 0 0 0 2 0\n\n0.1 abc 1 0 0 0 2 0\n", 3, kEight},
      {"0.1 10 1 0 0 0 2 0\nfoo\n0.1 10 1 0 0 0 2 0\n", 2, kEight},
      {"0.1 10 1 0 0 0 2 0\n0.1 10 1 0 0 0 2 x", 2, kEight},
      {"0.1 1e6 1 0 0 0 2 0\n", 1, kEight},
      {"0.1 10 1 0 0 nan 2 0\n", 1, kEight},
      {"0.1 10 1 0 0 0 2 0abc\n", 1, kEight},
      {"# comment\n0.1 10 1 0 0 0 2\n", 2, kEight},
      // Numbers the trainer's counts cannot hold.
      {"0.1 2147483648 1 0 0 0 2 0\n", 1,
       "T \"2147483648\" is not a whole number from 0 to 2147483647"},
      {"0.1 10 4294967295 0 0 0 2 0\n", 1,
       "k \"4294967295\" is not a whole number from 0 to 2147483647"},
      // A sign on an unsigned column would wrap around 2^32.
      {"0.1 -5 1 0 0 0 2 0\n", 1,
       "T \"-5\" is not a whole number from 0 to 2147483647"},
      {"0.1 10 1 -1 0 0 2 0\n", 1,
       "numValid \"-1\" is not a whole number from 0 to 4294967295"},
      {"0.1 10 1 0 2147483648 0 2 0\n", 1,
       "e_r \"2147483648\" is not a whole number from -2147483648 to "
       "2147483647"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = dir.write("bad.txt", c.text);
    const ExampleSet empty;
    EXPECT_EXIT(run_announcing(path, empty, test), testing::ExitedWithCode(1),
                testing::Eq(path + ":" + std::to_string(c.line) + ": " +
                            c.problem + "\n"));
  }
}

// Comment lines hold no experiment.
TEST_F(ExperimentsTest, CommentLinesAreSkipped) {
  const Table table =
      run("# lambda T k numValid e_r e_c p_r p_c\n  # indented\n"
          "0.1 10 1 0 0 0 2 0\n");
  EXPECT_EQ(rows_of(table.out).size(), 1u);
}

// A line that must draw from an empty training set stops the run before
// the first training (the line before it would train without a draw) and
// before any of the table is printed.
TEST_F(ExperimentsDeathTest, DrawsFromAnEmptySetEndTheRunBeforeAnyTraining) {
  const std::string path =
      dir.write("params.txt", "0.5 0 3 0 0 0 2 0\n0.5 4 1 0 0 0 2 0\n");
  const ExampleSet empty;
  EXPECT_EXIT(run_announcing(path, empty, test), testing::ExitedWithCode(1),
              "^Cannot train: the training set holds no example to draw\n$");
}

}  // namespace
