// Weighted hinge terms and trainings that continue a vector, against the
// literal re-derivation of the training arithmetic: class weights and the
// examples' own weights in the step's update and in every loss, bit for
// bit; weights of 1 change no bit of an unweighted training; a start vector
// and the iterations it has run move the step counter on.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "options/train_params.h"
#include "support/test_util.h"
#include "support/training_reference.h"
#include "training/brisvel.h"
#include "training/classifier.h"
#include "training/in_memory_data.h"
#include "training/sampling.h"
#include "training/scoring.h"
#include "training/training.h"

using namespace brisvel;

namespace {

using namespace training_reference;

// The generated example sets, the library's runs and the reference's runs all take this one
// dimension; the coordinate strings compared below have an entry per coordinate, so both sides
// must be given the same count.
constexpr uint32_t kDimension = 12;

// A training of the library on the sets, and the coordinates it returns.
struct LibraryRun {
  Measures measures;
  std::string coordinates;  // multiplier * values[i], in hex floats
};

// Hex floats write a finite double exactly, so equal strings mean equal coordinates, down to the
// sign of a zero; decimal output at the default precision would hide differences in the last bits.
// The multiplier is folded into each value, because the tests compare the vector itself and not
// how it is split into a scale and values.
std::string coordinates_of(const WeightVector& w) {
  std::ostringstream out;
  out << std::hexfloat;
  for (uint32_t i = 0; i < w.dimension; ++i)
    out << w.multiplier * w.values[i] << " ";
  return out.str();
}

// The reference's side of the comparison: the format and the trailing space must stay those of the
// overload above, or equal vectors would give unequal strings.
std::string coordinates_of(const ScaledVector& w) {
  std::ostringstream out;
  out << std::hexfloat;
  for (uint32_t i = 0; i < w.values.size(); ++i) out << w.at(i) << " ";
  return out.str();
}

// Carries the reference's settings over to the library's parameters, so that a test states them
// once. The class weights are set apart from the contract's arguments; the examples' own weights
// are not here, since they travel with the example set.
TrainParams library_params(const TrainingParams& p) {
  TrainParams q =
      contract_params(p.lambda, p.num_iters, p.batch_size, p.eta_rule,
                      p.eta_const, p.proj_rule, p.proj_const);
  q.class_weights.positive = p.positive_weight;
  q.class_weights.negative = p.negative_weight;
  return q;
}

// Trains and scores with the library in one call. A non-null start is the vector to continue from;
// the iterations it has already run are given separately, in p.iterations_done.
LibraryRun library_run(const ExampleSet& train, const ExampleSet& test,
                       const TrainParams& p,
                       const std::vector<double>* start = nullptr) {
  const std::vector<ExampleView> train_views = views_of(train.examples);
  const std::vector<ExampleView> test_views = views_of(test.examples);
  InMemorySource source(train_views, train.labels, train.weights);
  CRandGenerator generator;
  LibraryRun run;
  // Resetting before each run makes successive runs in one test start from the same random state;
  // without it a second run would depend on the draws of the first, and comparing the two would
  // say nothing about the weights.
  reset_rand();
  // The training set is scored with the examples' own weights, the test set from its labels alone.
  // The callback turns the vector into text while the call lasts, so nothing refers to the
  // library's vector afterwards.
  const TrainResults r = run_training(
      source, InMemoryScoringSet(train_views, train.labels, train.weights),
      InMemoryScoringSet(test_views, test.labels), kDimension, p, generator,
      nullptr,
      [&](const WeightVector& w) { run.coordinates = coordinates_of(w); },
      start);
  run.measures.obj_value = r.obj_value;
  run.measures.norm_value = r.norm_value;
  run.measures.loss_value = r.loss_value;
  run.measures.zero_one_value = r.zero_one_value;
  run.measures.test_loss = r.test_loss;
  run.measures.test_zero_one = r.test_zero_one;
  return run;
}

// One weighting crossed with one choice of step rule, projection rule and batch size. With
// own_weights set, the fixture also gives the training examples weights of their own, which
// multiply with those of the classes.
struct WeightCase {
  const char* what;
  double positive, negative;
  bool own_weights;
  int eta_rule, proj_rule, batch_size;
};

// Between them the rows take step rules 0 to 2, projection rules 0 to 2 and batch sizes 1 to 3,
// but not every combination.
const WeightCase kWeightCases[] = {
    {"positives weigh more", 2.5, 1, false, 0, 0, 1},
    {"negatives weigh less", 1, 0.3, false, 0, 2, 3},
    {"a class of weight 0", 0, 1.7, false, 1, 1, 2},
    {"examples' own weights", 1, 1, true, 0, 0, 1},
    {"both", 3, 0.25, true, 2, 2, 3},
    {"both, 1/sqrt(t) steps", 0.5, 4, true, 1, 0, 1},
};

// GoogleTest finds this by argument-dependent lookup and names the case by its text; without it,
// the parameter would be printed as raw bytes.
void PrintTo(const WeightCase& c, std::ostream* os) { *os << c.what; }

// GoogleTest builds a new fixture for each test, so weights added to the training set in one test
// do not reach the next. The random record is copied before each reference run, which leaves the
// member itself at its start.
class WeightedTrainingTest : public testing::TestWithParam<WeightCase> {
 protected:
  ExampleSet train = make_examples(40, kDimension, 1);
  ExampleSet test = make_examples(25, kDimension, 2);
  RandomSequence record{4000};

  // Besides returning the parameters, this appends the own weights to the member training set. It
  // must therefore run before the library or the reference reads that set, and only once per test:
  // a second call would append a second list. The weights cycle with period 7, from 0.25 at i = 0
  // to 0.25 + 0.37 * 6 = 2.47 at i = 6, so none is 0.
  TrainingParams params_of(const WeightCase& c) {
    TrainingParams p;
    p.lambda = 0.05;
    p.num_iters = 30;
    p.batch_size = c.batch_size;
    p.eta_rule = c.eta_rule;
    p.eta_const = 0.4;
    p.proj_rule = c.proj_rule;
    p.proj_const = 0.9;
    p.positive_weight = c.positive;
    p.negative_weight = c.negative;
    if (c.own_weights)
      for (size_t i = 0; i < train.labels.size(); ++i)
        train.weights.push_back(0.25 + 0.37 * static_cast<double>(i % 7));
    return p;
  }
};

TEST_P(WeightedTrainingTest, LastIterateIsTheReferencesBitForBit) {
  const TrainingParams p = params_of(GetParam());
  const LibraryRun actual = library_run(train, test, library_params(p));
  RandomSequence random = record;
  const ScaledVector w = train_last(train, kDimension, p, random);
  expect_bit_equal(actual.measures, measure(w, train, test, p));
  EXPECT_EQ(actual.coordinates, coordinates_of(w));
}

TEST_P(WeightedTrainingTest, AverageIsTheReferencesBitForBit) {
  const TrainingParams p = params_of(GetParam());
  TrainParams q = library_params(p);
  q.trainer = TrainerKind::kAverage;
  // The averaging length must equal the 12 passed to the reference below; it is shorter than the
  // 30 iterations, so the average covers just a part of the run.
  q.num_avg = 12;
  const LibraryRun actual = library_run(train, test, q);
  RandomSequence random = record;
  const ScaledVector a = train_average(train, kDimension, p, 12, random);
  expect_bit_equal(actual.measures, measure(a, train, test, p));
  EXPECT_EQ(actual.coordinates, coordinates_of(a));
}

INSTANTIATE_TEST_SUITE_P(Weights, WeightedTrainingTest,
                         testing::ValuesIn(kWeightCases));

// Weights of 1 multiply by 1: every bit is that of the unweighted training.
TEST(UnitWeightsTest, ChangeNoBit) {
  ExampleSet train = make_examples(40, kDimension, 3);
  const ExampleSet test = make_examples(20, kDimension, 4);
  TrainingParams p;
  p.lambda = 0.02;
  p.num_iters = 50;
  p.batch_size = 2;
  p.proj_rule = 0;
  const LibraryRun plain = library_run(train, test, library_params(p));
  // The set is changed in place, so the plain run has to come first. Multiplying by 1.0 is exact
  // in floating point, which is why bit equality can be asked for here and not mere closeness.
  train.weights.assign(train.labels.size(), 1.0);
  p.positive_weight = 1;
  const LibraryRun weighted = library_run(train, test, library_params(p));
  EXPECT_EQ(weighted.coordinates, plain.coordinates);
  expect_bit_equal(weighted.measures, plain.measures);
}

// A start vector and the iterations it has run: the steps go on at t =
// done + 2, and the start's squared norm is summed in coordinate order.
TEST(ContinuedTrainingTest, StartsFromTheVectorWithTheStepCounterMovedOn) {
  const ExampleSet train = make_examples(40, kDimension, 5);
  const ExampleSet test = make_examples(20, kDimension, 6);
  RandomSequence record(4000);
  TrainingParams p;
  p.lambda = 0.05;
  p.num_iters = 30;
  p.proj_rule = 0;
  RandomSequence first_random = record;
  const ScaledVector start = train_last(train, kDimension, p, first_random);
  std::vector<double> start_values(kDimension);
  for (uint32_t i = 0; i < kDimension; ++i) start_values[i] = start.at(i);
  // The same start in the reference's form. Its values are assigned directly, so the squared norm
  // has to be filled in by hand; the order of the sum matters because floating-point addition is
  // not associative, and another order could change the last bits.
  ScaledVector folded(kDimension);
  folded.values = start_values;
  for (double v : start_values)
    folded.squared_norm = v * v + folded.squared_norm;

  // By t = done + 2 the first step is at t = 2, 32 and 12347. The value 30 is the count the start
  // really ran; 0 leaves the counter where a new training has it, and 12345 shows that the count
  // is taken as given, whatever the start's history.
  for (long long done : {0LL, 30LL, 12345LL}) {
    SCOPED_TRACE(done);
    TrainParams q = library_params(p);
    q.iterations_done = done;
    const LibraryRun actual = library_run(train, test, q, &start_values);
    RandomSequence random = record;
    const ScaledVector w = train_continued(train, folded, done, p, random);
    expect_bit_equal(actual.measures, measure(w, train, test, p));
    EXPECT_EQ(actual.coordinates, coordinates_of(w));
  }
}

// A problem whose examples all weigh 0 (their class's weight times their
// own) is refused before any solver runs, with the weights; one with a
// single example that weighs more than 0 trains.
TEST(DegenerateProblemsTest, AllExamplesOfWeightZeroAreRefused) {
  const std::string binary =
      write_temp_file("1 1:1 2:0.5\n-1 2:1\n1 1:0.5\n-1 1:-1 2:1\n");
  const std::string three =
      write_temp_file("1 1:1\n2 2:1\n3 1:-1\n3 2:-1\n1 1:0.5 2:0.5\n");
  struct Case {
    const char* what;
    std::string path;
    std::vector<double> own;  // empty: none
    std::vector<std::pair<int, double>> class_weights;
    std::string refusal;  // empty: it trains
  };
  const std::string weigh0 =
      "Cannot train: every example weighs 0 (its class's weight times its "
      "own): the class weights are ";
  // A product of 0 can come from either factor. In the case of the class weighed, examples 1 and 3
  // weigh 2 * 0 and examples 2 and 4 weigh 0 * 1, so nothing is left although neither list is all
  // zeros. In the last case every class weight is 0, yet it trains: against the rest, a class's
  // weight applies to its own examples only, so for class 1 the examples of 2 and 3 still weigh 1.
  const std::vector<Case> cases = {
      {"both classes weigh 0",
       binary,
       {},
       {{-1, 0}, {1, 0}},
       weigh0 + "-1:0 1:0"},
      {"one class weighs 0", binary, {}, {{1, 0}}, ""},
      {"no example weighs",
       binary,
       {0, 0, 0, 0},
       {},
       "Cannot train: every example's own weight is 0"},
      {"one example weighs", binary, {0, 0, 0, 0.5}, {}, ""},
      {"the class weighed has no weight of its own",
       binary,
       {0, 1, 0, 1},
       {{-1, 0}, {1, 2}},
       weigh0 + "-1:0 1:2, and every example of 1 has an own weight of 0"},
      {"against the rest, the rest weigh 0",
       three,
       {0, 0, 1, 1, 0},
       {{3, 0}},
       "Cannot train: every example of the class 3 against the rest weighs "
       "0 (its class's weight times its own): the class weight of 3 is 0, "
       "and every other example has an own weight of 0"},
      {"against the rest, the rest weigh 1",
       three,
       {},
       {{1, 0}, {2, 0}, {3, 0}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DataSet set = read_data_set(c.path);
    InMemoryTrainingData data(set, c.own);
    TrainParams params;
    params.solver = Solver::kDual;
    params.label_weights = c.class_weights;
    ClassifierTraining training(data, params);
    if (c.refusal.empty()) {
      EXPECT_NO_THROW(train_classifier(training, ClassifierOptions()));
      continue;
    }
    try {
      train_classifier(training, ClassifierOptions());
      // Reached only when no exception was thrown. It records a failure without leaving the test,
      // so the remaining cases still run.
      ADD_FAILURE() << "trained";
    } catch (const BrisvelError& e) {
      EXPECT_EQ(std::string(e.what()), c.refusal);
    }
  }
}

// A bias whose square, or the bias term of a margin (up to B^2 / lambda),
// is not a finite number is refused by fit, for either solver.
TEST(DegenerateProblemsTest, ABiasWhoseProductsOverflowIsRefused) {
  const DataSet set =
      read_data_set(write_temp_file("1 1:1 2:0.5\n-1 2:1\n1 1:0.5\n"));
  struct Case {
    double bias, lambda;
    std::string refusal;  // empty: it trains
  };
  // The largest double is about 1.8e308. The square of 1.4e154 is 1.96e308 and overflows, though
  // dividing by lambda 1e4 would bring it back in range, so the square is judged by itself. The
  // square of 1e153 is 1e306, which is finite; over lambda 1e-4 it becomes 1e310 and is refused,
  // over lambda 1 it stays 1e306 and trains.
  const std::vector<Case> cases = {
      {1e160, 1e-4,
       "Cannot train: the bias 1e+160 is too large: its square is not a "
       "finite number"},
      {1.4e154, 1e4,
       "Cannot train: the bias 1.4e+154 is too large: its square is not a "
       "finite number"},
      {1e153, 1e-4,
       "Cannot train: the bias 1e+153 is too large for lambda 1e-04: the bias "
       "term of a margin, up to B^2 / lambda, is not a finite number"},
      {1e153, 1, ""},
      {1, 0.01, ""},
  };
  // Both solvers must give the same outcome and the same wording, so the expected texts name no
  // solver.
  for (Solver solver : {Solver::kDual, Solver::kSgd}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.bias);
      TrainParams params;
      params.solver = solver;
      params.bias = c.bias;
      params.lambda = c.lambda;
      if (c.refusal.empty()) {
        EXPECT_NO_THROW(fit(set, params));
        continue;
      }
      try {
        fit(set, params);
        ADD_FAILURE() << "trained";
      } catch (const BrisvelError& e) {
        // The whole message is compared, so a change of wording or of how a number is printed,
        // such as 1e-04 for lambda, has to be made here too.
        EXPECT_EQ(std::string(e.what()), c.refusal);
      }
    }
  }
}

}  // namespace
