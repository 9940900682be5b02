// train_mpi's Newton's method against train's on 1 to 4 processes and one
// hybrid of processes and threads: the model and printed lines of one
// process, on a8a (where the shared data are), a generated set (factored
// and by conjugate gradients), three classes, a bias with class weights,
// and a start from a model; Newton's method is train_mpi's default, and
// -solver dual, -partitions and checkpoints keep the dual's.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mpi/mpi_launch.h"
#include "mpi/newton_parts.h"
#include "support/test_util.h"

using namespace brisvel;

namespace {

// Examples of `features` features, about 12 a line, two labels or more.
std::string generated_data(int lines, uint32_t features, int classes,
                           unsigned seed) {
  std::mt19937 rng(seed);
  std::ostringstream text;
  for (int i = 0; i < lines; ++i) {
    const int label = classes == 2 ? (rng() % 2 ? 1 : -1)
                                   : 1 + static_cast<int>(rng() % classes);
    text << label;
    uint32_t index = 1 + rng() % 7;
    for (int k = 0; k < 12 && index < features; ++k) {
      const double lean = (index % 3 == static_cast<uint32_t>(label + 3) % 3)
                              ? 0.4 * (label > 0 ? 1 : -1)
                              : 0;
      text << " " << index << ":"
           << (static_cast<int>(rng() % 2001) - 1000) / 1000.0 + lean;
      index += 1 + rng() % (2 * features / 12);
    }
    text << "\n";
  }
  return text.str();
}

// The printed lines without the times, which no two runs share.
std::string without_times(const std::string& text) {
  std::istringstream lines(text);
  std::string line, kept;
  while (std::getline(lines, line))
    if (line.find("time = ") == std::string::npos) kept += line + "\n";
  return kept;
}

ToolRun run_hybrid(int processes, int threads, const std::string& name,
                   const std::vector<std::string>& args) {
  return run_shell(mpirun_command(processes) + " -x OMP_NUM_THREADS=" +
                   std::to_string(threads) + " " + program_words(name, args));
}

struct Case {
  std::string name;
  std::vector<std::string> options;  // before the data and model files
  std::string data;
};

class NewtonMpi : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    cases = new std::vector<Case>;
    const std::string small = write_temp_file(generated_data(2500, 200, 2, 1));
    const std::string wide = write_temp_file(generated_data(1800, 3000, 2, 2));
    const std::string three = write_temp_file(generated_data(2000, 150, 3, 3));
    const std::string start = missing_temp_path();
    ToolRun first =
        run_tool("train", {"-solver", "dual", "-lambda", "0.01", "-epochs", "3",
                           "-model_format", "header", small, start});
    EXPECT_EQ(first.status, 0) << first.err;
    cases->push_back({"factored", {"-lambda", "0.0001"}, small});
    cases->push_back({"conjugate gradients", {"-lambda", "0.00001"}, wide});
    cases->push_back({"three classes", {"-lambda", "0.001"}, three});
    cases->push_back({"bias and class weights",
                      {"-lambda", "0.0003", "-bias", "1", "-w", "1", "3"},
                      small});
    cases->push_back(
        {"from a model", {"-lambda", "0.0001", "-init", start}, small});
    if (!real_data_dir().empty())
      cases->push_back(
          {"a8a", {"-lambda", "0.00001"}, real_data_dir() + "/a8a"});
  }
  static std::vector<Case>* cases;
};

std::vector<Case>* NewtonMpi::cases = nullptr;

// train_mpi's default and -solver newton give train -solver newton's model
// and lines on any number of processes, and with threads in each.
TEST_F(NewtonMpi, TheModelAndLinesOfOneProcess) {
  if (real_data_dir().empty())
    std::cout << "[ NOTE ] a8a left out: the shared data folder is absent\n";
  for (const Case& c : *cases) {
    SCOPED_TRACE(c.name);
    const std::string model = missing_temp_path();
    const ToolRun one = run_tool(
        "train",
        joined(joined({"-solver", "newton"}, c.options), {c.data, model}));
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_NE(one.out.find("newton iterations = "), std::string::npos);
    std::string notes = one.err;
    const std::string train_name = tool_path("train");
    if (notes.rfind(train_name, 0) == 0)
      notes = tool_path("train_mpi") + notes.substr(train_name.size());
    const auto expect_one = [&](const ToolRun& run, const std::string& many) {
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(without_times(run.out), without_times(one.out));
      EXPECT_EQ(run.err, notes);
      EXPECT_EQ(read_file(many), read_file(model));
    };
    for (int processes = 1; processes <= 4; ++processes) {
      SCOPED_TRACE(std::to_string(processes) + " processes");
      const std::string many = missing_temp_path();
      // The default on odd counts, -solver newton on even ones.
      std::vector<std::string> args = c.options;
      if (processes % 2 == 0) args = joined({"-solver", "newton"}, args);
      expect_one(run_mpi(processes, "train_mpi", joined(args, {c.data, many})),
                 many);
    }
    const std::string hybrid = missing_temp_path();
    SCOPED_TRACE("3 processes of 2 threads");
    expect_one(
        run_hybrid(3, 2, "train_mpi", joined(c.options, {c.data, hybrid})),
        hybrid);
  }
}

// Each process's run of whole blocks: from the first block that begins in
// its part, up to the next process's; a part in which no block begins, or
// an empty one, holds none.
TEST(NewtonBlocks, EachProcessRunsTheBlocksThatBeginInItsPart) {
  const struct {
    std::vector<uint64_t> parts;
    uint64_t blocks;
    std::vector<uint64_t> runs;
  } cases[] = {
      {{100}, 4, {0, 100}},
      {{50, 50}, 4, {0, 50, 100}},               // cut at a block's start
      {{30, 40, 30}, 4, {0, 50, 75, 100}},       // blocks of 25
      {{10, 10, 80}, 4, {0, 25, 25, 100}},       // none begins in part 1
      {{0, 60, 0, 40}, 3, {0, 0, 66, 66, 100}},  // empty parts
      {{7, 3}, 1, {0, 10, 10}},                  // one block
      {{33, 33, 34}, 64, {0, 34, 67, 100}},      // blocks of 1 or 2
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.parts));
    EXPECT_EQ(block_runs(PartLayout(c.parts), c.blocks), c.runs);
  }
}

// More processes than a block holds examples for: those before the last
// blocks' hold none, and the model is still one process's.
TEST_F(NewtonMpi, ProcessesWithoutABlock) {
  const std::string data = write_temp_file(generated_data(300, 40, 2, 4));
  const std::string model = missing_temp_path();
  const ToolRun one =
      run_tool("train", {"-solver", "newton", "-lambda", "0.001", data, model});
  ASSERT_EQ(one.status, 0) << one.err;
  const std::string many = missing_temp_path();
  const ToolRun run = run_mpi(5, "train_mpi", {"-lambda", "0.001", data, many});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(without_times(run.out), without_times(one.out));
  EXPECT_EQ(read_file(many), read_file(model));
}

// The dual keeps its bits where it is asked for: by -solver dual, by
// -partitions, or by a checkpoint, which Newton's method keeps none of;
// the automatic solver's dual in one process is its model.
TEST_F(NewtonMpi, TheDualWhereAskedFor) {
  const std::string data = write_temp_file(generated_data(1500, 100, 2, 5));
  const struct {
    std::vector<std::string> options;
  } cases[] = {{{"-solver", "dual", "-lambda", "0.01"}},
               {{"-partitions", "3", "-lambda", "0.001"}},
               {{"-lambda", "0.01", "-checkpoint", missing_temp_path()}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(program_words("train_mpi", c.options));
    const std::string model = missing_temp_path();
    const ToolRun one = run_tool("train", joined(c.options, {data, model}));
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(one.out.find("newton iterations"), std::string::npos);
    const std::string many = missing_temp_path();
    const ToolRun run =
        run_mpi(3, "train_mpi", joined(c.options, {data, many}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(without_times(run.out), without_times(one.out));
    EXPECT_EQ(read_file(many), read_file(model));
  }
}

// -times tells Newton's exchanges: a product sends at most two vectors of
// the dimension a process.
TEST_F(NewtonMpi, TimesTellTheBytesOfAProduct) {
  const std::string data = write_temp_file(generated_data(3000, 2000, 2, 6));
  const ToolRun run =
      run_mpi(3, "train_mpi",
              {"-times", "-lambda", "0.0001", data, missing_temp_path()});
  ASSERT_EQ(run.status, 0) << run.err;
  const size_t at = run.err.find("bytes a product ");
  ASSERT_NE(at, std::string::npos) << run.err;
  const double bytes = std::stod(run.err.substr(at + 16));
  EXPECT_GT(bytes, 0);
  EXPECT_LE(bytes, 2 * 8 * 2000.0);
}

}  // namespace
