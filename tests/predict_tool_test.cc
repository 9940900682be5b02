// The predict tool: one line per example, the accuracy with its counts, and
// the same errors as the other tools.
#include <gtest/gtest.h>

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
