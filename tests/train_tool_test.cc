// The train tool from the shell: its command line reaches the library
// trainer unchanged, each mode picks its trainer, and bad command lines get
// the usage text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_util.h"
#include "training/brisvel_optimize.h"

namespace {

const char kData[] =
    "1 1:0.5 2:1 4:0.25\n-1 2:1 3:0.5\n1 1:1 3:-0.5\n-1 3:1 4:1\n"
    "1 1:0.75 4:-0.5\n-1 2:0.5 3:0.5 4:0.5\n";

struct Sets {
  std::vector<simple_sparse_vector> train, test;
  std::vector<int> train_labels, test_labels;
  uint32_t dimension = 0;
};

Sets read_sets(const std::string& train_path, const std::string& test_path) {
  Sets s;
  long seconds = 0;
  ReadData(train_path, s.train, s.train_labels, s.dimension, seconds);
  uint32_t test_dimension = 0;
  ReadData(test_path, s.test, s.test_labels, test_dimension, seconds);
  return s;
}

// The eight printed results without the two CPU times, which may differ.
std::string results_without_times(const std::string& out) {
  std::istringstream lines(out);
  std::string line, kept;
  while (std::getline(lines, line))
    if (line.find("time = ") == std::string::npos) kept += line + "\n";
  return kept;
}

std::string expected_results(double obj, double norm, double loss,
                             double zero_one, double test_loss,
                             double test_zero_one) {
  std::ostringstream os;
  os << "objective = " << obj << "\nsquared norm = " << norm
     << "\nhinge loss = " << loss << "\ntraining error = " << zero_one
     << "\ntest hinge loss = " << test_loss
     << "\ntest error = " << test_zero_one << "\n";
  return os.str();
}

enum class Trainer { kLast, kAverage, kValidate };

struct ModeCase {
  std::vector<std::string> options;
  Trainer trainer;
  int num_avg_or_valid;
};

// Runs the library trainer from the generator's default state, as a fresh
// process would.
std::string library_run(const Sets& s, const std::string& model_path,
                        Trainer trainer, int extra) {
  srand(1);
  long train_seconds, eval_seconds;
  double obj, norm, loss, zero_one, test_loss, test_zero_one;
  const double lambda = 0.01, eta_const = 0.5, proj_const = 3;
  const int iters = 60, k = 2, eta_rule = 1, proj_rule = 1;
  switch (trainer) {
    case Trainer::kLast:
      LearnReturnLast(s.train, s.train_labels, s.dimension, s.test,
                      s.test_labels, lambda, iters, k, model_path,
                      train_seconds, eval_seconds, obj, norm, loss, zero_one,
                      test_loss, test_zero_one, eta_rule, eta_const, proj_rule,
                      proj_const);
      break;
    case Trainer::kAverage:
      Learn(s.train, s.train_labels, s.dimension, s.test, s.test_labels, lambda,
            iters, k, extra, model_path, train_seconds, eval_seconds, obj, norm,
            loss, zero_one, test_loss, test_zero_one, eta_rule, eta_const,
            proj_rule, proj_const);
      break;
    case Trainer::kValidate:
      LearnAndValidate(s.train, s.train_labels, s.dimension, s.test,
                       s.test_labels, lambda, iters, k, extra, model_path,
                       train_seconds, eval_seconds, obj, norm, loss, zero_one,
                       test_loss, test_zero_one, eta_rule, eta_const, proj_rule,
                       proj_const);
      break;
  }
  return expected_results(obj, norm, loss, zero_one, test_loss, test_zero_one);
}

TEST(TrainTool, EachModeMatchesItsLibraryTrainerByteForByte) {
  const std::string data = write_temp_file(kData);
  const std::string test = write_temp_file("1 1:1\n-1 3:1 5:2\n");
  const Sets sets = read_sets(data, test);
  const std::vector<std::string> common = {
      "-lambda",     "0.01", "-iters",     "60",  "-k",         "2",
      "-eta_rule",   "1",    "-eta_const", "0.5", "-proj_rule", "1",
      "-proj_const", "3",    "-test",      test};
  const std::vector<ModeCase> cases = {
      {{}, Trainer::kLast, 0},
      {{"-avg", "7"}, Trainer::kAverage, 7},
      {{"-valid", "4"}, Trainer::kValidate, 4},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "last iterate" : c.options[0]);
    const std::string tool_model = missing_temp_path();
    std::vector<std::string> args = common;
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(data);
    args.push_back(tool_model);
    const ToolRun run = run_tool("train", args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    const std::string library_model = missing_temp_path();
    const std::string expected =
        library_run(sets, library_model, c.trainer, c.num_avg_or_valid);
    EXPECT_EQ(read_file(tool_model), read_file(library_model));
    EXPECT_EQ(results_without_times(run.out), expected);
    EXPECT_EQ(run.out.rfind("training time = ", 0), 0u);
  }
}

TEST(TrainTool, DefaultsTrainAUsefulModelOnTheBundledSample) {
  const std::string sample = std::string(BRISVEL_SOURCE_DIR) + "/samples/";
  const std::string model = missing_temp_path();
  const ToolRun run = run_tool(
      "train", {"-test", sample + "test.txt", sample + "train.txt", model});
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::string line;
  double test_error = 1;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    if (line.rfind("test error = ", 0) == 0)
      test_error = std::stod(line.substr(13));
  }
  EXPECT_EQ(count, 8);
  EXPECT_LT(test_error, 0.2);
}

TEST(TrainTool, ExperimentsPrintOnlyTheTable) {
  const std::string data = write_temp_file(kData);
  const std::string params =
      write_temp_file("0.1 20 1 0 0 0 2 0\n0.01 30 2 5 2 0.5 0 0\n");
  const ToolRun run = run_tool("train", {"-experiments", params, data});
  ASSERT_EQ(run.status, 0) << run.err;

  std::vector<simple_sparse_vector> examples;
  std::vector<int> labels;
  uint32_t dimension = 0;
  long seconds = 0;
  ReadData(data, examples, labels, dimension, seconds);
  srand(1);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  run_experiments(params, examples, labels, dimension, {}, {});
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(run.out, out);
  EXPECT_EQ(run.err, err);
  EXPECT_EQ(run.out.substr(0, 1), "\n");
  EXPECT_EQ(run.err.substr(0, 8), "lambda\t\t");
}

TEST(TrainTool, UnusableCommandLinesPrintTheUsage) {
  const std::string data = write_temp_file(kData);
  struct Case {
    std::vector<std::string> args;
    std::string message;  // the line before the usage text, if any
  };
  const std::string train = tool_path("train");
  const std::vector<Case> cases = {
      {{}, ""},
      {{data}, train + ": no model file given\n"},
      {{"-avg", "3", "-valid", "2", data, "m"},
       train + ": -avg and -valid exclude each other\n"},
      {{"-experiments", "p", data, "m"},
       train + ": -experiments writes no model file\n"},
      {{"-experiments", "p", "-avg", "2", data},
       train + ": -experiments trains the last iterate: no -avg or -valid\n"},
      {{"-iters"}, train + ": Expecting parameter value after -iters\n"},
      {{"-bogus", data, "m"}, train + ": -bogus is not a valid argument.\n"},
      {{data, "m", "extra"}, train + ": too many master arguments (extra).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args[0]);
    const ToolRun run = run_tool("train", c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    ASSERT_EQ(run.err.compare(0, c.message.size(), c.message), 0) << run.err;
    const std::string usage = run.err.substr(c.message.size());
    EXPECT_EQ(
        usage.rfind(
            "\nUSAGE: " + train + " [options] <train-file> <model-file>\n", 0),
        0u)
        << usage;
    EXPECT_NE(usage.find(" -valid N: return the best of five checkpoints"),
              std::string::npos);
  }
}

TEST(TrainTool, UsageListsEveryOptionWithItsDefault) {
  const ToolRun run = run_tool("train", {});
  for (const char* option :
       {"-lambda", "-iters", "-k", "-eta_rule", "-eta_const", "-proj_rule",
        "-proj_const", "-avg", "-valid", "-test", "-experiments"}) {
    const size_t at = run.err.find(std::string("\n ") + option + " ");
    ASSERT_NE(at, std::string::npos) << option;
    const size_t end = run.err.find('\n', at + 1);
    EXPECT_NE(run.err.substr(at, end - at).find("(default"), std::string::npos)
        << option;
  }
}

TEST(TrainTool, InputErrorsEndWithOneLine) {
  const std::string data = write_temp_file(kData);
  const std::string missing = missing_temp_path();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{missing, "m"}, "error w/ " + missing + "\n"},
      {{"-test", missing, data, missing_temp_path()},
       "error w/ " + missing + "\n"},
      {{"-iters", "5", data, temp_dir()}, "error w/ " + temp_dir() + "\n"},
      {{"-experiments", temp_dir(), data}, "error w/ " + temp_dir() + "\n"},
      {{"-iters", "5", data, "/dev/full"}, "error w/ /dev/full\n"},
  };
  for (const Case& c : cases) {
    const ToolRun run = run_tool("train", c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace
