// train and predict over labels of any whole numbers: a table of label sets
// (1/-1, 0/1, 2/7, three and ten classes) trained from the bundled sample,
// whose models are those of the 1/-1 file's problems to the bit; unknown
// labels in the data predict scores; a bias is a feature of constant value
// after every other; class weights and warm starts against the literal
// re-derivation of the training; and the command lines that cannot be run.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "data/formats/model_file.h"
#include "data/formats/text_number.h"
#include "support/test_util.h"
#include "support/training_reference.h"
#include "training/brisvel_optimize.h"

using namespace brisvel;

namespace {

using namespace training_reference;

const std::string kSampleTrain =
    std::string(BRISVEL_SOURCE_DIR) + "/samples/train.txt";
const std::string kSampleTest =
    std::string(BRISVEL_SOURCE_DIR) + "/samples/test.txt";

// The file with each line's label replaced: relabel(label, line number).
std::string relabelled(const std::string& path,
                       const std::function<std::string(int, size_t)>& relabel) {
  std::istringstream lines(read_file(path));
  std::string line, text;
  for (size_t i = 0; std::getline(lines, line); ++i) {
    const size_t blank = line.find(' ');
    const int label = std::stoi(line.substr(0, blank));
    text += relabel(label, i) +
            (blank == std::string::npos ? "" : line.substr(blank)) + "\n";
  }
  return write_temp_file(text);
}

// The labels of a data file, in order.
std::vector<int> labels_of(const std::string& path) {
  std::istringstream lines(read_file(path));
  std::string line;
  std::vector<int> labels;
  while (std::getline(lines, line)) labels.push_back(std::stoi(line));
  return labels;
}

// Trains with these options; the model file's text.
std::string trained(const std::vector<std::string>& options,
                    const std::string& data) {
  const std::string model = missing_temp_path();
  std::vector<std::string> args = options;
  args.push_back(data);
  args.push_back(model);
  const ToolRun run = run_tool("train", args);
  EXPECT_EQ(run.status, 0) << run.err;
  return read_file(model);
}

// The weight lines of a header model (or the one line of a plain model read
// as a header: the same entries, in full).
std::vector<std::string> weight_lines(const std::string& model_text) {
  std::vector<std::string> lines;
  std::istringstream in(model_text);
  std::string line;
  bool weights = false;
  while (std::getline(in, line)) {
    if (weights) lines.push_back(line);
    if (line.rfind("weights ", 0) == 0) weights = true;
  }
  return lines;
}

// The negated entries of a weight line: a problem whose labels are flipped
// trains the negated vector, bit for bit.
std::string negated(const std::string& line) {
  std::istringstream entries(line);
  std::string entry, text;
  while (entries >> entry) {
    const size_t colon = entry.find(':');
    const std::string value = entry.substr(colon + 1);
    text += entry.substr(0, colon + 1) +
            (value[0] == '-' ? value.substr(1) : "-" + value) + " ";
  }
  return text;
}

const std::vector<std::string> kOptions = {"-lambda", "0.001", "-iters",
                                           "4000"};
const std::vector<std::string> kHeaderOptions = {
    "-lambda", "0.001", "-iters", "4000", "-model_format", "header"};

std::string header_line(const std::string& model, const std::string& key) {
  std::istringstream in(model);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
  return "";
}

struct LabelCase {
  const char* what;
  // A sample line's new label, from its label (1 or -1) and its number.
  std::function<std::string(int, size_t)> relabel;
  std::string labels;  // the model's labels line
  // The weight lines from the 1/-1 file's problems: the class's rows.
  int classes;
};

const LabelCase kLabelCases[] = {
    {"0 and 1", [](int y, size_t) { return y > 0 ? "1" : "0"; }, "0 1", 2},
    {"7 and 2, the larger for -1",
     [](int y, size_t) { return y > 0 ? "2" : "7"; }, "2 7", 2},
    {"three classes",
     [](int y, size_t i) { return std::to_string(y > 0 ? i % 2 : 5); }, "0 1 5",
     3},
    {"ten classes",
     [](int y, size_t i) { return std::to_string((i * 7 + (y > 0)) % 10); },
     "0 1 2 3 4 5 6 7 8 9", 10},
};

void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.what; }

class LabelSetTest : public testing::TestWithParam<LabelCase> {};

// Two labels are one problem, the larger +1; more are one problem a class,
// each the training of the file relabelled for that class, from the
// generator's start.
TEST_P(LabelSetTest, ModelsAreTheOneProblemsOfTheFile) {
  const LabelCase& c = GetParam();
  const std::string data = relabelled(kSampleTrain, c.relabel);
  const std::string model = trained(kOptions, data);
  EXPECT_EQ(model.rfind("brisvel-model 2\n", 0), 0u) << model;
  EXPECT_EQ(header_line(model, "labels"), c.labels);
  EXPECT_EQ(header_line(model, "dimension"), "301");
  EXPECT_EQ(header_line(model, "iterations"), "4000");
  const std::vector<std::string> lines = weight_lines(model);
  std::vector<int> labels;
  std::istringstream listed(c.labels);
  for (int label; listed >> label;) labels.push_back(label);
  ASSERT_EQ(lines.size(), c.classes == 2 ? 1u : labels.size());
  for (size_t p = 0; p < lines.size(); ++p) {
    const int positive = c.classes == 2 ? labels[1] : labels[p];
    const std::string problem = relabelled(data, [&](int label, size_t) {
      return label == positive ? "1" : "-1";
    });
    EXPECT_EQ(lines[p], weight_lines(trained(kHeaderOptions, problem))[0])
        << "class " << positive;
  }
}

// predict writes the model's labels, and counts the examples whose label it
// knows.
TEST_P(LabelSetTest, PredictWritesTheModelsLabels) {
  const LabelCase& c = GetParam();
  const std::string data = relabelled(kSampleTrain, c.relabel);
  const std::string test = relabelled(kSampleTest, c.relabel);
  const std::string model = missing_temp_path(), out = missing_temp_path();
  ASSERT_EQ(run_tool("train", {"-q", "-iters", "4000", data, model}).status, 0);
  const ToolRun run = run_tool("predict", {"-values", test, model, out});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<int> truth = labels_of(test);
  std::istringstream lines(read_file(out));
  std::string line;
  size_t right = 0, count = 0;
  for (; std::getline(lines, line); ++count) {
    std::istringstream words(line);
    int label;
    words >> label;
    EXPECT_NE(c.labels.find(std::to_string(label)), std::string::npos);
    right += label == truth[count];
    size_t values = 0;
    for (double v; words >> v;) ++values;
    EXPECT_EQ(values, c.classes == 2 ? 1u : static_cast<size_t>(c.classes));
  }
  ASSERT_EQ(count, truth.size());
  std::ostringstream expected;
  expected << "Accuracy = " << 100.0 * right / count << "% (" << right << "/"
           << count << ")\n";
  EXPECT_EQ(run.out, expected.str());
}

INSTANTIATE_TEST_SUITE_P(Labels, LabelSetTest, testing::ValuesIn(kLabelCases));

// 1 and -1 train as ever: the plain format, the contract's trainer's bytes;
// a problem whose labels are flipped (2/7 with 7 for -1) trains the negated
// vector, the larger label being +1.
TEST(LabelSignsTest, PlusMinusOneIsThePlainModelAndTheLargerIsPlusOne) {
  const std::string plain = trained(kOptions, kSampleTrain);
  std::vector<simple_sparse_vector> x, none;
  std::vector<int> y, no_labels;
  uint32_t dimension = 0;
  long seconds = 0, train_seconds, eval_seconds;
  ReadData(kSampleTrain, x, y, dimension, seconds);
  double obj, norm, loss, zero_one, test_loss, test_zero_one;
  const std::string contract = missing_temp_path();
  srand(1);
  LearnReturnLast(x, y, dimension, none, no_labels, 0.001, 4000, 1, contract,
                  train_seconds, eval_seconds, obj, norm, loss, zero_one,
                  test_loss, test_zero_one, 0, 1, 0, 1);
  EXPECT_EQ(plain, read_file(contract));

  const std::string header = trained(kHeaderOptions, kSampleTrain);
  const std::string flipped = trained(
      kOptions, relabelled(kSampleTrain,
                           [](int y, size_t) { return y > 0 ? "2" : "7"; }));
  EXPECT_EQ(weight_lines(flipped)[0], negated(weight_lines(header)[0]));
  EXPECT_EQ(header_line(flipped, "labels"), "2 7");
}

// Unlabeled data carry 0 (or any label the model lacks): predict writes a
// label for every example and counts only the others.
TEST(PredictLabelsTest, UnknownLabelsAreSkippedAndCounted) {
  const std::string model = write_temp_file(
      "brisvel-model 1\nlabels 2 7\ndimension 3\nbias 0\nweights 1\n0:1 2:-1 "
      "\n");
  const std::string data =
      write_temp_file("7 0:2\n0 0:1\n2 2:1\n7 0:-1\n5 0:3\n2\n0 2:1\n");
  const std::string out = missing_temp_path();
  const ToolRun run = run_tool("predict", {data, model, out});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(out), "7\n7\n2\n2\n7\n2\n2\n");
  EXPECT_EQ(run.out,
            "Accuracy = 75% (3/4); 3 examples skipped, their labels not the "
            "model's\n");
  const std::string unlabeled = write_temp_file("0 0:1\n0 2:1\n");
  EXPECT_EQ(run_tool("predict", {unlabeled, model, out}).out,
            "Accuracy = n/a: no example has a label of the model (0/0); 2 "
            "examples skipped\n");
}

// Several classes: the largest value decides, equal values go to the first
// listed (the smallest label).
TEST(PredictLabelsTest, TheLargestValueDecidesTiesToTheFirstLabel) {
  const std::string model = write_temp_file(
      "brisvel-model 1\nlabels 3 8 9\ndimension 2\nbias 0\nweights 3\n"
      "0:1 \n0:2 1:1 \n1:3 \n");
  const std::string data = write_temp_file("3 0:1\n8 1:1\n9\n3 0:-1\n");
  const std::string out = missing_temp_path();
  ASSERT_EQ(run_tool("predict", {"-values", data, model, out}).status, 0);
  EXPECT_EQ(read_file(out), "8 1 2 0\n9 0 1 3\n3 0 0 0\n9 -1 -2 0\n");
}

// A bias is a feature of constant value after every other: the model of
// -bias 2 is that of the file with the pair <dimension>:2 at the end of
// every line, its last weight the bias weight; a test set of more features
// changes no bit.
TEST(BiasTest, IsAFeatureAfterEveryOther) {
  const std::string with_feature =
      relabelled(kSampleTrain, [](int y, size_t) { return std::to_string(y); });
  std::istringstream lines(read_file(with_feature));
  std::string line, text;
  while (std::getline(lines, line)) text += line + " 301:2\n";
  const std::string appended = write_temp_file(text);
  const std::string feature_model = trained(kHeaderOptions, appended);
  const std::string biased = trained(
      {"-lambda", "0.001", "-iters", "4000", "-bias", "2"}, kSampleTrain);
  EXPECT_EQ(header_line(biased, "bias"), "2");
  EXPECT_EQ(header_line(biased, "dimension"), "301");
  EXPECT_EQ(weight_lines(biased), weight_lines(feature_model));
  const std::string wide_test = write_temp_file("1 400:1\n-1 2:1\n");
  EXPECT_EQ(weight_lines(trained({"-lambda", "0.001", "-iters", "4000", "-bias",
                                  "2", "-test", wide_test},
                                 kSampleTrain)),
            weight_lines(biased));

  // predict adds the bias term: the same values as for the appended data.
  const std::string model = write_temp_file(biased);
  const std::string out = missing_temp_path(), plain = missing_temp_path();
  ASSERT_EQ(run_tool("predict", {"-values", kSampleTest, model, out}).status,
            0);
  std::istringstream test_lines(read_file(kSampleTest));
  text.clear();
  while (std::getline(test_lines, line)) text += line + " 301:2\n";
  ASSERT_EQ(run_tool("predict", {"-values", write_temp_file(text),
                                 write_temp_file(feature_model), plain})
                .status,
            0);
  EXPECT_EQ(read_file(out), read_file(plain));
}

// Class weights multiply the hinge terms of their label's examples: train
// -w on 1/-1 data is the re-derivation's weighted training, to the bit.
TEST(ClassWeightsTest, AreTheReferencesWeightedTraining) {
  ExampleSet train;
  uint32_t dimension = 0;
  long seconds = 0;
  ReadData(kSampleTrain, train.examples, train.labels, dimension, seconds);
  TrainingParams p;
  p.lambda = 0.001;
  p.num_iters = 3000;
  p.batch_size = 2;
  p.proj_rule = 0;
  p.positive_weight = 3.5;
  p.negative_weight = 0.5;
  const std::string model =
      trained({"-lambda", "0.001", "-iters", "3000", "-k", "2", "-w", "1",
               "3.5", "-w", "-1", "0.5", "-model_format", "header"},
              kSampleTrain);
  RandomSequence random(6000);
  const ScaledVector w = train_last(train, dimension, p, random);
  std::ostringstream expected;
  for (uint32_t i = 0; i < dimension; ++i)
    if (w.values[i] != 0) expected << i << ":" << exact_text(w.at(i)) << " ";
  EXPECT_EQ(weight_lines(model)[0], expected.str());
  EXPECT_NE(header_line(model, "training").find("w=-1:0.5,1:3.5"),
            std::string::npos);
}

// A warm start continues a header model: its weights are the start, and its
// iterations move the step counter on, as the re-derivation has it.
TEST(WarmStartTest, ContinuesTheModelsWeightsAndSchedule) {
  const std::string first =
      trained({"-lambda", "0.001", "-iters", "3000", "-model_format", "header"},
              kSampleTrain);
  const std::string first_path = write_temp_file(first);
  const std::string second =
      trained({"-lambda", "0.001", "-iters", "2000", "-init", first_path,
               "-model_format", "header"},
              kSampleTrain);
  EXPECT_EQ(header_line(second, "iterations"), "5000");

  ExampleSet train;
  uint32_t dimension = 0;
  long seconds = 0;
  ReadData(kSampleTrain, train.examples, train.labels, dimension, seconds);
  const Model start = parse_model(first, "first");
  ScaledVector w(dimension);
  for (const IndexValuePair& e : start.functions[0].entries)
    w.values[e.index] = e.value;
  for (double v : w.values) w.squared_norm = v * v + w.squared_norm;
  TrainingParams p;
  p.lambda = 0.001;
  p.num_iters = 2000;
  p.proj_rule = 0;
  RandomSequence random(2000);
  const ScaledVector continued = train_continued(train, w, 3000, p, random);
  std::ostringstream expected;
  for (uint32_t i = 0; i < dimension; ++i)
    if (continued.values[i] != 0)
      expected << i << ":" << exact_text(continued.at(i)) << " ";
  EXPECT_EQ(weight_lines(second)[0], expected.str());
}

// The command lines and data that train cannot use, each with its line.
TEST(ClassesToolTest, WhatCannotBeTrainedSaysWhy) {
  const std::string three = relabelled(
      kSampleTrain, [](int, size_t i) { return std::to_string(i % 3); });
  const std::string one = write_temp_file("5 1:1\n5 2:1\n");
  const std::string two =
      relabelled(kSampleTrain, [](int y, size_t) { return y > 0 ? "1" : "0"; });
  const std::string params = write_temp_file("0.001 100 1 0 0 1 0 1\n");
  const std::string model = missing_temp_path();
  const std::string plus_minus = write_temp_file(
      "brisvel-model 1\nlabels -1 1\ndimension 3\nbias 0\nweights 1\n\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{one, model},
       "Cannot train: the training set holds one label, 5: a classifier "
       "needs two or more\n"},
      {{"-test", three, two, model},
       "Cannot train: the test set holds the label 2, which is none of the "
       "training set's (0 1)\n"},
      {{"-w", "4", "2", two, model},
       "Cannot train: a class weight is given for the label 4, which is none "
       "of the training set's (0 1)\n"},
      {{"-model_format", "plain", two, model},
       "Cannot write the model as asked: the plain model format holds the "
       "labels -1 and 1, not 0 and 1\n"},
      {{"-model_format", "plain", "-bias", "1", kSampleTrain, model},
       "Cannot write the model as asked: the plain model format holds no "
       "bias\n"},
      {{"-trace", missing_temp_path(), three, model},
       "Cannot trace the training: -trace follows one problem of two "
       "classes, and the training set has 3\n"},
      {{"-experiments", params, three},
       "Cannot run the experiments: they train two classes, and the "
       "training set has 3\n"},
      {{"-init", plus_minus, three, model},
       "Cannot continue " + std::string() + "X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 2]);
    const ToolRun run = run_tool("train", c.args);
    EXPECT_EQ(run.status, 1);
    if (c.err.back() == 'X')
      EXPECT_NE(run.err.find(": the model to continue has the labels -1 1, the "
                             "training set 0 1 2\n"),
                std::string::npos)
          << run.err;
    else
      EXPECT_EQ(run.err, c.err);
    EXPECT_FALSE(file_exists(model));
  }
  // Options that cannot be read are usage errors.
  const ToolRun bad_weight = run_tool("train", {"-w", "1", "x", two, model});
  EXPECT_EQ(bad_weight.status, 1);
  EXPECT_EQ(bad_weight.err.substr(0, bad_weight.err.find('\n')),
            tool_path("train") +
                ": -w needs a label (a whole number) and a weight (a number "
                "from 0), not \"1 x\"");
  const ToolRun bad_format =
      run_tool("train", {"-model_format", "json", two, model});
  EXPECT_EQ(bad_format.err.substr(0, bad_format.err.find('\n')),
            tool_path("train") +
                ": -model_format needs auto, plain or header, not \"json\"");
}

}  // namespace
