// Training in passes: the permutations' draws and the order in which the
// examples are visited, the mean kept in scaled form against a plain running
// mean, the stopping rule's verdicts and its count of passes, and the
// options and warnings of the train tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "data/brisvel_error.h"
#include "support/test_util.h"
#include "training/passes.h"
#include "training/scaled_average.h"
#include "training/scoring.h"
#include "training/training.h"

using namespace brisvel;

namespace {

// Gives the values of a script in turn, from its start again when it runs
// out, and counts them.
class ScriptedGenerator : public RandomGenerator {
 public:
  explicit ScriptedGenerator(std::vector<int> script)
      : script(std::move(script)) {}
  int next() override { return script[draws++ % script.size()]; }

  std::vector<int> script;
  size_t draws = 0;
};

// An in-memory source that records the indices it is asked for.
class RecordingSource : public InMemorySource {
 public:
  using InMemorySource::InMemorySource;
  void fetch(const uint32_t* indices, size_t count,
             ExampleBlock& block) override {
    fetches.emplace_back(indices, indices + count);
    InMemorySource::fetch(indices, count, block);
  }
  std::vector<std::vector<uint32_t>> fetches;
};

struct Set {
  std::vector<simple_sparse_vector> examples;
  std::vector<int> labels;
  uint32_t dimension = 0;
};

// n examples of a few pairs each over `dimension` coordinates, labelled by
// a hidden vector with some noise.
Set random_set(int n, uint32_t dimension, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> value(-1, 1);
  Set set;
  set.dimension = dimension;
  for (int i = 0; i < n; ++i) {
    simple_sparse_vector x;
    double margin = 0;
    for (int j = 0; j < 4; ++j) {
      const uint32_t index = rng() % dimension;
      const double v = value(rng);
      x.pairs.push_back({index, v});
      margin += v * (index % 3 == 0 ? 1.0 : -0.5);
    }
    set.examples.push_back(x);
    set.labels.push_back((margin > 0) == (rng() % 10 != 0) ? 1 : -1);
  }
  return set;
}

TrainParams passes(double epochs, int k, double tol, bool average) {
  TrainParams p;
  p.lambda = 0.01;
  p.batch_size = k;
  p.eta_offset_auto = false;
  p.eta_offset = 20;
  p.passes.on = true;
  p.passes.count = epochs;
  p.passes.tol = tol;
  p.passes.average = average;
  return p;
}

// Worked by hand: i = 4: 10 mod 5 = 0, swap 4 and 0; i = 3: 3 mod 4 = 3;
// i = 2: 7 mod 3 = 1, swap 2 and 1; i = 1: 1 mod 2 = 1.
TEST(ShuffleByGenerator, IsFisherYatesFromTheLastEntryDown) {
  ScriptedGenerator generator({10, 3, 7, 1});
  std::vector<uint32_t> order = {0, 1, 2, 3, 4};
  shuffle_by_generator(order, generator);
  EXPECT_EQ(order, (std::vector<uint32_t>{4, 2, 1, 3, 0}));
  EXPECT_EQ(generator.draws, 4u);

  std::vector<uint32_t> one = {0};
  shuffle_by_generator(one, generator);
  EXPECT_EQ(generator.draws, 4u);  // a single entry draws nothing
}

// 7 examples, batches of 3, 2 passes: ceil(14 / 3) = 5 iterations take the
// first 15 entries of the passes' permutations laid end to end, so a third
// permutation is drawn for the last entry; each permutation takes 6 draws
// and shuffles the one before.
TEST(PassTraining, VisitsEachPassInTheOrderOfANewPermutation) {
  const Set set = random_set(7, 10, 1);
  const std::vector<int> script = {12, 5, 99, 3, 8, 41, 7, 2, 65, 30, 11};
  std::vector<uint32_t> expected;
  {
    ScriptedGenerator generator(script);
    std::vector<uint32_t> order = {0, 1, 2, 3, 4, 5, 6};
    for (int pass = 0; pass < 3; ++pass) {
      shuffle_by_generator(order, generator);
      expected.insert(expected.end(), order.begin(), order.end());
    }
    expected.resize(15);
  }
  RecordingSource source(set.examples, set.labels);
  ScriptedGenerator generator(script);
  PassTraining training(source, set.dimension, passes(2, 3, 0, true));
  EXPECT_EQ(training.total, 5);
  training.run(generator, nullptr);
  std::vector<uint32_t> visited;
  for (const std::vector<uint32_t>& fetch : source.fetches)
    visited.insert(visited.end(), fetch.begin(), fetch.end());
  EXPECT_EQ(visited, expected);
  EXPECT_EQ(generator.draws, 18u);
  EXPECT_DOUBLE_EQ(training.outcome.count, 15.0 / 7.0);

  // With the stopping rule, the sample is fetched first: here every
  // example, in order, since the set is below 2000.
  RecordingSource ruled(set.examples, set.labels);
  ScriptedGenerator again(script);
  PassTraining with_rule(ruled, set.dimension, passes(2, 3, 0.5, true));
  with_rule.run(again, nullptr);
  ASSERT_FALSE(ruled.fetches.empty());
  EXPECT_EQ(ruled.fetches[0], (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6}));
}

TEST(PassTraining, LengthsAndSamples) {
  EXPECT_EQ(pass_iterations(2, 7, 3), 5);      // ceil(14 / 3)
  EXPECT_EQ(pass_iterations(1, 10, 5), 2);     // exact
  EXPECT_EQ(pass_iterations(0.01, 10, 1), 1);  // at least one
  EXPECT_EQ(pass_iterations(0.25, 1000, 1), 250);
  EXPECT_THROW(pass_iterations(1e300, 1000, 1), BrisvelError);

  EXPECT_EQ(stopping_sample(5), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
  const std::vector<uint32_t> large = stopping_sample(1000000);
  ASSERT_EQ(large.size(), 20000u);  // n / 50
  EXPECT_EQ(large[1], 50u);
  EXPECT_EQ(large.back(), 999950u);
  EXPECT_EQ(stopping_sample(10000).size(), 2000u);
}

// The represented iterate multiplier * values, coordinate by coordinate.
std::vector<double> dense(const WeightVector& w) {
  std::vector<double> v(w.dimension);
  for (uint32_t i = 0; i < w.dimension; ++i) v[i] = w.multiplier * w.values[i];
  return v;
}

// The largest difference over the largest value.
double relative_difference(const std::vector<double>& a,
                           const std::vector<double>& b) {
  double difference = 0, largest = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    difference = std::max(difference, std::fabs(a[i] - b[i]));
    largest = std::max(largest, std::fabs(b[i]));
  }
  return difference / largest;
}

// The closeness that docs/passes.md states for the mean in scaled form.
constexpr double kMeanCloseness = 1e-12;

// Shrinks, sparse updates with repeated indices, a shrink by exactly 0, a
// multiplier below kFoldBelow and an update whose quotient by the
// multiplier would overflow (both fold it first): the scaled mean stays the
// plain running mean.
TEST(ScaledAverage, IsThePlainRunningMeanOfTheIterates) {
  const uint32_t d = 30;
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> uniform(-1, 1);
  WeightVector w(d);
  ScaledAverage average(d);
  std::vector<double> sum(d, 0);
  long long summed = 0;
  WeightVector mean(d);
  average.mean(w, mean);  // nothing averaged: the iterate itself
  EXPECT_EQ(mean.squared_norm, 0);
  for (int t = 0; t < 400; ++t) {
    double shrink = 0.9 + 0.1 * std::fabs(uniform(rng));
    if (t == 150) shrink = 0;
    if (t == 300) shrink = 1e-306;
    if (t == 350) shrink = 1e-100;
    average.scale_iterate(w, shrink);
    for (int j = 0; j < 3; ++j) {
      simple_sparse_vector x;
      for (int p = 0; p < 3; ++p)
        x.pairs.push_back({static_cast<uint32_t>(rng() % d), uniform(rng)});
      x.pairs.push_back(x.pairs[0]);  // a repeated index
      const bool large = (t == 300 || t == 350) && j == 0;
      if (t == 350) x.pairs[0].value = 1e210;
      average.add_example(w, x, large ? 1e6 : uniform(rng));
      if (large) {
        EXPECT_EQ(w.multiplier, 1);  // folded first
      }
    }
    if (t % 3 == 0) continue;  // not every iterate is averaged
    average.add_iterate(w);
    const std::vector<double> now = dense(w);
    for (uint32_t i = 0; i < d; ++i) sum[i] += now[i];
    ++summed;
    if (t == 140 || t == 299 || t == 301 || t == 349 || t == 352 || t == 399) {
      SCOPED_TRACE(t);
      average.mean(w, mean);
      std::vector<double> plain(d);
      for (uint32_t i = 0; i < d; ++i) plain[i] = sum[i] / summed;
      EXPECT_LT(relative_difference(dense(mean), plain), kMeanCloseness);
      double norm = 0;
      for (uint32_t i = 0; i < d; ++i)
        norm = mean.values[i] * mean.values[i] + norm;
      EXPECT_EQ(mean.squared_norm, norm);
    }
  }
  average.clear();
  EXPECT_EQ(average.count, 0);
  EXPECT_EQ(average.g, 0);
}

// The training's returned vector is the mean of the last pass's iterates.
// Those iterates are the last iterates of the shorter runs that stop after
// each of the pass's iterations (the same draws, the same steps).
TEST(PassTraining, ReturnsThePlainMeanOfTheLastPass) {
  const Set set = random_set(40, 25, 2);
  const InMemoryScoringSet scores(set.examples, set.labels);
  InMemorySource source(set.examples, set.labels);
  for (int k : {1, 3}) {
    SCOPED_TRACE(k);
    const long long first = pass_iterations(2, 40, k) + 1;
    const long long last = pass_iterations(3, 40, k);
    std::vector<double> sum(set.dimension, 0);
    for (long long j = first; j <= last; ++j) {
      // (j - 0.5) k / 40 passes are j iterations.
      const double epochs = (static_cast<double>(j) - 0.5) * k / 40;
      CRandGenerator generator;
      srand(1);
      PassTraining run(source, set.dimension, passes(epochs, k, 0, false));
      ASSERT_EQ(run.total, j);
      run.run(generator, nullptr);
      const std::vector<double> iterate = dense(run.result());
      for (uint32_t i = 0; i < set.dimension; ++i) sum[i] += iterate[i];
    }
    std::vector<double> plain(set.dimension);
    for (uint32_t i = 0; i < set.dimension; ++i)
      plain[i] = sum[i] / static_cast<double>(last - first + 1);
    CRandGenerator generator;
    srand(1);
    PassTraining averaged(source, set.dimension, passes(3, k, 0, true));
    averaged.run(generator, nullptr);
    EXPECT_LT(relative_difference(dense(averaged.result()), plain),
              kMeanCloseness);
  }
}

// Estimates after each pass and the verdicts they get, tol 0.01.
struct RuleCase {
  const char* name;
  std::vector<double> estimates;
  std::vector<PassVerdict> verdicts;
};

TEST(StallRule, DividesAtAStallAndStopsAtTheNext) {
  using V = PassVerdict;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<RuleCase> cases = {
      {"a stall right after a stall stops",
       {0.5, 0.499, 0.4, 0.3999, 0.39989},
       {V::kGoOn, V::kDivideStep, V::kGoOn, V::kDivideStep, V::kStop}},
      {"the fifth stall stops",
       {0.5, 0.5, 0.4, 0.4, 0.3, 0.3, 0.2, 0.2, 0.1, 0.1},
       {V::kGoOn, V::kDivideStep, V::kGoOn, V::kDivideStep, V::kGoOn,
        V::kDivideStep, V::kGoOn, V::kDivideStep, V::kGoOn, V::kStop}},
      {"a rise stalls", {0.5, 0.6, 0.7}, {V::kGoOn, V::kDivideStep, V::kStop}},
      {"the first pass compares with 1", {0.995}, {V::kDivideStep}},
      {"not a number stalls", {nan, nan}, {V::kDivideStep, V::kStop}},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    StallRule rule(0.01);
    std::vector<PassVerdict> verdicts;
    for (double estimate : c.estimates)
      verdicts.push_back(rule.after_pass(estimate));
    EXPECT_EQ(verdicts, c.verdicts);
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// On the bundled sample (2000 examples, so the rule's sample is the whole
// set, which the trace scores), the passes that train makes are those that
// the rule gives on the trace's objectives, and the trace says so.
TEST(TrainInPasses, StopsWhereTheRuleSaysOnTheBundledSample) {
  const std::string sample = std::string(BRISVEL_SOURCE_DIR) + "/samples/";
  const std::string model = missing_temp_path(), trace = missing_temp_path();
  const ToolRun run = run_tool("train", {"-solver", "sgd", "-trace", trace,
                                         sample + "train.txt", model});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> rows = lines_of(read_file(trace));
  ASSERT_GE(rows.size(), 4u);
  StallRule rule(kDefaultTolerance);
  int passes = 0;
  for (size_t i = 2; i + 1 < rows.size(); ++i) {
    std::istringstream fields(rows[i]);
    long long iteration;
    double seconds, objective;
    fields >> iteration >> seconds >> objective;
    ++passes;
    EXPECT_EQ(iteration, 2000LL * passes);
    const PassVerdict verdict = rule.after_pass(objective);
    if (verdict == PassVerdict::kStop) {
      EXPECT_EQ(i + 2, rows.size()) << "the rule stops here";
      break;
    }
  }
  EXPECT_EQ(rows.back(), "# epochs " + std::to_string(passes) +
                             "\tstopped by the tolerance\tstep divisions " +
                             std::to_string(rule.divisions));
  EXPECT_NE(run.out.find("\nepochs = " + std::to_string(passes) + "\n"),
            std::string::npos)
      << run.out;
}

// What a command line gives: the status, the first line of standard error.
struct UsageCase {
  std::vector<std::string> options;
  std::string problem;
};

TEST(TrainInPasses, OptionsOfPassesAndOfDrawsExcludeEachOther) {
  const std::string data = write_temp_file("1 1:1\n-1 2:1\n");
  const std::string params = write_temp_file("0.01 10 1 0 0 1 0 1\n");
  const std::string excluded =
      "-epochs, -tol and -average train in passes: no -iters, -avg, -valid "
      "or -experiments";
  const std::vector<UsageCase> cases = {
      {{"-epochs", "2", "-iters", "10"}, excluded},
      {{"-tol", "0.1", "-avg", "5"}, excluded},
      {{"-average", "0", "-valid", "5"}, excluded},
      {{"-epochs", "0"}, "-epochs needs a number above 0, not \"0\""},
      {{"-epochs", "x"}, "-epochs needs a number above 0, not \"x\""},
      {{"-tol", "-1"}, "-tol needs a number from 0, not \"-1\""},
      {{"-average", "2"}, "-average needs 0 or 1, not \"2\""},
  };
  for (const UsageCase& c : cases) {
    std::vector<std::string> args = c.options;
    SCOPED_TRACE(args[0]);
    args.push_back(data);
    args.push_back(missing_temp_path());
    const ToolRun run = run_tool("train", args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(lines_of(run.err).at(0), tool_path("train") + ": " + c.problem);
  }
  const ToolRun batch =
      run_tool("train", {"-experiments", params, "-tol", "0.1", data});
  EXPECT_EQ(batch.status, 1);
  EXPECT_EQ(lines_of(batch.err).at(0), tool_path("train") + ": " + excluded);
}

// A run that ends far from converged, or that cannot have converged on
// features of very different scales, says so in one line on standard
// error; it still writes its model and ends with status 0.
TEST(TrainInPasses, ARunFarFromConvergedSaysSo) {
  const std::string sample =
      std::string(BRISVEL_SOURCE_DIR) + "/samples/train.txt";
  struct Case {
    std::vector<std::string> options;
    std::string warning;
  };
  const std::string unscaled = write_temp_file(
      "1 1:30000 2:0.1\n-1 1:-20000 2:-0.2\n1 1:25000 2:0.3\n"
      "-1 1:-10000 2:0.1\n1 1:1000 2:0.2\n");
  const std::vector<Case> cases = {
      // The cap of one pass, where the first pass always improves on 1.
      {{"-epochs", "1", "-tol", "0.0001"},
       ": warning: the cap of 1 passes ended the training while its "
       "objective still fell; the model may be far from the optimum (raise "
       "-epochs)"},
      // A step that rounds to 0 leaves the zero vector.
      {{"-lambda", "1e-320"},
       ": warning: the objective 1 is no better than the zero vector's 1: the "
       "training is far from converged (scale the features, or lower "
       "-eta_const or raise -eta_offset)"},
      // Coordinate 1's largest value is 30000, coordinate 2's 0.3.
      {{"-lambda", "0.2", "-tol", "0.5", unscaled},
       ": warning: the features' values differ in scale by a factor of "
       "100000 (coordinate 1 against 2): one step size converges slowly on "
       "them all; scale the features (to [-1, 1], for example)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[0]);
    std::vector<std::string> args = {"-solver", "sgd"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const std::string model = missing_temp_path();
    if (args.back() != unscaled) args.push_back(sample);
    args.push_back(model);
    const ToolRun run = run_tool("train", args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, tool_path("train") + c.warning + "\n");
    EXPECT_TRUE(file_exists(model));
  }
  // A run of fixed length is the user's to judge; -q prints nothing.
  for (const std::vector<std::string>& quiet :
       {std::vector<std::string>{"-epochs", "1"},
        std::vector<std::string>{"-q", "-lambda", "1e-320"}}) {
    std::vector<std::string> args = {"-solver", "sgd"};
    args.insert(args.end(), quiet.begin(), quiet.end());
    args.push_back(sample);
    args.push_back(missing_temp_path());
    EXPECT_EQ(run_tool("train", args).err, "");
  }
}

}  // namespace
