// What liblinear's users type: train's -c, -B, -e, -wi and -s, -w balanced,
// the warnings of a run above -tol, liblinear's model format written by
// convert (and scored by liblinear-predict where it is installed), and
// predict's warning where model and data number features from different
// starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "data/brisvel_error.h"
#include "data/formats/liblinear_model.h"
#include "data/formats/model_file.h"
#include "data/formats/text_number.h"
#include "support/test_util.h"

using namespace brisvel;

namespace {

// Examples of `classes` labels (1, 2, ...; two: -1 and 1) over 30 features,
// each label leaning on features of its own.
std::string labelled_data(unsigned seed, int lines, int classes) {
  // The sequence of mt19937 for a given seed is fixed by the C++ standard, and the draws are
  // reduced with % instead of through a standard distribution, whose results may differ between
  // libraries. One seed therefore names one data set, and tests may ask for the same text again.
  std::mt19937 rng(seed);
  std::ostringstream out;
  for (int k = 0; k < lines; ++k) {
    const int c = static_cast<int>(rng() % static_cast<unsigned>(classes));
    // Two classes are written as -1 and 1, more as 1, 2, 3 and so on: c = 0 gives -1 in the first
    // form and 1 in the second.
    out << (classes == 2 ? (c == 0 ? -1 : 1) : c + 1);
    uint32_t index = 0;
    for (int i = 0; i < 6; ++i) {
      // Steps of 1 to 5 from 0 keep the six indices of a line strictly increasing and within 1 to
      // 30. Feature 0 never occurs, which matters below: a model that weighs it cannot be written
      // in liblinear's format.
      index += 1 + rng() % 5;
      // With 3 classes and c = 2, the features 2, 5, 8 and so on are raised by 0.6. Their values
      // then run from 0.1 to 1.099 instead of from -0.5 to 0.499, which is what makes the labels
      // learnable.
      const double lean =
          index % static_cast<uint32_t>(classes) == static_cast<uint32_t>(c)
              ? 0.6
              : 0;
      out << " " << index << ":" << (rng() % 1000) / 1000.0 - 0.5 + lean;
    }
    out << "\n";
  }
  return out.str();
}

// Trains quietly with the header model format and returns the text of the model file, so callers
// compare whole models with one string comparison. A failed run is reported with EXPECT because
// gtest's ASSERT macros cannot be used in a function that returns a value.
std::string train_model(const std::vector<std::string>& options,
                        const std::string& data) {
  const std::string model = missing_temp_path();
  std::vector<std::string> args = {"-q", "-model_format", "header"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(data);
  args.push_back(model);
  const ToolRun run = run_tool("train", args);
  EXPECT_EQ(run.status, 0) << run.err;
  return read_file(model);
}

// liblinear's names give the models of ours, to the byte.
TEST(LiblinearFlags, GiveTheModelsOfOurOptions) {
  const int n = 300;
  const std::string data = write_temp_file(labelled_data(1, n, 3));
  const double c = 0.37;
  // For C = 0.37 and n = 300 this is 1 / 111, about 0.009009. It is computed from the doubles and
  // must reach -lambda without rounding, since the two models are compared byte for byte.
  const std::string lambda = exact_text(1.0 / (c * n));
  // The three-class set has the labels 1, 2 and 3 alone, so the case that weighs label -1 needs a
  // set of its own.
  const std::string two = write_temp_file(labelled_data(4, n, 2));
  struct Case {
    // Two option lists that must train the same model; a case that leaves out the flag below uses
    // the three-class data.
    std::vector<std::string> theirs, ours;
    bool two_classes = false;
  };
  // A negative -B means no bias, hence the empty list beside -B -1. In the last case C = 2 over
  // 300 examples gives lambda 1 / 600, and all the translated options are combined.
  const std::vector<Case> cases = {
      {{"-c", "0.37"}, {"-lambda", lambda}},
      {{"-c", "0.37", "-solver", "sgd", "-seed", "3"},
       {"-lambda", lambda, "-solver", "sgd", "-seed", "3"}},
      {{"-B", "1"}, {"-bias", "1"}},
      {{"-B", "-1"}, {}},
      {{"-e", "0.01"}, {"-tol", "0.01"}},
      {{"-w2", "3", "-w1", "0.5"}, {"-w", "2", "3", "-w", "1", "0.5"}},
      {{"-w-1", "0.5"}, {"-w", "-1", "0.5"}, true},
      {{"-c", "2", "-B", "0.5", "-e", "0.1", "-w3", "2"},
       {"-lambda", exact_text(1.0 / (2.0 * n)), "-bias", "0.5", "-tol", "0.1",
        "-w", "3", "2"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.theirs[0] + " " + k.theirs[1]);
    const std::string& set = k.two_classes ? two : data;
    EXPECT_EQ(train_model(k.theirs, set), train_model(k.ours, set));
  }
  // The lambda of -c is 1.0 / (C n) as a double, recorded exactly.
  EXPECT_NE(train_model({"-c", "0.37"}, data).find("\nlambda " + lambda + "\n"),
            std::string::npos);
}

// liblinear's -v K -c C cross-validates the one C: the table and model of
// -cv K -lambda 1/(C n), n the whole set.
TEST(LiblinearFlags, CrossValidationOfOneCIsThatOfItsLambda) {
  const int n = 300;
  const std::string data = write_temp_file(labelled_data(3, n, 2));
  // The folds train on about 200 examples each, yet lambda is taken from all 300: 1 / 111, not 1 /
  // 74. A conversion made inside each fold would change both the table and the model.
  const std::string lambda = exact_text(1.0 / (0.37 * n));
  // Takes its arguments by value because it appends the data and model paths. The result joins
  // standard output and the model file, so one comparison covers the table and the model.
  const auto run = [&](std::vector<std::string> args) {
    const std::string model = missing_temp_path();
    args.push_back(data);
    args.push_back(model);
    const ToolRun r = run_tool("train", args);
    EXPECT_EQ(r.status, 0) << r.err;
    return without_seconds(r.out) + read_file(model);
  };
  const std::string theirs = run({"-v", "3", "-c", "0.37"});
  EXPECT_EQ(theirs, run({"-cv", "3", "-lambda", lambda}));
  // The newline before and the tab after pin lambda as the first column of a table row, not a
  // number found somewhere in the text.
  EXPECT_NE(theirs.find("\n" + lambda + "\t"), std::string::npos) << theirs;
}

// Each refused command line must exit with status 1 and give its reason on the first line of
// standard error, after the path of the tool and a colon.
TEST(LiblinearFlags, RefusalsSayWhy) {
  const std::string data = write_temp_file(labelled_data(2, 40, 2));
  const std::string train = tool_path("train");
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"-s", "2", data, "m"},
       "-s is liblinear's choice of solver; Brisvel solves the hinge-loss SVM "
       "(liblinear's -s 3 problem, the bias regularized as there) with "
       "-solver dual (dual coordinate ascent, as -s 3; the default) or "
       "-solver sgd"},
      {{"-c", "1", "-lambda", "0.1", data, "m"},
       "-c and -lambda exclude each other"},
      {{"-c", "0", data, "m"}, "-c needs a number above 0, not \"0\""},
      {{"-w", "balanced", "-w1", "2", data, "m"},
       "-w balanced weighs every label: not with -w LABEL WEIGHT"},
      {{"-experiments", "p", "-c", "1", data},
       "-experiments reads lambda from each line: no -c"},
      {{"-wx", "1", data, "m"}, "-wx is not a valid argument."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ToolRun run = run_tool("train", c.args);
    EXPECT_EQ(run.status, 1);
    // Only the first line is compared, so more text may follow it. Without a newline, find returns
    // npos and substr takes the whole text.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), train + ": " + c.line);
  }
  // A C so small that 1 / (C n) is no finite number.
  const ToolRun tiny = run_tool("train", {"-c", "1e-320", data, "m"});
  // With 40 examples C n is about 4e-319, still above 0 as a subnormal double, but its reciprocal
  // of about 2.5e318 exceeds the largest double, near 1.8e308, and becomes infinite. A check of C
  // alone would let this through.
  EXPECT_EQ(tiny.status, 1);
  EXPECT_NE(tiny.err.find("not a finite number above 0"), std::string::npos)
      << tiny.err;
}

// train -h keeps its text and tells liblinear's users, after it, of their
// options; the reference's table has them too.
TEST(LiblinearFlags, HelpEndsWithABlockForLiblinearsUsers) {
  const std::string help = run_tool("train", {"-h"}).out;
  const size_t block = help.find("\n\n-w balanced: ");
  ASSERT_NE(block, std::string::npos) << help;
  // This also fails when the option is absent, since npos is the largest size_t and cannot be
  // below block.
  EXPECT_LT(help.find(" --version "), block);
  for (const char* name :
       {"\n -c C: ", "\n -B B: ", "\n -e E: ", "\n -wLABEL W: ", "\n -s N: ",
        "-v K", "-cv K", "\nFor liblinear's users"})
    EXPECT_NE(help.find(name), std::string::npos) << name;
  const std::string reference =
      read_file(std::string(BRISVEL_SOURCE_DIR) + "/docs/reference.md");
  for (const char* row : {"| `-c C` |", "| `-B B` |", "| `-e E` |",
                          "| `-wLABEL W` |", "| `-s N` |"})
    EXPECT_NE(reference.find(row), std::string::npos) << row;
}

// -w balanced: each label's weight n / (classes n_c), recorded in the model
// and giving the model of those weights given one by one.
TEST(BalancedWeights, AreScikitLearnsAndTheModelOfThoseWeights) {
  // Labels 1: 3 examples, 2: 1, 3: 2, of 6.
  const std::string data = write_temp_file(
      "1 1:1\n1 2:1\n2 1:-1 3:1\n1 1:0.5\n3 2:-1\n3 3:-0.5 1:0.2\n");
  // With n = 6 and 3 classes the weights are 6/9, 6/3 and 6/6, about 0.667, 2 and 1. Each label
  // then carries the same total weight: 3 x 0.667, 1 x 2 and 2 x 1 are all 2.
  const std::string balanced = train_model({"-w", "balanced"}, data);
  const std::vector<double> weights = {6.0 / (3 * 3), 6.0 / (3 * 1),
                                       6.0 / (3 * 2)};
  const std::string recorded = "w=1:" + exact_text(weights[0]) +
                               ",2:" + exact_text(weights[1]) +
                               ",3:" + exact_text(weights[2]);
  EXPECT_NE(balanced.find(recorded), std::string::npos) << balanced;
  EXPECT_EQ(balanced, train_model({"-w", "1", exact_text(weights[0]), "-w", "2",
                                   exact_text(weights[1]), "-w", "3",
                                   exact_text(weights[2])},
                                  data));
  // Two classes: 1 of 3 positive.
  const std::string two = write_temp_file("1 1:1\n-1 2:1\n-1 1:-1\n");
  // The weights are 3 / (2 x 2) = 0.75 for label -1 and 3 / (2 x 1) = 1.5 for label 1. The record
  // lists -1 first although the file opens with label 1, so the order is that of the labels, not
  // of their appearance.
  EXPECT_NE(
      train_model({"-w", "balanced"}, two)
          .find("w=-1:" + exact_text(3.0 / 4) + ",1:" + exact_text(3.0 / 2)),
      std::string::npos);
}

// A run that stops above -tol says so in one line, under -q too; many
// classes give one line that names them and the largest gap.
TEST(UnconvergedRuns, SayItInOneLineUnderQuietToo) {
  const std::string data = write_temp_file(labelled_data(3, 400, 4));
  const std::string train = tool_path("train");
  const std::string two = write_temp_file(labelled_data(3, 400, 2));
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "-q" : "not -q");
    // The small lambda together with a cap of 2 rounds is chosen to leave the run above the
    // tolerance; the checks below depend on its not converging.
    std::vector<std::string> args = {"-solver", "dual",    "-lambda",
                                     "1e-5",    "-epochs", "2"};
    if (quiet) args.push_back("-q");
    // Both copies are taken after -q has been added, so the many-class and the two-class run share
    // the same quietness.
    std::vector<std::string> many = args, binary = args;
    many.insert(many.end(), {data, missing_temp_path()});
    binary.insert(binary.end(), {two, missing_temp_path()});
    ToolRun run = run_tool("train", many);
    ASSERT_EQ(run.status, 0) << run.err;
    // rfind with position 0 can match only at the start, so this is a prefix test. The measured
    // gap that ends the message is left open, and the newline count below makes sure nothing else
    // was printed.
    EXPECT_EQ(run.err.rfind(train + ": classes 1, 2, 3 and 4 (4 of 4) stopped "
                                    "after at most 2 rounds short of -tol "
                                    "0.000999, the largest relative duality "
                                    "gap ",
                            0),
              0u)
        << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    // Standard output must be empty under -q and must not be empty without it, while the warning
    // on standard error stays in both runs.
    EXPECT_EQ(run.out.empty(), quiet);
    run = run_tool("train", binary);
    ASSERT_EQ(run.status, 0) << run.err;
    // A two-class run trains one function, so its message names no classes and gives its own gap.
    EXPECT_EQ(run.err.rfind(train + ": stopped after 2 rounds at the relative "
                                    "duality gap ",
                            0),
              0u)
        << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
  }
  // In passes, the cap reached while the objective still fell, of many
  // classes: one line, under -q too.
  for (const char* quiet : {"-epochs", "-q"}) {
    std::vector<std::string> args = {"-solver", "sgd",  "-epochs",
                                     "1",       "-tol", "0.0001"};
    // Only the value -q changes the command. The loop's other value merely marks the run without
    // it; -epochs is already among the arguments.
    if (std::string(quiet) == "-q") args.push_back("-q");
    args.insert(args.end(), {data, missing_temp_path()});
    const ToolRun run = run_tool("train", args);
    ASSERT_EQ(run.status, 0) << run.err;
    // The message holds no measured number, so the whole text can be compared, including the
    // single newline at its end.
    EXPECT_EQ(run.err,
              train +
                  ": warning: classes 1, 2, 3 and 4 (4 of 4): class 1: the "
                  "cap of 1 passes ended the training while its objective "
                  "still fell; the model may be far from the optimum "
                  "(raise -epochs)\n");
  }
  // A run that reaches -tol says nothing under -q.
  const ToolRun done =
      run_tool("train", {"-q", "-lambda", "0.01", two, missing_temp_path()});
  EXPECT_EQ(done.out + done.err, "");
}

// liblinear's model of ours holds its labels, weights and bias to the bit.
TEST(LiblinearFormat, RoundTripsTheModel) {
  Model two({{1, 0.25}, {3, -1.5}, {7, 1e-300}});
  // The labels are kept in rising order here, while liblinear names first the label that a
  // positive score predicts. The header checked at the end therefore reads "9 4", and the reader
  // has to turn the pair round again.
  two.labels = {4, 9};
  two.bias = 2.5;
  two.functions[0].bias_weight = -0.125;
  two.dimension = 10;
  Model many;
  // Labels out of order show that each function stays with its own label. The weights s / 3 have
  // no short decimal form, so they return unchanged only if enough digits are printed.
  many.labels = {3, 1, 2};
  for (double s : {1.0, -2.0, 0.5})
    many.functions.emplace_back(
        std::vector<IndexValuePair>{{2, s}, {5, s / 3}});
  // Neither labels nor a bias are set here, so a model's defaults must survive the trip too.
  Model plain({{2, 0.1}, {4, -0.7}});
  for (const Model* model : {&two, &many, &plain}) {
    std::ostringstream text;
    print_liblinear_model(text, *model);
    const Model back = parse_model(text.str(), "m");
    EXPECT_EQ(back.labels, model->labels);
    EXPECT_EQ(back.bias, model->bias);
    // An ASSERT, because the loop below indexes the functions of both models with the same f.
    ASSERT_EQ(back.functions.size(), model->functions.size());
    for (size_t f = 0; f < back.functions.size(); ++f) {
      EXPECT_EQ(back.functions[f].bias_weight, model->functions[f].bias_weight);
      // Running j from 0 to 11 passes the highest weighed feature, 7, so features without a weight
      // are compared as well, and a shift by one between the two numberings would show.
      for (uint32_t j = 0; j < 12; ++j)
        EXPECT_EQ(back.functions[f].weight(j), model->functions[f].weight(j))
            << j;
    }
  }
  std::ostringstream text;
  print_liblinear_model(text, two);
  // A dimension of 10 counts feature 0, which liblinear's rows do not have, so nr_feature is 9.
  EXPECT_EQ(text.str().substr(0, text.str().find("\nw\n")),
            "solver_type L2R_L1LOSS_SVC_DUAL\nnr_class 2\nlabel 9 4\n"
            "nr_feature 9\nbias 2.5");
}

// Each model breaks one limit of the format. The check has to name that limit, and the writer has
// to throw for the same model instead of printing it.
TEST(LiblinearFormat, RefusesWhatItCannotHold) {
  struct Case {
    Model model;
    std::string reason;
  };
  Model zero({{0, 0.5}, {2, 1}});
  Model one({{1, 1}});
  one.labels = {5};
  Model infinite({{2, std::numeric_limits<double>::infinity()}});
  Model negative({{1, 1}});
  negative.bias = -1;
  const std::vector<Case> cases = {
      {zero,
       "it weighs feature 0, and liblinear's rows start at feature 1 (the "
       "model was probably trained on features numbered from 0)"},
      {one, "liblinear's models have two labels or more, this one 1"},
      {infinite, "the weight of feature 2 is not finite"},
      {negative,
       "its bias feature's value -1 is none that liblinear's -B gives (a "
       "number from 0; below 0 is no bias)"},
  };
  for (const Case& c : cases) {
    // value_or turns "no problem found" into an empty string, so a model that is wrongly accepted
    // fails as a mismatch with the expected reason.
    EXPECT_EQ(liblinear_format_problem(c.model).value_or(""), c.reason);
    std::ostringstream text;
    EXPECT_THROW(print_liblinear_model(text, c.model), BrisvelError);
  }
  // A weight of 0 at feature 0 is no weight.
  EXPECT_FALSE(liblinear_format_problem(Model({{0, 0.0}, {1, 1}})));
}

// convert -model_format liblinear, and liblinear-predict's labels of it
// where liblinear's tools are installed: predict's, two classes and many,
// with a bias and without.
TEST(LiblinearFormat, LiblinearPredictGivesPredictsLabels) {
  // The shell's own lookup decides whether the outside tool can be run; its absence is no failure,
  // as the comparison with our own reader still takes place.
  const bool has_liblinear =
      run_shell("command -v liblinear-predict >/dev/null").status == 0;
  struct Case {
    int classes;
    std::vector<std::string> options;
  };
  const std::vector<Case> cases = {{2, {}},
                                   {2, {"-bias", "1"}},
                                   {3, {}},
                                   {4, {"-bias", "0.5"}},
                                   {2, {"-w", "balanced", "-c", "10"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.classes) + " classes, " +
                 std::to_string(c.options.size()) + " options");
    const std::string data = write_temp_file(labelled_data(5, 500, c.classes));
    // Another seed gives test examples that differ from the training ones but use the same labels
    // and the same range of features.
    const std::string test = write_temp_file(labelled_data(6, 300, c.classes));
    const std::string model = missing_temp_path(), ours = missing_temp_path();
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {data, model});
    ASSERT_EQ(run_tool("train", args).status, 0);
    const std::string converted = missing_temp_path();
    const ToolRun convert =
        run_tool("convert", {"-model_format", "liblinear", model, converted});
    ASSERT_EQ(convert.status, 0) << convert.err;
    ASSERT_EQ(run_tool("predict", {test, model, ours}).status, 0);
    const std::string back = missing_temp_path();
    ASSERT_EQ(run_tool("predict", {test, converted, back}).status, 0);
    // Predicting with the converted model checks the writer and our reader together, and it runs
    // on every machine, before the step that needs liblinear.
    EXPECT_EQ(read_file(back), read_file(ours));
    if (!has_liblinear) continue;
    const std::string theirs = missing_temp_path();
    // The paths pass through a shell here and so are quoted; the accuracy that liblinear-predict
    // prints is discarded, since only its label file is compared.
    ASSERT_EQ(run_shell("liblinear-predict " + shell_quote(test) + " " +
                        shell_quote(converted) + " " + shell_quote(theirs) +
                        " >/dev/null")
                  .status,
              0);
    EXPECT_EQ(read_file(theirs), read_file(ours));
  }
  // What the format cannot hold is refused with the reason, nothing written.
  const std::string zero = write_temp_file("0:0.5 2:1 \n");
  const std::string out = missing_temp_path();
  const ToolRun refused =
      run_tool("convert", {"-model_format", "liblinear", zero, out});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("Cannot write the model in liblinear's format: it "
                             "weighs feature 0"),
            std::string::npos)
      << refused.err;
  // The refusal must come before the output file is created, so that a failed conversion leaves no
  // partial model behind.
  EXPECT_FALSE(file_exists(out));
  // The skip comes last, after all checks that need no outside tool have run.
  if (!has_liblinear)
    GTEST_SKIP() << "liblinear-predict is not installed: our reader alone";
}

// Feature 0 weighed by the model and never used by the data, or the
// reverse: one line on standard error; the predictions as ever.
TEST(PredictFeatureZero, WarnsWhereModelAndDataStartApart) {
  const std::string from_one = write_temp_file("1 1:1 2:1\n-1 2:-1\n");
  const std::string from_zero = write_temp_file("1 0:1 1:1\n-1 1:-1\n");
  const std::string weighs_zero = write_temp_file("0:0.5 1:1 \n");
  const std::string weighs_none = write_temp_file("1:0.5 2:1 \n");
  const std::string predict = tool_path("predict");
  struct Case {
    std::string data, model, warning;  // "" for none
  };
  // The four pairings of data and model: a warning is due only where exactly one of the two uses
  // feature 0.
  const std::vector<Case> cases = {
      {from_one, weighs_zero, "the model weighs feature 0, which these data "},
      {from_zero, weighs_none, "these data use feature 0, which the model "},
      {from_zero, weighs_zero, ""},
      {from_one, weighs_none, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    const std::string output = missing_temp_path();
    const ToolRun run = run_tool("predict", {c.data, c.model, output});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("Accuracy = ", 0), 0u);
    if (c.warning.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      // A prefix test again; the newline count after it holds the warning to a single line.
      EXPECT_EQ(run.err.rfind(predict + ": warning: " + c.warning, 0), 0u)
          << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    }
  }
  // The predictions do not change for it.
  const std::string a = missing_temp_path(), b = missing_temp_path();
  ASSERT_EQ(run_tool("predict", {from_one, weighs_zero, a}).status, 0);
  // The same data arrive through a pipe, with - for standard input. The status of a pipeline is
  // that of its last command, so a failure of predict is still noticed.
  ASSERT_EQ(run_shell("cat " + shell_quote(from_one) + " | " +
                      shell_quote(predict) + " - " + shell_quote(weighs_zero) +
                      " " + shell_quote(b) + " 2>/dev/null >/dev/null")
                .status,
            0);
  EXPECT_EQ(read_file(a), read_file(b));
  // The first example scores 1 x 1 = 1, as feature 2 has no weight. The second uses feature 2
  // alone and scores exactly 0, which is predicted as -1.
  EXPECT_EQ(read_file(a), "1\n-1\n");
}

}  // namespace
