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

using namespace brisvel;

namespace {

// Six examples, three of each label, over features 1 to 4. The count matters further down: the
// refusal that quotes 1/(lambda n) at lambda 1 expects 0.1666..., which is 1/6, so adding a line
// here changes that text.
const char kData[] =
    "1 1:0.5 2:1 4:0.25\n-1 2:1 3:0.5\n1 1:1 3:-0.5\n-1 3:1 4:1\n"
    "1 1:0.75 4:-0.5\n-1 2:0.5 3:0.5 4:0.5\n";

// What the library trainers take besides their parameters. The examples and the labels are
// parallel vectors, and dimension belongs to the training set alone.
struct Sets {
  std::vector<simple_sparse_vector> train, test;
  std::vector<int> train_labels, test_labels;
  uint32_t dimension = 0;
};

Sets read_sets(const std::string& train_path, const std::string& test_path) {
  Sets s;
  long seconds = 0;
  ReadData(train_path, s.train, s.train_labels, s.dimension, seconds);
  // ReadData hands the dimension back through a reference, so the test file gets a variable of its
  // own; passing s.dimension again would let the test file replace the training set's dimension.
  uint32_t test_dimension = 0;
  ReadData(test_path, s.test, s.test_labels, test_dimension, seconds);
  return s;
}

// The eight printed results without the two CPU times, which may differ.
std::string results_without_times(const std::string& out) {
  // The label is looked for anywhere in a line, which catches both times. getline strips the line
  // ends, so they are put back to keep the result comparable with expected_results.
  std::istringstream lines(out);
  std::string line, kept;
  while (std::getline(lines, line))
    if (line.find("time = ") == std::string::npos) kept += line + "\n";
  return kept;
}

std::string expected_results(double obj, double norm, double loss,
                             double zero_one, double test_loss,
                             double test_zero_one) {
  // A fresh stream prints doubles with 6 significant digits. The text is compared whole with what
  // the tool printed, so the order of the lines, their labels and the number format all count.
  std::ostringstream os;
  os << "objective = " << obj << "\nsquared norm = " << norm
     << "\nhinge loss = " << loss << "\ntraining error = " << zero_one
     << "\ntest hinge loss = " << test_loss
     << "\ntest error = " << test_zero_one << "\n";
  return os.str();
}

// Selects the library call in library_run: kLast is LearnReturnLast, kAverage is Learn and
// kValidate is LearnAndValidate.
enum class Trainer { kLast, kAverage, kValidate };

// One mode seen from both sides: options go on the tool's command line, trainer and
// num_avg_or_valid go to library_run. The two must say the same, as {"-avg", "7"} goes with
// kAverage and 7. With kLast the number is not read.
struct ModeCase {
  std::vector<std::string> options;
  Trainer trainer;
  int num_avg_or_valid;
};

// Runs the library trainer from the generator's default state, as a fresh
// process would.
std::string library_run(const Sets& s, const std::string& model_path,
                        Trainer trainer, int extra) {
  // The calls share one process, and an earlier training moves rand() on. Without the reset the
  // second mode would start where the first one stopped, while the tool starts anew each time.
  srand(1);
  long train_seconds, eval_seconds;
  double obj, norm, loss, zero_one, test_loss, test_zero_one;
  // These repeat the values of the options in common, in the test below; a change to one list
  // needs the same change in the other.
  const double lambda = 0.01, eta_const = 0.5, proj_const = 3;
  const int iters = 60, k = 2, eta_rule = 1, proj_rule = 1;
  // The results come back through references into variables that start uninitialised, so a new
  // Trainer value needs a case here before expected_results reads them.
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

// Runs the tool once per mode and then the matching library trainer on the same data, and compares
// the model files byte for byte and the printed results without their times.
TEST(TrainTool, EachModeMatchesItsLibraryTrainerByteForByte) {
  const std::string data = write_temp_file(kData);
  // Feature 5 does not occur in the training data, so the test set reaches past the trained
  // dimension.
  const std::string test = write_temp_file("1 1:1\n-1 3:1 5:2\n");
  const Sets sets = read_sets(data, test);
  // The values differ from the defaults that SeedSeedsTheGenerator spells out (lambda 0.0001, k 1,
  // rules 0, constants 1). With the defaults here, an option dropped on its way to the trainer
  // would go unnoticed.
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
    // A copy for each case, because the mode's options and the two file names are appended to it.
    // The options come first, then the training file, then the model file.
    std::vector<std::string> args = common;
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(data);
    args.push_back(tool_model);
    const ToolRun run = run_tool("train", args);
    // Fatal, since the comparisons below mean nothing if the tool did not finish.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    const std::string library_model = missing_temp_path();
    // The call also writes library_model, so it has to come before the model files are compared.
    const std::string expected =
        library_run(sets, library_model, c.trainer, c.num_avg_or_valid);
    EXPECT_EQ(read_file(tool_model), read_file(library_model));
    EXPECT_EQ(results_without_times(run.out), expected);
    // rfind with position 0 can match at the very start and nowhere else, so this is a prefix
    // test. The line was filtered out of the comparison above; here its presence and its place are
    // checked.
    EXPECT_EQ(run.out.rfind("training time = ", 0), 0u);
  }
}

// No training option is given, so this runs what a user gets by default, and judges it by the
// error on the sample's test file.
TEST(TrainTool, DefaultsTrainAUsefulModelOnTheBundledSample) {
  const std::string sample = std::string(BRISVEL_SOURCE_DIR) + "/samples/";
  const std::string model = missing_temp_path();
  const ToolRun run = run_tool(
      "train", {"-test", sample + "test.txt", sample + "train.txt", model});
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::string line;
  // Starts at the worst possible rate, so that a missing "test error" line fails the last check
  // instead of passing it.
  double test_error = 1;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    // The prefix is 13 characters long, which is where the number starts. "test hinge loss = "
    // does not match it.
    if (line.rfind("test error = ", 0) == 0)
      test_error = std::stod(line.substr(13));
  }
  // Train's eight lines, then the dual solver's certificate.
  EXPECT_EQ(count, 13);
  // The leading line break ties the label to the start of a line.
  EXPECT_NE(run.out.find("\nrelative duality gap = "), std::string::npos);
  EXPECT_LT(test_error, 0.2);
}

// The tool's two streams are compared with those of run_experiments, called in this process on the
// same data and parameter file. The empty line and the rows belong to standard output, the column
// names to standard error.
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
  // Puts this process into the state in which a new one starts; trainings of earlier tests may
  // have moved the generator on.
  srand(1);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The empty braces are the test set, as the tool was given no -test either.
  run_experiments(params, examples, labels, dimension, {}, {});
  // Both captures are ended before the first expectation, because a failure message printed during
  // a capture would be swallowed by it.
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(run.out, out);
  EXPECT_EQ(run.err, err);
  EXPECT_EQ(run.out.substr(0, 1), "\n");
  EXPECT_EQ(run.err.substr(0, 8), "lambda\t\t");
}

// Bad command lines end with status 1, nothing on standard output, and the usage text on standard
// error, with a line before it that says what is wrong. A command line with no arguments gets the
// usage text alone.
TEST(TrainTool, UnusableCommandLinesPrintTheUsage) {
  const std::string data = write_temp_file(kData);
  struct Case {
    std::vector<std::string> args;
    std::string message;  // the line before the usage text, if any
  };
  // The tool starts its messages and the usage line with the path it was run by, so the expected
  // texts are built from the same path.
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
    // Fatal, because the substr below throws if standard error is shorter than the message.
    // compare looks at the first message.size() characters; an empty message matches anything.
    ASSERT_EQ(run.err.compare(0, c.message.size(), c.message), 0) << run.err;
    const std::string usage = run.err.substr(c.message.size());
    // What remains must begin with the empty line and the synopsis at once, so a second message
    // between the two would fail here.
    EXPECT_EQ(
        usage.rfind(
            "\nUSAGE: " + train + " [options] <train-file> <model-file>\n", 0),
        0u)
        << usage;
    EXPECT_NE(usage.find(" -valid N: return the best of five checkpoints"),
              std::string::npos);
  }
}

// Takes the usage text from a run without arguments and looks up the line of each option in it.
TEST(TrainTool, UsageListsEveryOptionWithItsDefault) {
  const ToolRun run = run_tool("train", {});
  for (const char* option :
       {"-lambda", "-iters", "-k", "-eta_rule", "-eta_const", "-proj_rule",
        "-proj_const", "-avg", "-valid", "-test", "-experiments"}) {
    // The line break, the space in front and the space behind pin the name to the start of its own
    // line: "-k" is not found inside a longer name or in another option's description.
    const size_t at = run.err.find(std::string("\n ") + option + " ");
    ASSERT_NE(at, std::string::npos) << option;
    // at is itself the position of a line break, so the search starts one further on; from at it
    // would return at, and the line would be empty.
    const size_t end = run.err.find('\n', at + 1);
    EXPECT_NE(run.err.substr(at, end - at).find("(default"), std::string::npos)
        << option;
  }
}

// Standard error is compared whole, so these errors must come without the usage text: the command
// line was right, a file was not.
TEST(TrainTool, InputErrorsEndWithOneLine) {
  const std::string data = write_temp_file(kData);
  const std::string missing = missing_temp_path();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The cases are a missing training file, a missing test file, a folder as the model, a folder as
  // the parameter file, and /dev/full, which can be opened but fails each write for want of space.
  // The last one shows that an error found while writing is reported like one found while opening.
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

namespace {

// The tool's own numbers are whole tokens in range: anything else ends with
// one line naming the option and the text, then the usage text.
TEST(TrainTool, NumbersOutOfRangeOrNotNumbersAreRefused) {
  // The files are usable, so the number is the one thing wrong with each command line.
  const std::string data = write_temp_file(kData);
  const std::string train = tool_path("train");
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  // 2147483647 is the largest 32-bit int, so 2147483648 is the first value that no longer fits.
  const std::string whole = "a whole number from 1 to 2147483647";
  // "1e6" and "100k" start with digits and would pass as 1 and 100 if the rest were ignored. "nan"
  // compares false with everything, so a test for "0 or less" alone would let it through, and
  // "1e400" is beyond the largest double, about 1.8e308. The upper end of -avg follows the
  // iterations: 100000 without -iters, 50 after -iters 50.
  const std::vector<Case> cases = {
      {{"-iters", "1e6"}, "-iters needs " + whole + ", not \"1e6\""},
      {{"-iters", "100k"}, "-iters needs " + whole + ", not \"100k\""},
      {{"-iters", "0"}, "-iters needs " + whole + ", not \"0\""},
      {{"-iters", "2147483648"},
       "-iters needs " + whole + ", not \"2147483648\""},
      {{"-iters", " 5"}, "-iters needs " + whole + ", not \" 5\""},
      {{"-k", "0"}, "-k needs " + whole + ", not \"0\""},
      {{"-lambda", "abc"}, "-lambda needs a number above 0, not \"abc\""},
      {{"-lambda", "0"}, "-lambda needs a number above 0, not \"0\""},
      {{"-lambda", "-0.001"}, "-lambda needs a number above 0, not \"-0.001\""},
      {{"-lambda", "nan"}, "-lambda needs a number above 0, not \"nan\""},
      {{"-lambda", "1e400"}, "-lambda needs a number above 0, not \"1e400\""},
      {{"-eta_const", "0"}, "-eta_const needs a number above 0, not \"0\""},
      {{"-proj_const", "-1"}, "-proj_const needs a number above 0, not \"-1\""},
      {{"-eta_rule", "5"}, "-eta_rule needs 0, 1 or 2, not \"5\""},
      {{"-proj_rule", "-1"}, "-proj_rule needs 0, 1 or 2, not \"-1\""},
      {{"-avg", "0"}, "-avg needs a whole number from 1 to 100000, not \"0\""},
      {{"-iters", "50", "-avg", "51"},
       "-avg needs a whole number from 1 to 50, not \"51\""},
      {{"-valid", "0"}, "-valid needs " + whole + ", not \"0\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[0] + " " + c.options[1]);
    const std::string model = missing_temp_path();
    std::vector<std::string> args = c.options;
    args.push_back(data);
    args.push_back(model);
    const ToolRun run = run_tool("train", args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    const std::string line = train + ": " + c.message + "\n";
    ASSERT_EQ(run.err.compare(0, line.size(), line), 0) << run.err;
    // The usage text starts with an empty line, so its line break must sit right behind the
    // message, at index line.size().
    EXPECT_EQ(run.err.find("\nUSAGE: "), line.size()) << run.err;
    // The refusal has to come before the model file is made.
    EXPECT_FALSE(file_exists(model));
  }
}

// The library's name for "no model" is an ordinary file name to the tool.
TEST(TrainTool, NoModelFileIsAFileName) {
  // A folder of its own, because the file name is what is tested and cannot be a generated one.
  const std::string dir = temp_dir() + "/nomodel";
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  const ToolRun run = run_tool(
      "train", {"-iters", "20", write_temp_file(kData), dir + "/noModelFile"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(read_file(dir + "/noModelFile").empty());
}

// A run whose multiplier underflows (a constant step shrinks w by 0.99 each
// iteration, below the smallest double after about 70,000 of them; a
// projection onto a small ball shrinks it faster) ends with a finite model,
// and one that still diverges writes nothing and says so.
TEST(TrainTool, NumbersThatBreakDownNeverBecomeAResult) {
  const std::string data = write_temp_file(kData);
  // The first run shrinks w by the constant step, the second by the projection; both end with
  // status 0 and usable numbers.
  const std::vector<std::vector<std::string>> finite_runs = {
      {"-lambda", "0.01", "-eta_rule", "2", "-iters", "100000"},
      {"-lambda", "0.001", "-proj_rule", "1", "-proj_const", "1", "-iters",
       "2000"},
  };
  // Taken by value, as the data and model names are appended to it.
  for (std::vector<std::string> args : finite_runs) {
    SCOPED_TRACE(args[2] + " " + args[3]);
    const std::string model = missing_temp_path();
    args.push_back(data);
    args.push_back(model);
    const ToolRun run = run_tool("train", args);
    ASSERT_EQ(run.status, 0) << run.err;
    // Searching for the bare words also finds "-nan" and "-inf". Neither word may occur in the
    // labels the tool prints, or the check would fail on a good run.
    EXPECT_EQ(run.out.find("nan"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("inf"), std::string::npos) << run.out;
    const std::string text = read_file(model);
    EXPECT_EQ(text.find("nan"), std::string::npos) << text;
    EXPECT_EQ(text.find("inf"), std::string::npos) << text;
  }

  // Holds an old model beforehand, so that the last check can tell "left as it was" from "written
  // anew".
  const std::string model = write_temp_file("1:0.5 \n");
  // 1e-320 is a subnormal number above 0, so the check of the option accepts it, but its
  // reciprocal, 1e320, is beyond the largest double. The breakdown therefore has to be noticed in
  // the training itself.
  const ToolRun run =
      run_tool("train", {"-lambda", "1e-320", "-iters", "100000", data, model});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "Training diverged: the weights or the objective are not finite "
            "numbers; no model was written\n");
  EXPECT_EQ(read_file(model), "1:0.5 \n");
}

// A problem whose examples all weigh 0, or a bias whose products overflow,
// is refused before any solver runs, with the value, and writes nothing;
// the neighbouring problems that can train still do.
TEST(TrainTool, DegenerateProblemsAreRefusedBeforeTheTraining) {
  const std::string data = write_temp_file(kData);
  // A case either trains or is refused with exactly the given text; the empty refusal marks the
  // first kind.
  struct Case {
    std::vector<std::string> options;
    std::string refusal;  // empty: it trains
  };
  const std::string weigh0 =
      "Cannot train: every example weighs 0 (its class's weight times its "
      "own): the class weights are -1:0 1:0\n";
  // The square of 1e160 would be 1e320, while a double ends at about 1.8e308.
  const std::string square =
      "Cannot train: the bias 1e+160 is too large: its square is not a "
      "finite number\n";
  // The square of 1e153 is 1e306 and still finite; divided by lambda 1e-04 it would be 1e310,
  // which is not. At lambda 1 the quotient stays 1e306, which is why the same bias trains in one
  // of the cases.
  const std::string margin =
      "Cannot train: the bias 1e+153 is too large for lambda 1e-04: the "
      "bias term of a margin, up to B^2 / lambda, is not a finite number\n";
  // The refusals are asked for with no solver named and with -solver sgd, the zero weights also
  // with -iters, so the check must not hang on one solver. A weight of 1e-300 in one class is
  // enough to train. 1e-323 is stored as twice the smallest subnormal; times C = 1/6 that is a
  // third of the smallest one and rounds to 0. This stops the dual solver, while sgd trains with
  // the same weights.
  const std::vector<Case> cases = {
      {{"-w", "1", "0", "-w", "-1", "0"}, weigh0},
      {{"-solver", "sgd", "-w", "1", "0", "-w", "-1", "0"}, weigh0},
      {{"-iters", "100", "-w", "1", "0", "-w", "-1", "0"}, weigh0},
      {{"-w", "1", "0", "-w", "-1", "1e-300"}, ""},
      {{"-bias", "1e160"}, square},
      {{"-solver", "sgd", "-bias", "1e160"}, square},
      {{"-bias", "1e153"}, margin},
      {{"-solver", "sgd", "-bias", "1e153"}, margin},
      {{"-lambda", "1", "-bias", "1e153"}, ""},
      // Weights above 0 whose bounds C c_i all underflow: refused after the
      // first round's measurement, which finds P = 0.
      {{"-lambda", "1", "-w", "1", "1e-323", "-w", "-1", "1e-323"},
       "Cannot train: every example's dual bound C times its weight is 0 (C "
       "= 1/(lambda n) = 0.16666666666666666): the weights are too small for "
       "the dual solver at lambda 1\n"},
      {{"-solver", "sgd", "-lambda", "1", "-w", "1", "1e-323", "-w", "-1",
        "1e-323"},
       ""},
  };
  for (const Case& c : cases) {
    std::string options;
    for (const std::string& o : c.options) options += o + " ";
    SCOPED_TRACE(options);
    const std::string model = missing_temp_path();
    std::vector<std::string> args = c.options;
    args.push_back(data);
    args.push_back(model);
    const ToolRun run = run_tool("train", args);
    // The cases that train are checked for a model and leave the loop body here; what follows
    // holds for refusals.
    if (c.refusal.empty()) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(file_exists(model));
      continue;
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // Compared whole: the refusal stands without the usage text and without results.
    EXPECT_EQ(run.err, c.refusal);
    EXPECT_FALSE(file_exists(model));
  }
}

// An output that is one of the inputs is refused before anything is read.
TEST(TrainTool, AnOutputThatIsAnInputIsRefused) {
  const std::string data = write_temp_file(kData);
  const std::string test = write_temp_file("1 1:1\n");
  const std::string link = temp_dir() + "/data-link";
  // -f replaces a link that an earlier run left in the folder; a plain ln -s would fail on it.
  ASSERT_EQ(std::system(("ln -sf '" + data + "' '" + link + "'").c_str()), 0);
  const std::string train = tool_path("train");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The model is the training file by the same name, the training file through a symbolic link,
  // and the test file. The message quotes the path as it was given, so the second case names the
  // link and not its target.
  const std::vector<Case> cases = {
      {{data, data},
       train + ": the model file " + data +
           " is the training file: " + "refusing to overwrite it\n"},
      {{data, link},
       train + ": the model file " + link +
           " is the training file: " + "refusing to overwrite it\n"},
      {{"-test", test, data, test},
       train + ": the model file " + test +
           " is the test file: " + "refusing to overwrite it\n"},
  };
  for (const Case& c : cases) {
    const ToolRun run = run_tool("train", c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
  }
  // Checked after the last case, so damage done by any of the runs shows. The first comparison
  // also covers the write through the link.
  EXPECT_EQ(read_file(data), kData);
  EXPECT_EQ(read_file(test), "1 1:1\n");
}

// The model file's path is tried before the data are read, so a path that
// cannot be written costs no training; a failed run leaves the old model as
// it was and no temporary file behind.
TEST(TrainTool, OutputsAreCheckedFirstAndWrittenWhole) {
  const std::string data = write_temp_file(kData);
  // The folder above this path does not exist, so the file cannot be made.
  const std::string missing_dir = missing_temp_path() + "/model";
  // Both paths are unusable here. That the error names the model's and not the data's shows which
  // of the two is tried first.
  ToolRun run = run_tool("train", {missing_temp_path(), missing_dir});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "error w/ " + missing_dir + "\n");

  // A folder of its own makes the listing at the end exact: whatever else a run leaves there is
  // seen.
  const std::string dir = temp_dir() + "/whole";
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  const std::string model = dir + "/model";
  ASSERT_EQ(run_tool("train", {"-iters", "10", data, model}).status, 0);
  const std::string before = read_file(model);
  // The model's path is usable this time and the run fails later, on the label 1.5 in the second
  // line of the data.
  run = run_tool("train",
                 {"-iters", "10", write_temp_file("1 1:1\n1.5 2:1\n"), model});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(read_file(model), before);
  // ls -A lists names that start with a dot too, so a hidden temporary file would show.
  const ToolRun listing = run_shell("ls -A '" + dir + "'");
  EXPECT_EQ(listing.out, "model\n");
}

// SIGTERM during a training removes the temporary model file and leaves the
// old one as it was.
TEST(TrainTool, TerminationLeavesNoTemporaryFile) {
  const std::string dir = temp_dir() + "/terminated";
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  const std::string model = dir + "/model";
  // echo ends its text with a line break, hence the "old\n" that is expected after the run.
  ASSERT_EQ(std::system(("echo old > '" + model + "'").c_str()), 0);
  const std::string sample = std::string(BRISVEL_SOURCE_DIR) + "/samples/";
  // The shell starts the training in the background, sends the signal after a second and prints
  // what wait returns, which is 128 plus the signal's number for a process ended by one. Two
  // billion iterations keep the training from finishing within that second; if it did finish, the
  // status printed would be its own.
  const ToolRun run = run_shell(
      tool_path("train") + " -iters 2000000000 " + sample + "train.txt '" +
      model + "' & pid=$!; sleep 1; kill -TERM $pid; wait $pid; echo $?");
  EXPECT_EQ(run.out, "143\n");  // 128 + SIGTERM
  EXPECT_EQ(read_file(model), "old\n");
  EXPECT_EQ(run_shell("ls -A '" + dir + "'").out, "model\n");
}

// The outputs are made only once their text is ready, so even SIGKILL, which
// no handler sees, leaves neither a model, a trace nor a temporary file.
TEST(TrainTool, AKilledTrainingLeavesNoFile) {
  const std::string dir = temp_dir() + "/killed";
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  const std::string sample = std::string(BRISVEL_SOURCE_DIR) + "/samples/";
  // Unlike in the test above, the folder starts empty and the run has a trace as well, so the
  // expected listing is empty.
  const ToolRun run = run_shell(
      tool_path("train") + " -iters 2000000000 -trace '" + dir +
      "/trace.tsv' " + sample + "train.txt '" + dir +
      "/model' & pid=$!; sleep 1; kill -KILL $pid; wait $pid; echo $?");
  EXPECT_EQ(run.out, "137\n");  // 128 + SIGKILL
  EXPECT_EQ(run_shell("ls -A '" + dir + "'").out, "");
}

// A result that cannot be written is not a success.
TEST(TrainTool, AFailedWriteToStandardOutputIsAnError) {
  const std::string data = write_temp_file(kData);
  const std::string model = missing_temp_path();
  // Two ways to lose the output: /dev/full accepts the open and fails the writes, and ">&-" starts
  // the tool with no standard output at all.
  for (const char* redirect : {">/dev/full", ">&-"}) {
    SCOPED_TRACE(redirect);
    // The order of the redirections matters: 2>&1 first sends standard error to where standard
    // output still points, the pipe read by the test, and the second redirection then takes
    // standard output away. The other way round the message would be lost as well. The status is
    // printed by the shell, whose own output is untouched.
    const ToolRun run =
        run_shell(tool_path("train") + " -iters 10 '" + data + "' '" + model +
                  "' 2>&1 " + redirect + "; echo \"status $?\"");
    EXPECT_EQ(run.out, "error w/ standard output\nstatus 1\n");
  }
}

}  // namespace

namespace {

TEST(TrainTool, HelpAndVersionGoToStandardOutput) {
  // The text that a run without arguments sends to standard error; help must print the same on
  // standard output, with status 0.
  const std::string usage = run_tool("train", {}).err;
  // The last case has an argument behind -h: help is given all the same, with no complaint about
  // the missing model file.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{
           {"-h"}, {"--help"}, {"-h", "data"}}) {
    const ToolRun run = run_tool("train", args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, usage);
    EXPECT_EQ(run.err, "");
  }
  const ToolRun run = run_tool("train", {"--version"});
  EXPECT_EQ(run.status, 0);
  // Compared whole, so the line break at the end comes from the VERSION file's own text.
  EXPECT_EQ(run.out, "brisvel " + read_file(std::string(BRISVEL_SOURCE_DIR) +
                                            "/VERSION"));
  for (const char* option :
       {"-table", "-seed", "-q", "-h", "--help", "--version"})
    EXPECT_NE(usage.find(std::string("\n ") + option + " "), std::string::npos)
        << option;
}

// -q: nothing but errors; the model is written all the same.
TEST(TrainTool, QuietPrintsNothingButErrors) {
  const std::string data = write_temp_file(kData);
  const std::string model = missing_temp_path();
  ToolRun run = run_tool("train", {"-q", "-iters", "20", data, model});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(read_file(model).empty());
  const std::string params = write_temp_file("0.1 20 1 0 0 0 2 0\n");
  // A batch otherwise writes its column names to standard error and its rows to standard output,
  // so both streams are checked together.
  run = run_tool("train", {"-q", "-experiments", params, data});
  EXPECT_EQ(run.out + run.err, "");
  // The training file is missing: the error must still be printed under -q.
  run = run_tool("train", {"-q", missing_temp_path(), model});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err, "");
}

// -seed N is srand(N) before the training; -seed 1 is the generator's own
// start, so it gives the unseeded run.
TEST(TrainTool, SeedSeedsTheGenerator) {
  const std::string data = write_temp_file(kData);
  const Sets sets = read_sets(data, write_temp_file(""));
  const std::string unseeded = missing_temp_path(), one = missing_temp_path(),
                    seven = missing_temp_path();
  ASSERT_EQ(run_tool("train", {"-iters", "30", data, unseeded}).status, 0);
  ASSERT_EQ(run_tool("train", {"-iters", "30", "-seed", "1", data, one}).status,
            0);
  ASSERT_EQ(
      run_tool("train", {"-iters", "30", "-seed", "7", data, seven}).status, 0);
  // Seed 1 equals the unseeded run, and seed 7 differs from it. Without the second check the first
  // would also hold for an option that does nothing.
  EXPECT_EQ(read_file(one), read_file(unseeded));
  EXPECT_NE(read_file(seven), read_file(unseeded));

  const std::string library = missing_temp_path();
  // Repeats the run with seed 7 through the library, so the seed has to reach srand unchanged and
  // nothing may draw from the generator between seeding and training.
  srand(7);
  long train_seconds, eval_seconds;
  double obj, norm, loss, zero_one, test_loss, test_zero_one;
  // The tool's defaults written out: lambda 0.0001, 30 iterations as given, k 1, and 0, 1, 0, 1
  // for the step and projection rules with their constants. A changed default in the tool has to
  // be changed here too.
  LearnReturnLast(sets.train, sets.train_labels, sets.dimension, sets.test,
                  sets.test_labels, 0.0001, 30, 1, library, train_seconds,
                  eval_seconds, obj, norm, loss, zero_one, test_loss,
                  test_zero_one, 0, 1, 0, 1);
  EXPECT_EQ(read_file(seven), read_file(library));
  // 4294967296 is 2^32, one more than the largest unsigned 32-bit number.
  for (const char* bad : {"-1", "4294967296", "x"}) {
    const ToolRun run =
        run_tool("train", {"-seed", bad, data, missing_temp_path()});
    EXPECT_EQ(run.status, 1) << bad;
    EXPECT_EQ(run.err.rfind(tool_path("train") + ": -seed needs a whole number "
                                                 "from 0 to 4294967295",
                            0),
              0u)
        << run.err;
  }
}

// "-" reads the training data from standard input, through the same reader:
// the same model as from the file, redirected or piped.
TEST(TrainTool, TrainingDataFromStandardInput) {
  const std::string data = write_temp_file(kData);
  const std::string from_file = missing_temp_path(),
                    redirected = missing_temp_path(),
                    piped = missing_temp_path();
  ASSERT_EQ(run_tool("train", {"-iters", "40", data, from_file}).status, 0);
  // The shell opens the file, so the tool gets "-" as its training file and the data on a
  // descriptor that can still seek.
  EXPECT_EQ(run_shell(tool_path("train") + " -iters 40 - " + redirected +
                      " < " + data)
                .status,
            0);
  // A pipe can be neither rewound nor opened a second time, so this also needs a reader that gets
  // by with one pass. The status of a pipeline is that of its last command, here train.
  EXPECT_EQ(run_shell("cat " + data + " | " + tool_path("train") +
                      " -iters 40 - " + piped)
                .status,
            0);
  EXPECT_EQ(read_file(redirected), read_file(from_file));
  EXPECT_EQ(read_file(piped), read_file(from_file));
  // The two names would share one stream, and the second reader would find it used up, so the
  // combination is refused.
  const ToolRun both =
      run_tool("train", {"-test", "-", "-", missing_temp_path()});
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(both.err.rfind(tool_path("train") +
                               ": standard input can be read once: not as "
                               "training and test file\n",
                           0),
            0u);
}

// -table writes the experiments as tab-separated values: a header of plain
// names, one row per line, the numbers exact.
TEST(TrainTool, ExperimentsAsTabSeparatedValues) {
  const std::string data = write_temp_file(kData);
  const std::string params =
      write_temp_file("0.1 20 1 0 0 0 2 0\n0.01 30 2 5 2 0.5 0 0\n");
  const std::string table = missing_temp_path();
  const ToolRun run =
      run_tool("train", {"-experiments", params, "-table", table, data});
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(read_file(table));
  std::string line;
  std::vector<std::vector<std::string>> rows;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    size_t start = 0;
    // Splits by hand because >> would skip over empty fields: "a", two tabs and "b" must give
    // three fields, the middle one empty. The piece behind the last tab is added after the loop.
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos;
         start = tab + 1)
      fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    rows.push_back(fields);
  }
  // One row of names and one for each of the two parameter lines. Fatal, because the rows are
  // indexed below.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][10], "squared_norm");
  EXPECT_EQ(rows[0].size(), 16u);
  EXPECT_EQ(rows[1].size(), 16u);
  EXPECT_EQ(rows[1][0], "0.1");
  EXPECT_EQ(rows[2][5], "0.5");
  // The standard streams' table holds the same results, with 6 digits.
  std::istringstream out(run.out);
  std::getline(out, line);  // the empty line before the rows
  std::getline(out, line);
  std::istringstream row(line);
  std::vector<std::string> shown;
  // The printed row is split at runs of white space instead, since its columns may be set apart by
  // more than one tab.
  for (std::string field; row >> field;) shown.push_back(field);
  ASSERT_EQ(shown.size(), 16u);
  // The table has the exact number and the printed row a rounded one, so the exact one is read
  // back and formatted again before the two texts are compared.
  EXPECT_EQ(stream_text(std::stod(rows[1][13])), shown[13]);
  // Without -experiments there is no batch to tabulate, so the option is refused rather than
  // ignored.
  const ToolRun misplaced = run_tool("train", {"-table", table, data, "m"});
  EXPECT_EQ(misplaced.status, 1);
  EXPECT_EQ(misplaced.err.rfind(
                tool_path("train") + ": -table goes with -experiments\n", 0),
            0u);
}

}  // namespace

namespace {

// -eta_offset reaches the trainer through its parameters, and every line of
// an experiment batch.
TEST(TrainTool, StepOffsetOption) {
  const std::string data = write_temp_file(kData);
  const std::string plain = missing_temp_path(), offset = missing_temp_path(),
                    zero = missing_temp_path();
  ASSERT_EQ(run_tool("train", {"-iters", "50", data, plain}).status, 0);
  ASSERT_EQ(run_tool("train", {"-iters", "50", "-eta_offset", "0", data, zero})
                .status,
            0);
  ASSERT_EQ(
      run_tool("train", {"-iters", "50", "-eta_offset", "500", data, offset})
          .status,
      0);
  // An offset of 0 is the same as none, byte for byte, while 500 has to change the model. Together
  // they show that the value reaches the trainer.
  EXPECT_EQ(read_file(zero), read_file(plain));
  EXPECT_NE(read_file(offset), read_file(plain));
  // "auto" is taken in place of a number; what is checked is that the run succeeds.
  EXPECT_EQ(run_tool("train", {"-iters", "50", "-eta_offset", "auto", data,
                               missing_temp_path()})
                .status,
            0);
  const std::string params = write_temp_file("0.1 50 1 0 0 0 2 0\n");
  // The parameter line has no field for the offset, so a difference between the two outputs can
  // come from the option alone.
  const ToolRun with =
      run_tool("train", {"-experiments", params, "-eta_offset", "500", data});
  const ToolRun without = run_tool("train", {"-experiments", params, data});
  EXPECT_NE(with.out, without.out);
  // "inf" is above 0 but still refused, so the check has to ask for a finite number as well as for
  // the range.
  for (const char* bad : {"-1", "x", "inf"}) {
    const ToolRun run = run_tool("train", {"-eta_offset", bad, data, "m"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(
        run.err.rfind(
            tool_path("train") + ": -eta_offset needs a number from 0", 0),
        0u)
        << run.err;
  }
}

}  // namespace

namespace {

// Kept under a name because it is used twice: run_folder writes it, and the tests compare
// params.txt with it after a run.
const char kTwoLines[] = "0.1 20 1 0 0 0 2 0\n0.01 30 2 5 2 0.5 0 0\n";

// A folder of its own for a run, holding data.txt and params.txt (two
// lines), so that whatever a run leaves behind shows.
std::string run_folder() {
  // The path does not exist yet, and mkdir without -p fails if it does, so a folder is not shared
  // by two cases.
  const std::string dir = missing_temp_path();
  // EXPECT and not ASSERT, because the fatal macros return without a value and cannot be used in a
  // function that returns one.
  EXPECT_EQ(run_shell("mkdir " + shell_quote(dir)).status, 0);
  // printf '%s' writes the text as it is and adds no line break, which echo would, so the files
  // can be compared with the constants later.
  EXPECT_EQ(run_shell("cd " + shell_quote(dir) + " && printf '%s' " +
                      shell_quote(kData) + " > data.txt && printf '%s' " +
                      shell_quote(kTwoLines) + " > params.txt")
                .status,
            0);
  return dir;
}

// Every entry under dir, one a line in name order, a link as "path ->
// target".
std::string entries(const std::string& dir) {
  // LC_ALL=C sorts by bytes, so the order does not depend on the machine's language settings and
  // can be written down in the expected listings. A link is recognised with -L, which also holds
  // when its target does not exist.
  return run_shell("cd " + shell_quote(dir) +
                   " && find . -mindepth 1 | LC_ALL=C sort | while read f; do "
                   "if [ -L \"$f\" ]; then echo \"$f -> $(readlink \"$f\")\"; "
                   "else echo \"$f\"; fi; done")
      .out;
}

// train in the folder: the paths of args are the folder's, input (if any)
// is its standard input.
ToolRun train_in(const std::string& dir, const std::vector<std::string>& args,
                 const std::string& input = "", const std::string& after = "") {
  // The folder is entered first, so relative paths in args and input are looked up in it and show
  // up in messages as they were given.
  std::string command =
      "cd " + shell_quote(dir) + " && " + shell_quote(tool_path("train"));
  for (const std::string& arg : args) command += " " + shell_quote(arg);
  if (!input.empty()) command += " < " + shell_quote(input);
  // after is appended unquoted: it is shell text, such as a redirection, and not an argument.
  return run_shell(command + after);
}

// Outputs that are inputs (standard input, a trace folder's files, links)
// and outputs that are one another are refused before any work, and leave
// nothing behind; a trace file that cannot be written is found before the
// first training; a dangling link is written behind the link.
TEST(TrainTool, OutputsThatAreInputsOrOneAnotherAreRefusedFirst) {
  const std::string train = tool_path("train");
  // What run_folder puts into the folder, in the order of entries. The first line is 11 characters
  // long, so substr(0, 11) and substr(11) make room for a name that sorts between the two, such as
  // long.txt. A folder d sorts in front of both.
  const std::string base = "./data.txt\n./params.txt\n";
  struct Case {
    const char* what;
    std::string setup;  // shell commands in the folder before the run
    std::vector<std::string> args;
    std::string input;  // the folder's file that is standard input
    int status;
    std::string err;  // how standard error starts
    std::string after;
  };
  // Output against input: the text names the output and the input it would destroy.
  const auto refused = [&](const std::string& text) {
    return train + ": " + text + ": refusing to overwrite it\n";
  };
  // Output against output: nothing old is lost, but one result would replace the other.
  const auto both = [&](const std::string& text) {
    return train + ": " + text +
           ": refusing to write two outputs to one file\n";
  };
  // Ends inside the usage text, since standard error is compared as far as the expected text goes.
  const std::string usage_dash =
      train + ": \"-\" stands for standard input only as a data file\n\nUSAGE";
  // The clashes come under the same name, another spelling, a symbolic link, a hard link and
  // standard input. A hard link has an unrelated name, so comparing paths would not find it. In
  // the cases with same.out and the dangling link the clashing file does not exist yet, so there
  // is no file to identify it by either. A batch's trace folder counts with the files it will get:
  // 1.tsv and 2.tsv for two parameter lines, and runs.tsv.
  const std::vector<Case> cases = {
      {"standard input as the model",
       "",
       {"-q", "-", "data.txt"},
       "data.txt",
       1,
       refused("the model file data.txt is the training file (standard "
               "input)"),
       base},
      {"standard input as the test file and model",
       "cp data.txt test.txt",
       {"-q", "-test", "-", "data.txt", "test.txt"},
       "test.txt",
       1,
       refused("the model file test.txt is the test file (standard input)"),
       base + "./test.txt\n"},
      {"a trace folder holding the training and parameter files",
       "mkdir d && cp data.txt d/1.tsv && cp params.txt d/runs.tsv",
       {"-q", "-experiments", "d/runs.tsv", "-trace", "d", "d/1.tsv"},
       "",
       1,
       refused("the trace folder's file d/1.tsv is the training file"),
       "./d\n./d/1.tsv\n./d/runs.tsv\n" + base},
      {"a trace folder holding the parameter file",
       "mkdir d && cp params.txt d/runs.tsv",
       {"-q", "-experiments", "d/runs.tsv", "-trace", "d", "data.txt"},
       "",
       1,
       refused("the trace folder's file d/runs.tsv is the parameter file"),
       "./d\n./d/runs.tsv\n" + base},
      {"a hard link to the data in the trace folder",
       "mkdir d && ln data.txt d/2.tsv",
       {"-q", "-experiments", "params.txt", "-trace", "d", "data.txt"},
       "",
       1,
       refused("the trace folder's file d/2.tsv is the training file"),
       "./d\n./d/2.tsv\n" + base},
      {"the trace file as the model",
       "",
       {"-q", "-trace", "same.out", "data.txt", "same.out"},
       "",
       1,
       both("the model file same.out is also the trace file"),
       base},
      {"the trace file as the model, spelt otherwise",
       "",
       {"-q", "-trace", "./same.out", "data.txt", "same.out"},
       "",
       1,
       both("the model file same.out is also the trace file"),
       base},
      {"a link to the trace file as the model",
       "ln -s trace.tsv link",
       {"-q", "-trace", "trace.tsv", "data.txt", "link"},
       "",
       1,
       both("the model file link is also the trace file"),
       "./data.txt\n./link -> trace.tsv\n./params.txt\n"},
      {"the table in the trace folder",
       "",
       {"-q", "-experiments", "params.txt", "-trace", "d2", "-table",
        "d2/1.tsv", "data.txt"},
       "",
       1,
       both("the table file d2/1.tsv is also a file of the trace folder d2"),
       base},
      {"the table as the trace folder",
       "",
       {"-q", "-experiments", "params.txt", "-table", "t.tsv", "-trace",
        "t.tsv", "data.txt"},
       "",
       1,
       both("the table file t.tsv is also the trace folder"),
       base},
      {"-trace -",
       "",
       {"-q", "-trace", "-", "data.txt", "m"},
       "",
       1,
       usage_dash,
       base},
      {"-trace - with -experiments",
       "",
       {"-q", "-experiments", "params.txt", "-trace", "-", "data.txt"},
       "",
       1,
       usage_dash,
       base},
      // A training of two billion iterations would not end in the test's
      // time: the folder's files are tried before it.
      {"a trace folder's file that is a folder",
       "mkdir -p d/2.tsv && printf '0.1 2000000000 1 0 0 0 2 0\\n"
       "0.1 20 1 0 0 0 2 0\\n' > long.txt",
       {"-q", "-experiments", "long.txt", "-trace", "d", "data.txt"},
       "",
       1,
       "error w/ d/2.tsv\n",
       "./d\n./d/2.tsv\n" + base.substr(0, 11) + "./long.txt\n" +
           base.substr(11)},
      {"a trace folder that cannot be made",
       "",
       {"-q", "-experiments", "params.txt", "-trace", "missing/d", "data.txt"},
       "",
       1,
       "error w/ missing/d\n",
       base},
      {"a failed run leaves no trace folder",
       "printf '1 1:1\\n1.5 2:1\\n' > bad.txt",
       {"-q", "-experiments", "params.txt", "-trace", "d", "bad.txt"},
       "",
       1,
       "Error reading SVM-light format. Abort.\nbad.txt:2: ",
       "./bad.txt\n" + base},
      {"a dangling link as the model",
       "ln -s target.model link",
       {"-q", "-iters", "10", "data.txt", "link"},
       "",
       0,
       "",
       "./data.txt\n./link -> target.model\n./params.txt\n./target.model\n"},
      {"a batch's folder, made when the batch is done",
       "",
       {"-q", "-experiments", "params.txt", "-trace", "d", "-table", "t.tsv",
        "data.txt"},
       "",
       0,
       "",
       "./d\n./d/1.tsv\n./d/2.tsv\n./d/runs.tsv\n" + base + "./t.tsv\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, so that the listing shows the traces of one run.
    const std::string dir = run_folder();
    if (!c.setup.empty()) {
      ASSERT_EQ(run_shell("cd " + shell_quote(dir) + " && " + c.setup).status,
                0);
    }
    const ToolRun run = train_in(dir, c.args, c.input);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, "");
    // A prefix, because the usage text or the details of a reading error may follow. An empty
    // expectation matches anything, which is why the runs that succeed are checked for silence
    // separately.
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err);
    if (c.status == 0) {
      EXPECT_EQ(run.err, "");
    }
    // The listing is complete, so it shows both files that should not be there and outputs that
    // are missing.
    EXPECT_EQ(entries(dir), c.after);
    EXPECT_EQ(read_file(dir + "/data.txt"), kData);
    EXPECT_EQ(read_file(dir + "/params.txt"), kTwoLines);
  }
}

// A run that ends with status 1 leaves every old output as it was: results
// that cannot be printed (/dev/full), a file beyond the size limit (ulimit
// -f: SIGXFSZ is a write error, not the end of the process).
TEST(TrainTool, AFailedRunLeavesEveryOldOutputAsItWas) {
  const std::string sample = std::string(BRISVEL_SOURCE_DIR) + "/samples/";
  // A run that must fail late: with its results computed, or while an output is being written.
  struct Case {
    const char* what;
    std::string before;  // shell commands in front of train
    std::vector<std::string> args;
    std::string after;                 // redirections after the command
    std::string err;                   // how standard error ends
    std::vector<std::string> outputs;  // each holds "old\n" before the run
  };
  // More traces than the files held open at a time (under few
  // descriptors, 64), in a folder that the run would make.
  const std::string seventy_lines =
      "for i in $(seq 70); do echo '0.1 5 1 0 0 0 2 0'; done > seventy.txt";
  // /dev/full lets a run get as far as printing its results, so the outputs must not have replaced
  // the old files for good by then. A ulimit in before is set in the shell that starts train and
  // inherited from it; the test process is not affected. The first case has no old outputs: there
  // the check is that the folder new does not remain.
  const std::vector<Case> cases = {
      {"a batch of many traces in a new folder, its results lost",
       "ulimit -n 160; ",
       {"-experiments", "seventy.txt", "-trace", "new", "data.txt"},
       " > /dev/full",
       "error w/ standard output\n",
       {}},
      {"a training, its results lost",
       "",
       {"-iters", "10", "-trace", "trace.tsv", "data.txt", "model"},
       " > /dev/full",
       "error w/ standard output\n",
       {"model", "trace.tsv"}},
      {"a batch, its results lost",
       "",
       {"-experiments", "params.txt", "-table", "t.tsv", "-trace", "d",
        "data.txt"},
       " > /dev/full",
       "error w/ standard output\n",
       {"t.tsv", "d/1.tsv", "d/2.tsv", "d/runs.tsv"}},
      // 512-byte blocks: the model of the sample is larger.
      {"a model beyond the size limit",
       "ulimit -f 1; ",
       {"-q", "-iters", "10", sample + "train.txt", "model"},
       "",
       "error w/ model\n",
       {"model"}},
      {"a trace beyond the size limit",
       "ulimit -f 1; ",
       {"-q", "-iters", "1000", "-trace_every", "1", "-trace", "trace.tsv",
        "data.txt", "model"},
       "",
       "error w/ trace.tsv\n",
       {"model", "trace.tsv"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = run_folder();
    ASSERT_EQ(
        run_shell("cd " + shell_quote(dir) + " && mkdir d && " + seventy_lines)
            .status,
        0);
    // Written after d is made, as some of the outputs lie in it.
    for (const std::string& output : c.outputs) {
      ASSERT_EQ(run_shell("cd " + shell_quote(dir) + " && echo old > " +
                          shell_quote(output))
                    .status,
                0);
    }
    // Taken once the old outputs are in place and before the run, so it is exactly what the folder
    // has to look like afterwards.
    const std::string listed = entries(dir);
    std::string command = "cd " + shell_quote(dir) + " && " + c.before +
                          shell_quote(tool_path("train"));
    for (const std::string& arg : c.args) command += " " + shell_quote(arg);
    const ToolRun run = run_shell(command + c.after);
    EXPECT_EQ(run.status, 1);
    // Fatal, because the subtraction in the next line is unsigned and would wrap round to a huge
    // position if standard error were shorter than the expected end.
    ASSERT_GE(run.err.size(), c.err.size()) << run.err;
    // The end is compared and not the start, as a batch without -q has already written its column
    // names to standard error.
    EXPECT_EQ(run.err.substr(run.err.size() - c.err.size()), c.err);
    for (const std::string& output : c.outputs)
      EXPECT_EQ(read_file(dir + "/" + output), "old\n") << output;
    EXPECT_EQ(entries(dir), listed);
  }
}

// The printed training time leaves out a trace's scoring, as the trace's
// own train_seconds do: a run whose trace scores the sample at every one of
// 100,000 iterations (seconds of CPU time) trains in well under a second.
TEST(TrainTool, ATraceChangesNoPrintedResult) {
  const std::string sample = std::string(BRISVEL_SOURCE_DIR) + "/samples/";
  const std::string plain = missing_temp_path(), traced = missing_temp_path();
  // The same run twice, without and with a trace. -trace_every 1 makes the scoring as costly as it
  // can be, so time wrongly counted would show.
  const ToolRun without =
      run_tool("train", {"-iters", "100000", sample + "train.txt", plain});
  const ToolRun with =
      run_tool("train", {"-iters", "100000", "-trace_every", "1", "-trace",
                         missing_temp_path(), sample + "train.txt", traced});
  ASSERT_EQ(with.status, 0) << with.err;
  ASSERT_EQ(without.status, 0) << without.err;
  // The outputs are compared with their times, which the other tests filter out.
  EXPECT_EQ(with.out, without.out);
  // The time is printed in whole seconds, so a training well under a second shows as 0, while the
  // scoring, if counted, would make it 1 or more.
  EXPECT_EQ(with.out.rfind("training time = 0\n", 0), 0u) << with.out;
  EXPECT_EQ(read_file(traced), read_file(plain));
}

}  // namespace
