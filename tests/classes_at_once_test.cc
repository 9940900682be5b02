// Problems of one against the rest trained at once, each on one thread of
// the pool, give what they give one after another: the model's bytes, every
// result but the CPU time, the dual variables kept, and the generator's
// state after the run; in the library for each solver, and from train for
// 1 and 15 threads, with and without a checkpoint and its resume.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "data/formats/model_file.h"
#include "data/readers/data_reader.h"
#include "data/readers/example_sinks.h"
#include "options/param_table.h"
#include "options/train_results.h"
#include "support/test_util.h"
#include "training/classifier.h"
#include "training/in_memory_data.h"

namespace {

// Examples of `classes` labels (1 to classes), each near its class's
// centre, over 40 features.
std::string classes_data(unsigned seed, int classes, int lines) {
  std::mt19937 rng(seed);
  std::ostringstream out;
  for (int k = 0; k < lines; ++k) {
    const int label = 1 + static_cast<int>(rng() % classes);
    out << label;
    for (int j = 0; j < 40; ++j) {
      if (rng() % 3 != 0 && j != label % 40) continue;
      const double centre = j == label % 40 ? 2.0 : 0.0;
      out << " " << j << ":" << centre + (rng() % 2000) / 1000.0 - 1.0;
    }
    out << "\n";
  }
  return out.str();
}

DataSet read_set(const std::string& text, double bias) {
  DataSet set;
  std::FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
  DataSetSink sink(set, LabelRule::kIntegers, bias);
  read_data(file, "text", sink);
  std::fclose(file);
  return set;
}

struct Trained {
  std::string model;
  std::vector<ResultFields> results;  // without the CPU seconds
  std::vector<std::vector<double>> variables;
  int next_draw = 0;  // rand() after the run
};

Trained train(const std::string& text, const std::string& test,
              const TrainParams& params, size_t at_once, bool reseed_first) {
  DataSet set = read_set(text, params.bias);
  DataSet tested = read_set(test, params.bias);
  InMemoryTrainingData data(set, tested);
  ClassifierTraining training(data, params);
  ClassifierOptions options;
  options.problems_at_once = at_once;
  options.reseed_first = reseed_first;
  Trained t;
  options.variables = &t.variables;
  srand(7);  // where a first problem that is not reseeded goes on from
  const ClassifierRun run = train_classifier(training, options);
  t.next_draw = rand();
  std::ostringstream model;
  print_model(model, run.model, ModelFormat::kHeader);
  t.model = model.str();
  for (const TrainResults& r : run.results)
    t.results.push_back(result_fields(r, false));
  return t;
}

TEST(ClassesAtOnceTest, EveryProblemAsOneAfterAnother) {
  struct Case {
    const char* name;
    int classes;
    std::vector<std::string> options;             // besides -lambda
    std::vector<std::pair<int, double>> weights;  // of -w
  };
  const std::vector<Case> cases = {
      {"dual, 3 classes", 3, {}, {}},
      {"dual, 10 classes, partitions, bias, weights",
       10,
       {"-partitions", "4", "-bias", "1"},
       {{3, 2.5}, {7, 0.0}}},
      {"dual, 50 classes, seeded", 50, {"-seed", "5"}, {}},
      {"sgd passes, 10 classes", 10, {"-solver", "sgd", "-epochs", "3"}, {}},
      {"sgd draws, 3 classes, averaged",
       3,
       {"-iters", "3000", "-avg", "1000", "-k", "3"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = classes_data(1, c.classes, 20 * c.classes + 100);
    const std::string tested = classes_data(2, c.classes, 60);
    std::vector<std::pair<std::string, ParamValue>> given;
    TrainParams params;
    std::vector<std::string> args = c.options;
    args.insert(args.begin(), {"-lambda", "0.001"});
    for (size_t i = 0; i + 1 < args.size(); i += 2) {
      ParamValue v;
      v.form = ParamValue::Form::kText;
      v.text = args[i + 1];
      given.emplace_back(args[i].substr(1), v);
    }
    ASSERT_EQ(read_train_params(given, ParamFront::kShell, params),
              std::nullopt);
    params.label_weights = c.weights;
    for (bool reseed : {false, true}) {
      const Trained alone = train(text, tested, params, 1, reseed);
      for (size_t at_once : {size_t(0), size_t(2), size_t(8)}) {
        SCOPED_TRACE("at once " + std::to_string(at_once) +
                     (reseed ? ", reseeded" : ""));
        const Trained beside = train(text, tested, params, at_once, reseed);
        EXPECT_EQ(beside.model, alone.model);
        EXPECT_EQ(beside.results, alone.results);
        EXPECT_EQ(beside.variables, alone.variables);
        EXPECT_EQ(beside.next_draw, alone.next_draw);
      }
    }
  }
}

TEST(DistinctLabelsTest, SortedOnceEachForFewAndMany) {
  std::vector<int> many;
  for (int i = 0; i < 2000; ++i) many.push_back((i * 7919) % 1000 - 500);
  std::vector<int> sorted;
  for (int i = -500; i < 500; ++i) sorted.push_back(i);
  const std::vector<std::pair<std::vector<int>, std::vector<int>>> cases = {
      {{}, {}},
      {{0}, {0}},
      {{3, 3, -1, 3, 7, -1, 0}, {-1, 0, 3, 7}},
      {{5, 5, 5}, {5}},
      {many, sorted},
  };
  for (const auto& [labels, expected] : cases)
    EXPECT_EQ(distinct_labels(labels), expected);
}

// The shell's training of 3, 10 and 50 classes on 1 and 15 threads (classes
// at once on 15), and a run with a checkpoint (one after another) and its
// resume: the same model bytes and printed lines but the times.
std::string without_times(const std::string& text) {
  std::istringstream lines(text);
  std::string line, kept;
  while (std::getline(lines, line))
    if (line.find("time = ") == std::string::npos) kept += line + "\n";
  return kept;
}

TEST(ClassesAtOnceToolTest, ModelsAndLinesForAnyThreads) {
  for (int classes : {3, 10, 50}) {
    SCOPED_TRACE(std::to_string(classes) + " classes");
    const std::string data =
        write_temp_file(classes_data(4, classes, 30 * classes + 200));
    const std::string test =
        write_temp_file(classes_data(5, classes, 10 * classes));
    const std::string train = shell_quote(tool_path("train"));
    const auto run = [&](int threads, const std::string& more,
                         const std::string& model) {
      return run_shell("OMP_NUM_THREADS=" + std::to_string(threads) + " " +
                       train + " -lambda 0.0005 -bias 1 -test " +
                       shell_quote(test) + " " + more + " " +
                       shell_quote(data) + " " + shell_quote(model));
    };
    const std::string one = missing_temp_path(), all = missing_temp_path();
    const ToolRun on_one = run(1, "", one);
    const ToolRun on_all = run(15, "", all);
    ASSERT_EQ(on_one.status, 0) << on_one.err;
    ASSERT_EQ(on_all.status, 0) << on_all.err;
    EXPECT_EQ(read_file(all), read_file(one));
    EXPECT_EQ(without_times(on_all.out), without_times(on_one.out));
    EXPECT_EQ(on_all.err, on_one.err);

    const std::string checkpoint = missing_temp_path();
    const std::string saved = missing_temp_path();
    const ToolRun saving = run(
        15, "-checkpoint " + shell_quote(checkpoint) + " -checkpoint_every 2",
        saved);
    ASSERT_EQ(saving.status, 0) << saving.err;
    EXPECT_EQ(read_file(saved), read_file(one));
    EXPECT_EQ(without_times(saving.out), without_times(on_one.out));
    const std::string resumed = missing_temp_path();
    const ToolRun resuming =
        run(15, "-resume " + shell_quote(checkpoint), resumed);
    ASSERT_EQ(resuming.status, 0) << resuming.err;
    EXPECT_EQ(read_file(resumed), read_file(one));
  }
}

}  // namespace
