// The predict tool: one line per example, the accuracy with its counts, and
// the same errors as the other tools.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_util.h"

using namespace brisvel;

namespace {

// Margins y <w, x>: 1.5, -0.5 (wrong), 0 (a zero margin is an error), 2.
const char kData[] = "1 0:1 1:1\n-1 0:1\n1 2:1\n-1 1:-2\n";
const char kModel[] = "0:0.5 1:1 \n";

TEST(PredictTool, WritesLabelsAndCountsZeroMarginsAsErrors) {
  const std::string data = write_temp_file(kData);
  const std::string model = write_temp_file(kModel);
  const std::string output = missing_temp_path();
  const ToolRun run = run_tool("predict", {data, model, output});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Accuracy = 50% (2/4)\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(output), "1\n1\n-1\n-1\n");
}

TEST(PredictTool, ValuesFollowTheLabel) {
  const std::string output = missing_temp_path();
  const ToolRun run = run_tool("predict", {"-values", write_temp_file(kData),
                                           write_temp_file(kModel), output});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(output), "1 1.5\n1 0.5\n-1 0\n-1 -2\n");
}

// A model entry beyond the data's dimension stores nothing and cannot shift
// a prediction.
TEST(PredictTool, ModelEntriesBeyondTheDataAreIgnored) {
  const std::string output = missing_temp_path();
  const ToolRun run = run_tool(
      "predict", {write_temp_file(kData),
                  write_temp_file("0:0.5 1:1 9:100 4294967295:1 \n"), output});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(output), "1\n1\n-1\n-1\n");
}

TEST(PredictTool, ErrorsNameThePath) {
  const std::string data = write_temp_file(kData);
  const std::string model = write_temp_file(kModel);
  const std::string missing = missing_temp_path();
  const std::string dir = temp_dir();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  std::vector<Case> cases = {
      {{missing, model, missing_temp_path()}, "error w/ " + missing + "\n"},
      {{data, missing, missing_temp_path()}, "error w/ " + missing + "\n"},
      {{dir, model, missing_temp_path()}, "error w/ " + dir + "\n"},
      {{data, dir, missing_temp_path()}, "error w/ " + dir + "\n"},
      {{data, model, dir}, "error w/ " + dir + "\n"},
      {{data, model, "/dev/full"}, "error w/ /dev/full\n"},
  };
  const std::string bad = write_temp_file("1 1:1\n1.5 1:1\n");
  cases.push_back({{bad, model, missing_temp_path()},
                   "Error reading SVM-light format. Abort.\n" + bad +
                       ":2: label \"1.5\" is not a whole number from "
                       "-2147483648 to 2147483647\n"});
  const std::string bad_model = write_temp_file("0 -2\n");
  cases.push_back({{data, bad_model, missing_temp_path()},
                   "error w/ " + bad_model + "\n" + bad_model +
                       ":1: entry \"0 -2\" is not index:value\n"});
  for (const Case& c : cases) {
    const ToolRun run = run_tool("predict", c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

const char kPredictUsageBody[] =
    " [options] <data-file> <model-file> <output-file>\n"
    "\nPredict a label for each example: a model of two classes gives the\n"
    "label of its positive side where <w, x> (plus its bias) is above 0,\n"
    "else the other; one of more classes the class of the largest value\n"
    "(the first listed of equal ones). Any whole number is a label of the\n"
    "data; the accuracy counts the examples whose label the model knows\n"
    "(0 or any other label stands for none).\n"
    "\"-\" as <data-file> reads standard input, as <output-file> writes "
    "standard output\n(the accuracy then goes to standard error).\n"
    "\nOPTIONS:\n"
    " -values also write the decision values, one a function of the model, "
    "in the order of its labels (default: off)\n"
    " -h print this text on standard output and exit (default: off)\n"
    " --help the same (default: off)\n"
    " --version print the version and exit (default: off)\n\n";

TEST(PredictTool, TooFewArgumentsPrintTheUsage) {
  const ToolRun run = run_tool("predict", {"data", "model"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "\nUSAGE: " + tool_path("predict") + kPredictUsageBody);
}

}  // namespace

namespace {

// The accuracy counts the labels written: a decision value of 0 is written
// as -1, which is right for an example labelled -1.
TEST(PredictTool, AccuracyCountsTheWrittenLabels) {
  const std::string output = missing_temp_path();
  const ToolRun run =
      run_tool("predict", {write_temp_file("-1 2:1\n1 2:1\n1 0:1\n"),
                           write_temp_file(kModel), output});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(output), "-1\n-1\n1\n");
  EXPECT_EQ(run.out, "Accuracy = 66.6667% (2/3)\n");
}

TEST(PredictTool, NoExamplesIsSaidAsSuch) {
  const std::string output = missing_temp_path();
  const ToolRun run = run_tool("predict", {write_temp_file("# nothing\n"),
                                           write_temp_file(kModel), output});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Accuracy = n/a: the data file holds no examples (0/0)\n");
  EXPECT_EQ(read_file(output), "");
}

TEST(PredictTool, AnOutputThatIsAnInputIsRefused) {
  const std::string data = write_temp_file(kData);
  const std::string model = write_temp_file(kModel);
  const std::string predict = tool_path("predict");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{data, model, data},
       predict + ": the output file " + data +
           " is the data file: refusing to overwrite it\n"},
      {{data, model, model},
       predict + ": the output file " + model +
           " is the model file: refusing to overwrite it\n"},
  };
  for (const Case& c : cases) {
    const ToolRun run = run_tool("predict", c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
  }
  // Standard input is the file it reads.
  const ToolRun run = run_shell(predict + " - " + shell_quote(model) + " " +
                                shell_quote(data) + " < " + shell_quote(data));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, predict + ": the output file " + data +
                         " is the data file (standard input): refusing to "
                         "overwrite it\n");
  EXPECT_EQ(read_file(data), kData);
  EXPECT_EQ(read_file(model), kModel);
}

}  // namespace

namespace {

// Help and version go to standard output with status 0, whatever else the
// command line holds.
TEST(PredictTool, HelpAndVersion) {
  for (const char* option : {"-h", "--help"}) {
    const ToolRun run = run_tool("predict", {option});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "\nUSAGE: " + tool_path("predict") + kPredictUsageBody);
    EXPECT_EQ(run.err, "");
  }
  const ToolRun run = run_tool("predict", {"--version", "a", "b"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "brisvel " + read_file(std::string(BRISVEL_SOURCE_DIR) +
                                            "/VERSION"));
}

// "-" reads the data from standard input and writes the predictions to
// standard output, the accuracy then on standard error.
TEST(PredictTool, StandardStreams) {
  const std::string data = write_temp_file(kData);
  const std::string model = write_temp_file(kModel);
  const ToolRun run =
      run_shell(tool_path("predict") + " - " + model + " - < " + data);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "1\n1\n-1\n-1\n");
  EXPECT_EQ(run.err, "Accuracy = 50% (2/4)\n");
  // A pipe is read by the block reader.
  const ToolRun piped = run_shell("cat " + data + " | " + tool_path("predict") +
                                  " -values - " + model + " -");
  EXPECT_EQ(piped.out, "1 1.5\n1 0.5\n-1 0\n-1 -2\n");
  // A bad line is told with the stream's name.
  const ToolRun bad = run_shell("printf '1 1:1\\n1.5 1:1\\n' | " +
                                tool_path("predict") + " - " + model + " -");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err,
            "Error reading SVM-light format. Abort.\nstandard input:2: label "
            "\"1.5\" is not a whole number from -2147483648 to 2147483647\n");
}

}  // namespace

namespace {

// A model that cannot be used scores nothing: not one prediction reaches
// standard output before its error, which comes after the data file's own.
TEST(PredictTool, AModelThatCannotBeUsedWritesNoPrediction) {
  const std::string data = write_temp_file(kData);
  const std::string bad_model = write_temp_file("0:1 1:x \n");
  const ToolRun run = run_tool("predict", {data, bad_model, "-"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "error w/ " + bad_model + "\n" + bad_model +
                         ":1: entry \"1:x\" is not index:value\n");
}

// Data of labels other than 1 and -1 with a model that cannot be used: the
// model's fault is told, never a label of the data that the scoring would
// take.
TEST(PredictTool, AModelsFaultIsToldWithDataOfManyLabels) {
  const std::string data = write_temp_file("1 1:1\n2 1:1\n5 2:1\n");
  struct Case {
    std::string model, err;
  };
  const std::vector<Case> cases = {
      {"brisvel-model 1\nlabels 1 2 5\ndimension 5\nbias 0\nweights 3\n"
       "1:1 \n1:2 \n7:1 \n",
       ":8: entry \"7:1\" is beyond the dimension, 5\n"},
      {"brisvel-model 1\nlabels 1 2 5\ndimension 5\nbias 0\nweights 2\n",
       ":5: weights 2 for 3 labels: one function for two labels, or one a "
       "label\n"},
  };
  for (const Case& c : cases) {
    const std::string model = write_temp_file(c.model);
    const ToolRun run = run_tool("predict", {data, model, "-"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "error w/ " + model + "\n" + model + c.err);
  }
}

std::string folder_listing(const std::string& dir) {
  return run_shell("ls -A " + shell_quote(dir)).out;
}

// A run that ends with status 1 leaves the old predictions as they were:
// an accuracy that cannot be printed, predictions beyond the size limit
// (SIGXFSZ is a write error).
TEST(PredictTool, AFailedRunLeavesTheOldPredictions) {
  const std::string sample = std::string(BRISVEL_SOURCE_DIR) + "/samples/";
  const std::string model = write_temp_file(kModel);
  struct Case {
    std::string before, after, err;
  };
  const std::vector<Case> cases = {
      {"", " > /dev/full", "error w/ standard output\n"},
      // 512-byte blocks; the predictions of the sample take more.
      {"ulimit -f 1; ", "", "error w/ out\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const std::string dir = missing_temp_path();
    ASSERT_EQ(run_shell("mkdir " + shell_quote(dir) + " && echo old > " +
                        shell_quote(dir + "/out"))
                  .status,
              0);
    const ToolRun run = run_shell("cd " + shell_quote(dir) + " && " + c.before +
                                  shell_quote(tool_path("predict")) + " " +
                                  shell_quote(sample + "test.txt") + " " +
                                  shell_quote(model) + " out" + c.after);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(read_file(dir + "/out"), "old\n");
    EXPECT_EQ(folder_listing(dir), "out\n");
  }
}

// Whether this system makes temporary files without a name in dir.
bool makes_unnamed_files(const std::string& dir) {
#ifdef O_TMPFILE
  const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
#else
  return false;
#endif
}

// predict holds its output's temporary file while it reads; a signal that
// ends it there leaves the old output and no temporary file. SIGKILL, which
// no handler sees, leaves none either where temporary files have no name.
TEST(PredictTool, SignalsLeaveNoTemporaryFile) {
  const std::string model = write_temp_file(kModel);
  std::vector<std::pair<std::string, int>> signals = {
      {"INT", 2},   {"TERM", 15}, {"HUP", 1},   {"QUIT", 3},
      {"USR1", 10}, {"ALRM", 14}, {"PIPE", 13}, {"USR2", 12}};
  if (makes_unnamed_files(temp_dir())) signals.push_back({"KILL", 9});
  for (const auto& [name, number] : signals) {
    SCOPED_TRACE(name);
    const std::string dir = missing_temp_path();
    ASSERT_EQ(run_shell("mkdir " + shell_quote(dir) + " && cd " +
                        shell_quote(dir) + " && mkfifo in && echo old > out")
                  .status,
              0);
    // The writer keeps the pipe open: predict waits for its data.
    const ToolRun run = run_shell(
        "cd " + shell_quote(dir) + " && { sleep 30 > in & writer=$!; " +
        "timeout --preserve-status -s " + name + " 0.5 " +
        shell_quote(tool_path("predict")) + " - " + shell_quote(model) +
        " out < in; echo $?; kill $writer; }");
    EXPECT_EQ(run.out, std::to_string(128 + number) + "\n");
    EXPECT_EQ(read_file(dir + "/out"), "old\n");
    EXPECT_EQ(folder_listing(dir), "in\nout\n");
  }
}

}  // namespace
