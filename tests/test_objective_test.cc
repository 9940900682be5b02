// The evaluator as a user runs it: output, messages, usage text and exit
// statuses.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "data/formats/model_file.h"
#include "support/test_util.h"
#include "training/brisvel_optimize.h"
#include "training/scoring.h"
#include "training/streamed_scoring.h"

using namespace brisvel;

namespace {

const char kTool[] = "test_objective";

std::string usage() {
  return "\nUSAGE: " + tool_path(kTool) +
         " [options] <data-file> <model-file>\n\nTest me\n\nOPTIONS:\n"
         " -lambda regularization parameter\n\n";
}

const char kWorkedData[] = "1 0:1\n-1 1:1\n";
const char kWorkedModel[] = "0:0.5 1:-0.5 \n";

void expect_run(const ToolRun& run, int status, const std::string& out,
                const std::string& err) {
  EXPECT_EQ(run.status, status);
  EXPECT_EQ(run.out, out);
  EXPECT_EQ(run.err, err);
}

TEST(TestObjectiveTest, ObjectiveOfTheWorkedExampleAndItsVariants) {
  const std::string data = write_temp_file(kWorkedData);
  const std::string model = write_temp_file(kWorkedModel);
  struct Case {
    std::vector<std::string> args;
    const char* out;
  };
  const std::string empty_model = write_temp_file("");
  // A coordinate the data lacks still counts in the norm: 0.25 + 4 + 0.25.
  const std::string wide_model = write_temp_file("0:0.5 7:2 1:-0.5 \n");
  const Case cases[] = {
      {{data, model}, "Obj value = 0.75\n"},
      {{"-lambda", "1", data, model}, "Obj value = 0.75\n"},
      {{"-lambda", "2", data, model}, "Obj value = 1\n"},
      {{"-lambda", "0", data, model}, "Obj value = 0.5\n"},
      {{"-lambda", "-1", data, model}, "Obj value = 0.25\n"},
      {{"-lambda", "5", data, empty_model}, "Obj value = 1\n"},
      {{data, wide_model}, "Obj value = 2.75\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    expect_run(run_tool(kTool, c.args), 0, c.out, "");
  }
}

TEST(TestObjectiveTest, UsageTextForTooFewItemsOrAParseError) {
  const std::string data = write_temp_file(kWorkedData);
  const std::string p = tool_path(kTool);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{}, ""},
      {{data}, ""},
      {{"-lambda", "0.5"}, ""},
      // A path missing after an option is a missing path too.
      {{"-lambda", "2", data}, ""},
      {{data, ""}, ""},
      {{"-lambda"}, p + ": Expecting parameter value after -lambda\n"},
      {{"-l", "1", data, data}, p + ": -l is not a valid argument.\n"},
      {{data, data, data}, p + ": too many master arguments (" + data + ").\n"},
      {{data, "-lambda", "2"}, p + ": too many master arguments (2).\n"},
      // A lone "-" is no option and, before the paths, no path: the
      // registry's rule (standard input is /dev/stdin).
      {{"-", data}, p + ": - is not a valid argument.\n"},
      {{"-lambda", "1", "-", data}, p + ": - is not a valid argument.\n"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    expect_run(run_tool(kTool, c.args), 1, "", c.message + usage());
  }
}

TEST(TestObjectiveTest, InputErrorsNameTheFileAndExitOne) {
  const std::string data = write_temp_file(kWorkedData);
  const std::string model = write_temp_file(kWorkedModel);
  const std::string missing = missing_temp_path();
  const std::string bad_label = write_temp_file("1 0:1\n2 1:1\n");
  const std::string wrapping_index = write_temp_file("1 4294967295:1\n");
  const std::string empty_line = write_temp_file("1 0:1\n\n");
  const std::string swapped_model = write_temp_file("0 -2\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{missing, model}, "error w/ " + missing + "\n"},
      // The data file is read before the model file is opened.
      {{missing, missing + "2"}, "error w/ " + missing + "\n"},
      {{bad_label, missing},
       "Error reading SVM-light format. Abort.\n" + bad_label +
           ":2: label \"2\" is not 1 or -1\n"},
      {{wrapping_index, model},
       "Error reading SVM-light format. Abort.\n" + wrapping_index +
           ":1: index 4294967295 is beyond the largest, 4294967294\n"},
      {{empty_line, model},
       "Error reading SVM-light format. Abort.\n" + empty_line +
           ":2: the line holds no label\n"},
      // A model whose entries are not index:value is an error, not a
      // shorter model; the data file's faults still come first.
      {{data, swapped_model},
       "error w/ " + swapped_model + "\n" + swapped_model +
           ":1: entry \"0 -2\" is not index:value\n"},
      {{bad_label, swapped_model},
       "Error reading SVM-light format. Abort.\n" + bad_label +
           ":2: label \"2\" is not 1 or -1\n"},
      // The paths swapped: the model text is not a data file.
      {{model, data},
       "Error reading SVM-light format. Abort.\n" + model +
           ":1: label \"0:0.5\" is not 1 or -1\n"},
      {{data, missing}, "error w/ " + missing + "\n"},
      {{temp_dir(), model}, "error w/ " + temp_dir() + "\n"},
      {{data, temp_dir()}, "error w/ " + temp_dir() + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    expect_run(run_tool(kTool, c.args), 1, "", c.err);
  }
}

// The mean of no losses is 0 / 0; the run still succeeds.
TEST(TestObjectiveTest, DataWithoutExamplesPrintsNaN) {
  const std::string model = write_temp_file(kWorkedModel);
  volatile double zero = 0;
  const std::string nan_text = stream_text((0.0 * 1.0) * 0.5 + zero / zero);
  for (const char* text : {"", "# only a comment\n"}) {
    SCOPED_TRACE(text);
    expect_run(run_tool(kTool, {write_temp_file(text), model}), 0,
               "Obj value = " + nan_text + "\n", "");
  }
}

// A vector written by print reads back to the same coordinates up to the six
// digits of the text, and the tool's objective is the library's on the
// vector so read.
TEST(TestObjectiveTest, PrintedModelReadsBackThroughTheTool) {
  const std::string data_path =
      std::string(BRISVEL_SOURCE_DIR) + "/samples/train.txt";
  std::vector<simple_sparse_vector> examples;
  std::vector<int> labels;
  uint32_t dimension = 0;
  long seconds = 0;
  ReadData(data_path, examples, labels, dimension, seconds);
  ASSERT_GT(examples.size(), 100u);

  // Something like a training run: add examples, shrink, add again.
  WeightVector w(dimension);
  for (size_t k = 0; k < 100; ++k) {
    w.add(examples[k], labels[k] * 0.37 / (k + 1));
    if (k % 10 == 9) w.scale(0.9);
  }
  std::ostringstream text;
  w.print(text);
  const std::string model_path = write_temp_file(text.str());

  const Model loaded = parse_model(text.str(), "model");
  for (uint32_t i = 0; i < dimension; ++i) {
    const double original = w.multiplier * w.values[i];
    EXPECT_NEAR(loaded.functions[0].weight(i), original,
                5e-6 * std::abs(original))
        << "coordinate " << i;
  }

  const ToolRun run =
      run_tool(kTool, {"-lambda", "0.01", data_path, model_path});
  const double objective =
      model_objective(loaded, InMemoryExamples(examples, labels), 0.01);
  expect_run(run, 0, "Obj value = " + stream_text(objective) + "\n", "");
  EXPECT_NEAR(
      objective,
      model_objective(Model(w), InMemoryExamples(examples, labels), 0.01),
      1e-5 * objective);
}

}  // namespace

namespace {

TEST(TestObjectiveTest, AFailedWriteToStandardOutputIsAnError) {
  const std::string data = write_temp_file(kWorkedData);
  const std::string model = write_temp_file(kWorkedModel);
  for (const char* redirect : {">/dev/full", ">&-"}) {
    SCOPED_TRACE(redirect);
    const ToolRun run =
        run_shell(tool_path(kTool) + " '" + data + "' '" + model + "' 2>&1 " +
                  redirect + "; echo \"status $?\"");
    EXPECT_EQ(run.out, "error w/ standard output\nstatus 1\n");
  }
}

}  // namespace

namespace {

// Standard input is read as /dev/stdin, redirected from a file or piped;
// "-" after the data path is a model path like any other.
TEST(TestObjectiveTest, DataFromDevStdin) {
  const std::string data = write_temp_file(kWorkedData);
  const std::string model = write_temp_file(kWorkedModel);
  const ToolRun redirected = run_shell(tool_path(kTool) + " /dev/stdin '" +
                                       model + "' < '" + data + "'");
  expect_run(redirected, 0, "Obj value = 0.75\n", "");
  const ToolRun piped = run_shell("cat '" + data + "' | " + tool_path(kTool) +
                                  " /dev/stdin '" + model + "'");
  expect_run(piped, 0, "Obj value = 0.75\n", "");
  const ToolRun dash_model =
      run_shell("cd " + shell_quote(temp_dir()) + " && " + tool_path(kTool) +
                " '" + data + "' - < '" + model + "'");
  expect_run(dash_model, 1, "", "error w/ -\n");
}

}  // namespace
