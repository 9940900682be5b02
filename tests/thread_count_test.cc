// Every result of the tools is the same for 1, 2, 3 and all threads: model
// files, printed values, tables, predictions and messages, on files large
// enough that the reader splits them, with a batch, a validation sample and
// a dimension large enough for the parallel margins, scores and coordinate
// loops, and the dual solver's partitions (fewer and more than threads).
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_util.h"

using namespace brisvel;

namespace {

// About 4 MB of data over 50,000 features.
std::string generated_data(unsigned seed, int lines) {
  std::mt19937 rng(seed);
  std::ostringstream out;
  for (int k = 0; k < lines; ++k) {
    out << (rng() % 2 ? "1" : "-1");
    uint32_t index = rng() % 200;
    for (int i = 0; i < 40; ++i) {
      index += 1 + rng() % 2500;
      out << " " << index << ":" << (rng() % 2000) / 1000.0 - 1.0;
    }
    out << "\n";
  }
  return out.str();
}

// Lines of `pairs` pairs spread over [0, dimension), the first line's last
// pair at dimension - 1.
std::string wide_data(unsigned seed, int lines, int pairs, uint32_t dimension) {
  std::mt19937 rng(seed);
  std::ostringstream out;
  for (int k = 0; k < lines; ++k) {
    out << (rng() % 2 ? "1" : "-1");
    uint32_t index = rng() % 50;
    for (int i = 0; i < pairs && index < dimension - 1; ++i) {
      out << " " << index << ":" << (rng() % 2000) / 1000.0 - 1.0;
      index += 1 + rng() % (2 * dimension / pairs);
    }
    if (k == 0) out << " " << dimension - 1 << ":0.5";
    out << "\n";
  }
  return out.str();
}

class ThreadCountTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    train_path = new std::string(write_temp_file(generated_data(1, 12000)));
    test_path = new std::string(write_temp_file(generated_data(2, 3000)));
  }
  static std::string* train_path;
  static std::string* test_path;
};

std::string* ThreadCountTest::train_path = nullptr;
std::string* ThreadCountTest::test_path = nullptr;

// CPU seconds grow with the threads that spend them: the printed times and
// the table's tTime and coTime columns (fields 9 and 10) are left out.
std::string without_times(const std::string& text) {
  std::istringstream lines(text);
  std::string line, kept;
  while (std::getline(lines, line)) {
    if (line.find("time = ") != std::string::npos) continue;
    std::istringstream fields(line);
    std::string field, row;
    for (int column = 1; fields >> field; ++column)
      if (column != 9 && column != 10) row += field + " ";
    kept += row + "\n";
  }
  return kept;
}

// What a command line gives with OMP_NUM_THREADS set to threads (empty: not
// set, every core): its status, outputs and the file it writes.
std::string outcome(const std::string& threads, const std::string& command,
                    const std::string& written) {
  const std::string env = threads.empty() ? "unset OMP_NUM_THREADS; "
                                          : "OMP_NUM_THREADS=" + threads + " ";
  const ToolRun run = run_shell(env + command);
  return std::to_string(run.status) + "\n" + without_times(run.out) + run.err +
         "\n" + (written.empty() ? "" : read_file(written));
}

void expect_same_for_every_thread_count(const std::string& command,
                                        const std::string& written) {
  SCOPED_TRACE(command);
  const std::string one = outcome("1", command, written);
  for (const char* threads : {"2", "3", ""}) {
    SCOPED_TRACE(std::string("threads ") + (*threads ? threads : "all"));
    EXPECT_EQ(outcome(threads, command, written), one);
  }
}

TEST_F(ThreadCountTest, TrainersGiveTheSameModelAndResults) {
  const std::string model = missing_temp_path();
  const std::string train = tool_path("train") + " -test " + *test_path + " ";
  for (const char* options :
       {"-iters 3000", "-iters 40 -k 4100", "-iters 400 -avg 300",
        "-iters 300 -eta_rule 1 -eta_const 0.5 -k 4",
        "-iters 200 -valid 5000 -k 2", "-solver dual -lambda 0.001",
        "-partitions 6 -lambda 0.001 -epochs 30",
        "-partitions 13 -shrinking 0 -epochs 12"}) {
    expect_same_for_every_thread_count(
        train + std::string(options) + " " + *train_path + " " + model, model);
  }
}

// The dual solver's whole state after every round (its checkpoint: the
// weights, the dual variables, which examples are set aside), for
// partitions fewer and more than the threads.
TEST_F(ThreadCountTest, TheDualSolversStateIsTheSame) {
  const std::string model = missing_temp_path();
  const std::string checkpoint = missing_temp_path();
  for (const char* options :
       {"-partitions 1", "-partitions 3", "-partitions 8"})
    expect_same_for_every_thread_count(
        tool_path("train") + " -solver dual -lambda 0.0005 -epochs 12 " +
            options + " -checkpoint " + checkpoint + " -checkpoint_every 1 " +
            *train_path + " " + model,
        checkpoint);
}

// Training in passes (-solver sgd): the default (rule, mean, fitted offset), a
// batch scored on every thread, the last iterate, and another step rule.
TEST_F(ThreadCountTest, TrainingInPassesGivesTheSameModelAndResults) {
  const std::string model = missing_temp_path();
  const std::string train = tool_path("train") + " -test " + *test_path + " ";
  for (const char* options : {"-solver sgd", "-epochs 3 -k 4100 -tol 0.0001",
                              "-epochs 2.5 -average 0 -k 3",
                              "-tol 0.01 -eta_rule 1 -eta_const 0.5"}) {
    expect_same_for_every_thread_count(
        train + std::string(options) + " " + *train_path + " " + model, model);
  }
}

TEST_F(ThreadCountTest, ExperimentTablesAreTheSame) {
  const std::string params =
      write_temp_file("0.001 200 1 0 0 0 0 0\n0.0001 30 4200 0 1 0.5 1 10\n");
  expect_same_for_every_thread_count(
      tool_path("train") + " -experiments " + params + " " + *train_path, "");
}

TEST_F(ThreadCountTest, ScoringToolsGiveTheSameOutput) {
  const std::string model = missing_temp_path();
  ASSERT_EQ(run_tool("train", {"-iters", "2000", *train_path, model}).status,
            0);
  expect_same_for_every_thread_count(tool_path("test_objective") +
                                         " -lambda 0.001 " + *train_path + " " +
                                         model,
                                     "");
  const std::string predictions = missing_temp_path();
  expect_same_for_every_thread_count(tool_path("predict") + " -values " +
                                         *train_path + " " + model + " " +
                                         predictions,
                                     predictions);
}

// Labels of many classes, a bias (which the parallel reader adds to every
// example, sizing its parts for it) and class weights: the same models,
// results and predictions for any count.
TEST_F(ThreadCountTest, ClassesBiasAndWeightsGiveTheSameOutput) {
  const std::string three = missing_temp_path(), two = missing_temp_path();
  ASSERT_EQ(run_shell("awk '{ $1 = NR % 3; print }' " + *train_path + " > " +
                      three + " && awk '{ $1 = $1 > 0 ? 5 : 0; print }' " +
                      *train_path + " > " + two)
                .status,
            0);
  const std::string model = missing_temp_path();
  for (const std::string& options :
       {"-iters 300 -bias 1 -w 1 2 " + three,
        "-iters 30 -k 4100 -bias 0.5 -w 5 3 " + two,
        "-iters 200 -avg 100 -bias 2 " + two,
        "-partitions 5 -epochs 20 -bias 1 -w 2 3 " + three})
    expect_same_for_every_thread_count(
        tool_path("train") + " " + options + " " + model, model);
  const std::string predictions = missing_temp_path();
  ASSERT_EQ(
      run_tool("train", {"-iters", "300", "-bias", "1", three, model}).status,
      0);
  expect_same_for_every_thread_count(tool_path("predict") + " -values " +
                                         three + " " + model + " " +
                                         predictions,
                                     predictions);
}

// The only bad line at the very end, in the reader's last range; and a bad
// line early with another after it: the message is the first one's.
TEST_F(ThreadCountTest, TheFirstBadLineIsToldWhateverTheCount) {
  const std::string data = generated_data(3, 9000);
  const std::string model = write_temp_file("0:1 \n");
  for (const std::string& text :
       {data + "1 3:x\n", data.substr(0, 5000) + "\n" + data + "0 1:1\n"}) {
    const std::string path = write_temp_file(text);
    expect_same_for_every_thread_count(
        tool_path("test_objective") + " " + path + " " + model, "");
    const std::string trained = missing_temp_path();
    expect_same_for_every_thread_count(
        tool_path("train") + " " + path + " " + trained, "");
  }
}

// Over more coordinates than a coordinate loop gives one thread, the dual
// solver sums its partitions' changes by ranges of coordinates on every
// thread: its state is the same for every count, with changes kept as pairs
// (400,000 coordinates, 4 partitions) and as dense values (270,000, 2
// partitions, each touching more than half of them).
TEST_F(ThreadCountTest, TheDualSolversChangesOverManyCoordinatesAreTheSame) {
  const std::string sparse = write_temp_file(wide_data(4, 1500, 40, 400000));
  const std::string dense = write_temp_file(wide_data(5, 2400, 200, 270000));
  const std::string model = missing_temp_path();
  const std::string checkpoint = missing_temp_path();
  for (const std::string& options : {"-partitions 4 -epochs 6 " + sparse,
                                     "-partitions 2 -epochs 4 " + dense})
    expect_same_for_every_thread_count(
        tool_path("train") + " -solver dual -lambda 0.001 -checkpoint " +
            checkpoint + " -checkpoint_every 1 " + options + " " + model,
        checkpoint);
}

// Newton's method sums over examples in blocks of the set's order, each
// block on one thread: the same model and lines for every count, by
// conjugate gradients (50,000 features, several blocks) and factored (300
// features, 64 blocks, a bias and a class weight).
TEST_F(ThreadCountTest, NewtonsBlocksGiveTheSameModelAndResults) {
  const std::string narrow = write_temp_file(wide_data(6, 20000, 12, 300));
  const std::string model = missing_temp_path();
  for (const std::string& options : {"-lambda 0.001 " + *train_path,
                                     "-lambda 0.0001 -bias 1 -w 1 2 " + narrow})
    expect_same_for_every_thread_count(
        tool_path("train") + " -solver newton " + options + " " + model, model);
}

}  // namespace
