// The dual solver in the library: its rounds (weighted, and from a start)
// against a literal re-derivation bit for bit, and whole trainings (with
// and without shrinking, the rounds that measure, the gap's estimate, the
// stop) round by round; each step the maximum of the dual along its
// coordinate, the gap against the optimum of a small problem found another
// way, partitions that serve a file sorted by label, and checkpoints
// resumed at several points to the bits of a training never stopped, or
// refused when damaged or of another training. The same bits on 1, 2 and 3
// threads are thread_count_test's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "data/brisvel_error.h"
#include "data/system/threads.h"
#include "support/dual_reference.h"
#include "support/test_util.h"
#include "training/checkpoint.h"
#include "training/dual_solver.h"
#include "training/partitions.h"

namespace {

using dual_reference::Problem;

// n examples over d features, some pairs each, in increasing index order
// (with a repeated index now and then); labels of a planted separator with
// some flipped.
Problem generated(size_t n, uint32_t d, int pairs, unsigned seed,
                  double lambda) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> value(-1, 1);
  std::vector<double> planted(d);
  for (double& v : planted) v = value(rng);
  Problem p;
  p.dimension = d;
  p.lambda = lambda;
  for (size_t i = 0; i < n; ++i) {
    simple_sparse_vector x;
    uint32_t index = rng() % 3;
    double margin = 0;
    for (int k = 0; k < pairs && index < d; ++k) {
      const double v = value(rng);
      x.pairs.push_back(IndexValuePair{index, v});
      margin += v * planted[index];
      if (rng() % 17 != 0) index += 1 + rng() % (2 * d / pairs);
    }
    p.labels.push_back((margin > 0) != (rng() % 10 == 0) ? 1 : -1);
    p.examples.push_back(x);
  }
  return p;
}

TrainParams dual_params(double lambda, int partitions, int epochs) {
  TrainParams params;
  params.solver = Solver::kDual;
  params.lambda = lambda;
  params.dual.partitions = partitions;
  params.dual.rounds = epochs;
  return params;
}

// What an observer is told after each round: the round, the rounds it
// says the training runs, and D.
struct ObservedRound {
  long long done, total;
  double dual;
};

struct Trained {
  std::vector<double> weights;
  TrainResults results;
  std::vector<std::string> checkpoints;  // one a round, with every_round
  std::vector<ObservedRound> rounds;
};

class RoundRecorder : public TrainObserver {
 public:
  explicit RoundRecorder(std::vector<ObservedRound>& rounds) : rounds(rounds) {}
  void after_iteration(long long, long long, const WeightVector&,
                       double) override {}
  void after_round(long long done, long long total, const WeightVector&,
                   double dual) override {
    rounds.push_back(ObservedRound{done, total, dual});
  }
  std::vector<ObservedRound>& rounds;
};

// A training from rand()'s default state, as a fresh process starts it.
Trained train(const Problem& p, const TrainParams& params,
              const std::string* resume = nullptr, bool every_round = false,
              const std::vector<double>* start = nullptr) {
  srand(1);
  DataSet set;
  for (size_t i = 0; i < p.examples.size(); ++i)
    set.add(p.examples[i].pairs.data(), p.examples[i].pairs.size(), p.labels[i],
            p.dimension);
  InMemoryPartitionedSet parts(set, p.weights);
  InMemoryScoringSet scores(set.examples, set.labels, p.weights);
  DataSet none;
  InMemoryScoringSet no_test(none);
  CRandGenerator generator;
  Trained t;
  TrainerCheckpoints checkpoints;
  Checkpoint resumed;
  if (resume != nullptr) {
    resumed = Checkpoint::parse(*resume, "checkpoint");
    checkpoints.resume = &resumed;
  }
  if (every_round) {
    checkpoints.every = 1;
    checkpoints.write = [&](const Checkpoint& c) {
      t.checkpoints.push_back(c.text());
    };
  }
  RoundRecorder recorder(t.rounds);
  t.results = run_dual_training(
      parts, scores, no_test, p.dimension, params, generator, &recorder,
      [&](const WeightVector& w) {
        t.weights.assign(w.values, w.values + w.dimension);
      },
      start, checkpoints);
  return t;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The rounds, their draws and the partitions' sums, weighted and not: each
// variable lies in [0, C c_i], and one of weight 0 never moves.
TEST(DualSolver, RoundsAreTheReferencesBitForBit) {
  Problem plain = generated(230, 40, 6, 1, 0.01);
  Problem weighted = plain;
  std::mt19937 rng(9);
  for (size_t i = 0; i < weighted.labels.size(); ++i)
    weighted.weights.push_back(i % 11 == 0 ? 0.0 : (rng() % 300) / 100.0);
  for (const Problem* p : {&plain, &weighted}) {
    for (int partitions : {1, 2, 5}) {
      for (int epochs : {1, 2, 7}) {
        SCOPED_TRACE(std::string(p == &plain ? "plain" : "weighted") + ", K " +
                     std::to_string(partitions) + ", rounds " +
                     std::to_string(epochs));
        TrainParams params = dual_params(p->lambda, partitions, epochs);
        params.dual.shrinking = false;
        params.dual.tol = 0;
        const Trained t = train(*p, params);
        srand(1);
        dual_reference::Solver reference(*p, partitions);
        for (int r = 0; r < epochs; ++r) reference.round();
        EXPECT_TRUE(same_bits(t.weights, reference.w));
        EXPECT_EQ(t.results.dual.rounds, epochs);
        EXPECT_EQ(t.results.dual.partitions, partitions);
        EXPECT_TRUE(same_bits(t.results.dual.dual, reference.dual_objective()))
            << t.results.dual.dual << " " << reference.dual_objective();
        for (size_t i = 0; i < p->labels.size(); ++i) {
          EXPECT_GE(reference.alpha[i], 0);
          EXPECT_LE(reference.alpha[i], reference.bound[i]);
        }
      }
    }
  }
}

// A training that continues a vector starts from the variables its margins
// call for, and w as their image.
TEST(DualSolver, AStartIsTheReferencesFromTheMarginsOfTheVector) {
  const Problem p = generated(300, 30, 5, 2, 0.003);
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> value(-0.5, 0.5);
  std::vector<double> start(p.dimension);
  for (double& v : start) v = value(rng);
  for (int partitions : {1, 3}) {
    SCOPED_TRACE("K " + std::to_string(partitions));
    TrainParams params = dual_params(p.lambda, partitions, 3);
    params.dual.shrinking = false;
    params.dual.tol = 0;
    const Trained t = train(p, params, nullptr, false, &start);
    srand(1);
    dual_reference::Solver reference(p, partitions);
    reference.start_from(start);
    for (int r = 0; r < 3; ++r) reference.round();
    EXPECT_TRUE(same_bits(t.weights, reference.w));
    EXPECT_TRUE(same_bits(t.results.dual.dual, reference.dual_objective()));
  }
  // From the optimum, the start is near it: few rounds to the stop.
  TrainParams params = dual_params(p.lambda, 1, 100000);
  params.dual.tol = 1e-6;
  const Trained optimum = train(p, params);
  params.dual.tol = 1e-4;
  const Trained cold = train(p, params);
  const Trained warm = train(p, params, nullptr, false, &optimum.weights);
  EXPECT_TRUE(warm.results.dual.converged);
  EXPECT_LT(warm.results.dual.rounds, cold.results.dual.rounds);
}

// Each step's new variable maximizes the dual along its coordinate, within
// the bounds 0 and C c_i: D recomputed from alpha alone is no higher a
// little to either side. An example without values goes to its bound at
// once.
TEST(DualSolver, EachStepMaximizesTheDualAlongItsCoordinate) {
  Problem p = generated(60, 12, 4, 2, 0.05);
  p.examples[7].pairs.clear();
  for (size_t i = 0; i < p.labels.size(); ++i)
    p.weights.push_back(0.5 + (i % 4) * 0.5);
  srand(1);
  dual_reference::Solver reference(p, 1);
  int steps = 0, at_bounds = 0;
  for (int r = 0; r < 3; ++r) {
    reference.round([&](size_t i, double, double after) {
      std::vector<double> a = reference.alpha;
      a[i] = after;
      const double best = reference.dual_of(a);
      const double h = 1e-6 * reference.bound[i];
      for (const double side : {after - h, after + h}) {
        if (side < 0 || side > reference.bound[i]) continue;
        a[i] = side;
        EXPECT_LE(reference.dual_of(a), best + 1e-15) << "example " << i;
      }
      if (i == 7) {
        EXPECT_EQ(after, reference.bound[i]);
      }
      at_bounds += after == 0 || after == reference.bound[i];
      ++steps;
    });
  }
  EXPECT_GT(steps, 60);
  EXPECT_GT(at_bounds, 0);
}

// min over w of P(w) for two features by nested golden-section searches
// (P is convex, so each search finds its minimum).
double golden_minimum(const std::function<double(double)>& f, double lo,
                      double hi) {
  const double r = (std::sqrt(5.0) - 1) / 2;
  double a = lo, b = hi;
  for (int i = 0; i < 200; ++i) {
    const double c = b - r * (b - a), d = a + r * (b - a);
    if (f(c) < f(d))
      b = d;
    else
      a = c;
  }
  return (a + b) / 2;
}

// The gap at the stop bounds the distance to the optimum, with weights (a
// class weighed more, as -w would) as without.
TEST(DualSolver, TheGapBoundsTheDistanceToTheOptimum) {
  Problem p;
  p.dimension = 2;
  p.lambda = 0.02;
  const double xs[][3] = {{1, 0.2, 1},    {0.5, 1, 1},    {-0.3, 1, -1},
                          {-1, -0.4, -1}, {0.8, -0.9, 1}, {0.1, -1, -1},
                          {0.9, 0.1, -1}, {-0.6, 0.7, 1}};
  for (const auto& x : xs) {
    simple_sparse_vector v;
    v.pairs = {IndexValuePair{0, x[0]}, IndexValuePair{1, x[1]}};
    p.examples.push_back(v);
    p.labels.push_back(static_cast<int>(x[2]));
  }
  for (bool weighted : {false, true}) {
    p.weights.clear();
    if (weighted)
      for (int label : p.labels) p.weights.push_back(label > 0 ? 3 : 1);
    const auto primal = [&](double w0, double w1) {
      double loss = 0;
      for (size_t i = 0; i < p.labels.size(); ++i)
        loss += p.weight(i) *
                std::max(0.0,
                         1 - p.labels[i] * (w0 * p.examples[i].pairs[0].value +
                                            w1 * p.examples[i].pairs[1].value));
      return p.lambda / 2 * (w0 * w0 + w1 * w1) + loss / p.labels.size();
    };
    const auto best_w1 = [&](double w0) {
      return golden_minimum([&](double w1) { return primal(w0, w1); }, -50, 50);
    };
    const double w0 = golden_minimum(
        [&](double w0) { return primal(w0, best_w1(w0)); }, -50, 50);
    const double optimum = primal(w0, best_w1(w0));
    for (int partitions : {1, 3}) {
      for (double tol : {0.1, 0.01, 1e-3, 1e-9}) {
        SCOPED_TRACE(std::string(weighted ? "weighted" : "plain") + ", K " +
                     std::to_string(partitions) + ", tol " +
                     std::to_string(tol));
        TrainParams params = dual_params(p.lambda, partitions, 100000);
        params.dual.tol = tol;
        const Trained t = train(p, params);
        const DualOutcome& d = t.results.dual;
        EXPECT_TRUE(d.converged);
        EXPECT_LT(d.relative_gap(), tol);
        EXPECT_LE(d.dual, optimum + 1e-12);
        EXPECT_GE(d.primal, optimum - 1e-12);
        EXPECT_LE(d.primal - optimum, d.gap() + 1e-12);
        if (tol == 1e-9) {
          EXPECT_NEAR(t.weights[0], w0, 1e-4);
          EXPECT_NEAR(t.weights[1], best_w1(w0), 1e-4);
        }
      }
    }
  }
}

// The certificate's P is the measured objective to the bit; a training that
// the rounds allowed stop above tol says so.
TEST(DualSolver, ItsPrimalIsTheMeasuredObjective) {
  Problem p = generated(500, 30, 5, 3, 0.001);
  for (size_t i = 0; i < p.labels.size(); ++i)
    p.weights.push_back(1 + (i % 3) * 0.25);
  for (int epochs : {3, 1000}) {
    const Trained t = train(p, dual_params(p.lambda, 2, epochs));
    EXPECT_TRUE(same_bits(t.results.obj_value, t.results.dual.primal));
    EXPECT_EQ(t.results.dual.converged, epochs == 1000);
    EXPECT_TRUE(t.results.dual.ran);
  }
}

// A file sorted by label gives every partition both labels: K partitions
// converge in about the rounds they take on the same examples shuffled.
// (Partitions of consecutive examples took three and four times as many on
// these, as on w8a, which is sorted by label: binary features, a few
// percent of positives, a few features more frequent among them.)
TEST(DualSolver, PartitionsServeAFileSortedByLabel) {
  std::mt19937 rng(5);
  Problem shuffled;
  shuffled.dimension = 100;
  shuffled.lambda = 0.001;
  for (int i = 0; i < 4000; ++i) {
    const int y = rng() % 100 < 3 ? 1 : -1;
    simple_sparse_vector x;
    for (uint32_t j = 0; j < shuffled.dimension; ++j) {
      const unsigned percent = j < 10 ? (y > 0 ? 50 : 5) : 8;
      if (rng() % 100 < percent) x.pairs.push_back(IndexValuePair{j, 1.0});
    }
    shuffled.examples.push_back(x);
    shuffled.labels.push_back(y);
  }
  Problem sorted = shuffled;
  std::vector<size_t> order(sorted.labels.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return shuffled.labels[a] < shuffled.labels[b];
  });
  for (size_t i = 0; i < order.size(); ++i) {
    sorted.examples[i] = shuffled.examples[order[i]];
    sorted.labels[i] = shuffled.labels[order[i]];
  }
  for (int partitions : {4, 8}) {
    SCOPED_TRACE("K " + std::to_string(partitions));
    const TrainParams params = dual_params(shuffled.lambda, partitions, 5000);
    const Trained a = train(shuffled, params), b = train(sorted, params);
    ASSERT_TRUE(a.results.dual.converged);
    ASSERT_TRUE(b.results.dual.converged);
    EXPECT_LT(b.results.dual.rounds, 2 * a.results.dual.rounds);
  }
  // Each partition's share is about n / K.
  const PartitionPlan plan(100000, 16);
  std::vector<int> sizes(16, 0);
  for (uint64_t i = 0; i < plan.examples; ++i) ++sizes[plan.partition_of(i)];
  for (int size : sizes) EXPECT_NEAR(size, 100000 / 16, 250);
}

TEST(DualSolver, AResumedTrainingEndsWithTheBitsOfOneNeverStopped) {
  const Problem p = generated(3000, 400, 12, 5, 0.001);
  for (int partitions : {1, 4}) {
    for (bool shrinking : {true, false}) {
      SCOPED_TRACE("K " + std::to_string(partitions) +
                   (shrinking ? ", shrinking" : ""));
      TrainParams params = dual_params(p.lambda, partitions, 60);
      params.dual.shrinking = shrinking;
      params.dual.tol = 1e-4;
      const Trained whole = train(p, params, nullptr, true);
      ASSERT_GE(whole.checkpoints.size(), 6u);
      for (const size_t at :
           {size_t(0), size_t(1), size_t(4), whole.checkpoints.size() - 2,
            whole.checkpoints.size() - 1}) {
        SCOPED_TRACE("resumed after round " + std::to_string(at + 1));
        const Trained resumed = train(p, params, &whole.checkpoints[at], true);
        EXPECT_TRUE(same_bits(resumed.weights, whole.weights));
        EXPECT_EQ(resumed.results.dual.rounds, whole.results.dual.rounds);
        EXPECT_TRUE(
            same_bits(resumed.results.obj_value, whole.results.obj_value));
        ASSERT_FALSE(resumed.checkpoints.empty());
        EXPECT_EQ(resumed.checkpoints.back(), whole.checkpoints.back());
      }
      // A checkpoint written where a shorter training stopped goes on as
      // the longer one would have.
      TrainParams shorter = params;
      shorter.dual.rounds = 3;
      const Trained stopped = train(p, shorter, nullptr, true);
      const Trained continued =
          train(p, params, &stopped.checkpoints.back(), true);
      EXPECT_TRUE(same_bits(continued.weights, whole.weights));
    }
  }
}

std::string message_of(const Problem& p, const TrainParams& params,
                       const std::string& checkpoint) {
  try {
    train(p, params, &checkpoint);
  } catch (const BrisvelError& e) {
    return full_message(e);
  }
  return "";
}

// A damaged file, one of the other solver, of other partitions, or whose
// variables are out of their bounds is refused, naming the file.
TEST(DualSolver, ACheckpointThatIsNotThisTrainingsIsRefused) {
  const Problem p = generated(300, 40, 5, 7, 0.01);
  const TrainParams params = dual_params(p.lambda, 2, 4);
  const std::string good = train(p, params, nullptr, true).checkpoints.back();
  EXPECT_EQ(message_of(p, params, good), "");
  std::string flipped = good;
  flipped[good.size() / 2] ^= 0x10;
  Checkpoint sgd;
  sgd.set("solver", "sgd");
  Checkpoint bad = Checkpoint::parse(good, "checkpoint");
  std::vector<double> alpha = bad.doubles("alpha", 300);
  alpha[5] = -1;
  bad.set_doubles("alpha", alpha);
  TrainParams other_k = params;
  other_k.dual.partitions = 3;
  const struct {
    std::string text;
    const TrainParams& params;
    std::string told;
  } cases[] = {
      {"", params,
       "not a checkpoint of this program: its first line is not "
       "\"brisvel-checkpoint 1\""},
      {"a model\n", params, "its first line is not \"brisvel-checkpoint 1\""},
      {good.substr(0, good.size() / 2), params, "the file ends in the middle"},
      {flipped, params, "its checksum does not match its contents"},
      {good + "x", params, "bytes after the checksum"},
      {sgd.text(), params,
       "the checkpoint continues another training: one of the solver sgd"},
      {good, other_k,
       "the checkpoint continues another training: 2 partitions, not 3"},
      {bad.text(), params,
       "the checkpoint's dual variables are not those of its training"},
  };
  for (const auto& c : cases) {
    const std::string message = message_of(p, c.params, c.text);
    EXPECT_EQ(message.rfind("error w/ checkpoint\ncheckpoint: ", 0), 0u)
        << message;
    EXPECT_NE(message.find(c.told), std::string::npos)
        << c.told << ": " << message;
  }
}

// The reference's problem of these class weights (-w): each hinge weight
// the class's times the example's own, as the library forms it.
Problem with_class_weights(Problem p, const ClassWeights& classes) {
  for (size_t i = 0; i < p.labels.size(); ++i) {
    const double c = classes.of(p.labels[i]);
    if (p.weights.size() < p.labels.size())
      p.weights.push_back(c);
    else
      p.weights[i] = c * p.weights[i];
  }
  return p;
}

// Whole trainings, shrinking on and off, against the reference's: after
// every round (the checkpoint of each) the weights, dual variables, the
// examples set aside, D, the gap's estimate, whether the round measured P
// and what it measured, and the ratio of gap and estimate, bit for bit, and
// what the observer is told; then the rounds made, the stop, the
// certificate and the objective.
TEST(DualSolver, WholeTrainingsAreTheReferencesRoundByRound) {
  Problem plain = generated(700, 60, 6, 11, 0.002);
  Problem weighted = plain;
  for (size_t i = 0; i < weighted.labels.size(); ++i)
    weighted.weights.push_back(i % 13 == 0 ? 0.0 : 0.5 + (i % 5) * 0.375);
  const ClassWeights classes{2.5, 0.75};
  const Problem reweighted = with_class_weights(weighted, classes);
  struct Case {
    const Problem& problem;
    bool class_weights;
    int partitions;
    double tol;
    int rounds;
  };
  const Case cases[] = {
      {plain, false, 1, 1e-3, 300},     {plain, false, 3, 1e-4, 300},
      {plain, false, 4, 1e-6, 40},      {weighted, false, 1, 1e-5, 300},
      {weighted, false, 5, 1e-3, 300},  {reweighted, true, 1, 1e-4, 300},
      {reweighted, true, 3, 1e-5, 300},
  };
  // What the runs met, so that each path of the rounds is seen to be taken.
  int measured_between = 0, unmeasured = 0, set_aside = 0, brought_back = 0,
      converged = 0, capped = 0;
  for (const Case& c : cases) {
    for (bool shrinking : {true, false}) {
      SCOPED_TRACE(std::string(c.class_weights             ? "class weights"
                               : c.problem.weights.empty() ? "plain"
                                                           : "weighted") +
                   ", K " + std::to_string(c.partitions) + ", tol " +
                   std::to_string(c.tol) + (shrinking ? ", shrinking" : ""));
      TrainParams params =
          dual_params(c.problem.lambda, c.partitions, c.rounds);
      params.dual.shrinking = shrinking;
      params.dual.tol = c.tol;
      Problem own = c.problem;
      if (c.class_weights) {
        params.class_weights = classes;
        own = weighted;  // the library forms the products itself
      }
      const Trained t = train(own, params, nullptr, true);
      srand(1);
      dual_reference::Solver reference(c.problem, c.partitions);
      reference.shrinking = shrinking;
      std::vector<uint8_t> was_active = reference.active;
      size_t at = 0;
      const dual_reference::Training r = dual_reference::train(
          reference, c.tol, c.rounds, [&](const dual_reference::RoundState& s) {
            SCOPED_TRACE("round " + std::to_string(s.round));
            ASSERT_LT(at, t.checkpoints.size());
            const Checkpoint k =
                Checkpoint::parse(t.checkpoints[at++], "checkpoint");
            const uint64_t n = c.problem.labels.size();
            EXPECT_EQ(k.count("round"), static_cast<uint64_t>(s.round));
            EXPECT_TRUE(same_bits(k.number("dual"), s.dual));
            EXPECT_TRUE(same_bits(k.number("estimate"), s.estimate))
                << k.number("estimate") << " " << s.estimate;
            EXPECT_EQ(k.count("measured"), s.measured ? 1u : 0u);
            EXPECT_TRUE(same_bits(k.number("primal"), s.primal));
            EXPECT_TRUE(same_bits(k.number("gap_ratio"), s.gap_ratio));
            EXPECT_TRUE(same_bits(k.doubles("weights", c.problem.dimension),
                                  reference.w));
            EXPECT_TRUE(same_bits(k.doubles("alpha", n), reference.alpha));
            EXPECT_EQ(k.bytes("active", n), reference.active);
            const bool power_of_two = (s.round & (s.round - 1)) == 0;
            measured_between += s.measured && !power_of_two;
            unmeasured += !s.measured;
            for (size_t i = 0; i < n; ++i) {
              set_aside += was_active[i] && !reference.active[i];
              brought_back += !was_active[i] && reference.active[i];
            }
            was_active = reference.active;
          });
      EXPECT_EQ(at, t.checkpoints.size());
      // The observer is told every round and its D, and that the last
      // round is the run's total.
      ASSERT_EQ(t.rounds.size(), r.rounds.size());
      for (size_t i = 0; i < r.rounds.size(); ++i) {
        EXPECT_EQ(t.rounds[i].done, r.rounds[i].round);
        EXPECT_EQ(t.rounds[i].total, i + 1 == r.rounds.size()
                                         ? r.rounds[i].round
                                         : static_cast<long long>(c.rounds));
        EXPECT_TRUE(same_bits(t.rounds[i].dual, r.rounds[i].dual));
      }
      EXPECT_TRUE(same_bits(t.weights, reference.w));
      const DualOutcome& d = t.results.dual;
      EXPECT_EQ(d.rounds, static_cast<long long>(r.rounds.size()));
      EXPECT_EQ(d.converged, r.converged);
      EXPECT_TRUE(same_bits(d.dual, r.rounds.back().dual));
      EXPECT_TRUE(same_bits(d.primal, r.primal));
      EXPECT_TRUE(same_bits(t.results.obj_value, r.primal));
      converged += r.converged;
      capped += !r.converged;
    }
  }
  EXPECT_GT(measured_between, 0);
  EXPECT_GT(unmeasured, 0);
  EXPECT_GT(set_aside, 0);
  EXPECT_GT(brought_back, 0);
  EXPECT_GT(converged, 0);
  EXPECT_GT(capped, 0);
}

// Distinct indices of the partition's examples' pairs of values not 0: what
// its first round's change touches (every step of that round moves its
// variable).
size_t touched_in_first_round(const Problem& p, int partition, int partitions) {
  std::vector<bool> touched(p.dimension, false);
  size_t count = 0;
  for (size_t i = 0; i < p.labels.size(); ++i) {
    if (dual_reference::partition_of(i, partitions) != partition) continue;
    for (const IndexValuePair& pair : p.examples[i].pairs)
      if (pair.value != 0 && !touched[pair.index]) {
        touched[pair.index] = true;
        ++count;
      }
  }
  return count;
}

// Over more coordinates than a coordinate loop gives one thread, the
// partitions' changes are summed by ranges of coordinates on several
// threads (as many as the test's OMP_NUM_THREADS allows): the whole
// training is still the reference's, bit for bit, with changes kept as
// pairs and as dense values.
TEST(DualSolver, ChangesSummedOnThreadsAreTheReferences) {
  struct Case {
    size_t n;
    uint32_t d;
    int pairs, partitions;
    bool dense;
  };
  const Case cases[] = {{1500, 400000, 40, 4, false},
                        {2400, 270000, 200, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.d) + " coordinates, K " +
                 std::to_string(c.partitions));
    ASSERT_GE(c.d, 2 * kCoordinatesPerThread);
    const Problem p = generated(c.n, c.d, c.pairs, 21, 0.001);
    for (int k = 0; k < c.partitions; ++k)
      EXPECT_EQ(2 * touched_in_first_round(p, k, c.partitions) >= c.d, c.dense)
          << "partition " << k;
    TrainParams params = dual_params(p.lambda, c.partitions, 5);
    params.dual.tol = 1e-9;
    const Trained t = train(p, params);
    srand(1);
    dual_reference::Solver reference(p, c.partitions);
    reference.shrinking = true;
    const dual_reference::Training r =
        dual_reference::train(reference, 1e-9, 5);
    EXPECT_TRUE(same_bits(t.weights, reference.w));
    EXPECT_EQ(t.results.dual.rounds, 5);
    EXPECT_TRUE(same_bits(t.results.dual.dual, r.rounds.back().dual));
    EXPECT_TRUE(same_bits(t.results.dual.primal, r.primal));
  }
}

}  // namespace
