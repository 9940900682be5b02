// Continued trainings of the dual solver in the library: from a model's
// weights (-init) or from a training's kept variables, with a bias, class
// and example weights and three classes (one against the rest), a
// continued training never ends above its start's objective, whatever its
// rounds; its printed certificate is that of the vector it returns; a start
// at the optimum stops at once; and a start from weights begins no lower in
// the dual than zero does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "data/readers/data_reader.h"
#include "data/readers/example_sinks.h"
#include "support/test_util.h"
#include "support/text_training_data.h"
#include "training/classifier.h"

namespace {

struct Trained {
  ClassifierRun run;
  std::vector<std::vector<double>> variables;
};

// A run as train runs it, from the generator's unseeded start, continuing
// start (and the variables kept, where given).
Trained train(const std::string& text, const std::vector<double>& weights,
              const TrainParams& params, const Model* start = nullptr,
              const std::vector<std::vector<double>>* variables = nullptr) {
  srand(1);
  TextTrainingData data(text, weights, params.bias);
  ClassifierTraining training(data, params);
  ClassifierOptions options;
  options.start = start;
  options.start_variables = variables;
  Trained t;
  options.variables = &t.variables;
  t.run = train_classifier(training, options);
  return t;
}

bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Each problem's printed objective is the P of its certificate, to the bit,
// and a converged problem's gap is below tol.
void expect_certificates_of_returned(const Trained& t, double tol) {
  for (const TrainResults& r : t.run.results) {
    EXPECT_TRUE(same_bits(r.dual.primal, r.obj_value))
        << r.dual.primal << " " << r.obj_value;
    if (r.dual.converged) {
      EXPECT_LT(r.dual.relative_gap(), tol);
    }
  }
}

struct Case {
  std::string name;
  std::string text;
  std::vector<double> weights;  // the examples' own; empty: 1
  double bias;
  std::vector<std::pair<int, double>> label_weights;
  double lambda;
};

std::vector<Case> cases() {
  std::vector<double> own;
  for (int i = 0; i < 400; ++i) own.push_back(i % 7 == 0 ? 0.0 : 0.5 + i % 3);
  return {
      {"two classes", generated_classes(400, {-1, 1}, 1), {}, 0, {}, 1e-3},
      {"bias and -w",
       generated_classes(400, {-1, 1}, 2),
       {},
       1,
       {{1, 3}},
       1e-3},
      {"example weights", generated_classes(400, {-1, 1}, 3), own, 0, {}, 1e-3},
      {"three classes, bias, weights",
       generated_classes(400, {2, 5, 9}, 4),
       own,
       1,
       {{5, 2.5}},
       3e-3},
  };
}

TrainParams params_of(const Case& c, int rounds, int partitions) {
  TrainParams params;
  params.solver = Solver::kDual;
  params.lambda = c.lambda;
  params.bias = c.bias;
  params.label_weights = c.label_weights;
  params.dual.rounds = rounds;
  params.dual.partitions = partitions;
  return params;
}

// From a model of R rounds, R more rounds (from its weights, or from its
// kept variables too) end no higher in each problem, and so does a run to
// the tolerance, which makes no more rounds than one from zero.
void expect_never_worse(const Case& c, int partitions) {
  for (int rounds : {1, 2, 5}) {
    for (bool kept : {false, true}) {
      SCOPED_TRACE(c.name + ", K " + std::to_string(partitions) + ", rounds " +
                   std::to_string(rounds) +
                   (kept ? ", kept variables" : ", weights"));
      const TrainParams params = params_of(c, rounds, partitions);
      const Trained first = train(c.text, c.weights, params);
      const Trained next = train(c.text, c.weights, params, &first.run.model,
                                 kept ? &first.variables : nullptr);
      ASSERT_EQ(next.run.results.size(), first.run.results.size());
      for (size_t p = 0; p < first.run.results.size(); ++p) {
        EXPECT_LE(next.run.results[p].obj_value, first.run.results[p].obj_value)
            << "problem " << p;
        EXPECT_LE(next.run.results[p].dual.rounds, rounds);
      }
      expect_certificates_of_returned(next, params.dual.tol);
    }
  }
}

TEST(WarmStart, AContinuedTrainingNeverEndsAboveItsStart) {
  for (const Case& c : cases())
    for (int partitions : {1, 3}) expect_never_worse(c, partitions);
}

// The automatic solver (whose dual hands its point to Newton's method when
// its cap stops it above -tol) and Newton's method alone, continuing a model
// near the optimum, end no higher than it in every problem: Newton's
// iterate of the smallest gap may lie above its start.
TEST(WarmStart, AutoAndNewtonNeverEndAboveANearOptimalStart) {
  for (const Case& c : cases()) {
    TrainParams tight = params_of(c, 1000, 1);
    tight.solver = Solver::kNewton;
    tight.dual.tol = 1e-9;
    const Trained optimum = train(c.text, c.weights, tight);
    for (Solver solver : {Solver::kAuto, Solver::kNewton})
      for (int rounds : {1, 3}) {
        SCOPED_TRACE(c.name +
                     (solver == Solver::kAuto ? ", auto" : ", newton") +
                     ", -epochs " + std::to_string(rounds));
        TrainParams params = params_of(c, rounds, 0);
        params.solver = solver;
        const Trained next =
            train(c.text, c.weights, params, &optimum.run.model);
        for (size_t p = 0; p < optimum.run.results.size(); ++p)
          EXPECT_LE(next.run.results[p].obj_value,
                    optimum.run.results[p].obj_value)
              << "problem " << p;
        expect_certificates_of_returned(next, params.dual.tol);
      }
  }
}

TEST(WarmStart, AContinuedTrainingNeverEndsAboveItsStartOnRealData) {
  const std::string dir = real_data_dir();
  if (dir.empty() || !file_exists(dir + "/a8a"))
    GTEST_SKIP() << "a8a is absent";
  expect_never_worse(Case{"a8a", read_file(dir + "/a8a"), {}, 0, {}, 1e-4}, 1);
  std::vector<double> own;
  for (int i = 0; i < 22696; ++i) own.push_back(0.5 + (i % 4) * 0.5);
  expect_never_worse(Case{"a8a, bias, -w, weights",
                          read_file(dir + "/a8a"),
                          own,
                          1,
                          {{1, 2}},
                          1e-4},
                     1);
}

// From the optimum (certified at a far smaller tol): with its kept
// variables, a training stops at round 0 or 1; from its weights alone
// (whose variables on the margin the margins do not tell) in no more rounds
// than from zero; in every problem with its certificate, and no worse.
TEST(WarmStart, AStartAtTheOptimumStopsAtOnceWithItsVariables) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    TrainParams tight = params_of(c, 100000, 1);
    tight.dual.tol = 1e-7;
    const Trained optimum = train(c.text, c.weights, tight);
    const TrainParams params = params_of(c, 1000, 1);
    const Trained cold = train(c.text, c.weights, params);
    const Trained kept = train(c.text, c.weights, params, &optimum.run.model,
                               &optimum.variables);
    const Trained weights =
        train(c.text, c.weights, params, &optimum.run.model);
    for (size_t p = 0; p < optimum.run.results.size(); ++p) {
      const double best = optimum.run.results[p].obj_value;
      const TrainResults& k = kept.run.results[p];
      EXPECT_TRUE(k.dual.converged) << "problem " << p;
      EXPECT_LE(k.dual.rounds, 1) << "problem " << p;
      EXPECT_LE(k.obj_value, best);
      const TrainResults& w = weights.run.results[p];
      EXPECT_TRUE(w.dual.converged) << "problem " << p;
      EXPECT_LE(w.dual.rounds, cold.run.results[p].dual.rounds)
          << "problem " << p;
      EXPECT_LE(w.obj_value, best);
    }
    expect_certificates_of_returned(kept, params.dual.tol);
    expect_certificates_of_returned(weights, params.dual.tol);
  }
}

// A model continued that is already within tol stops at round 0: its own
// weights returned, their P its certificate's, and no round made.
TEST(WarmStart, AStartWithinTolStopsAtRoundZeroWithItsWeights) {
  const Case c = cases()[1];
  TrainParams tight = params_of(c, 100000, 1);
  tight.dual.tol = 1e-7;
  const Trained optimum = train(c.text, c.weights, tight);
  TrainParams loose = params_of(c, 1000, 1);
  loose.dual.tol = 0.05;
  const Trained next =
      train(c.text, c.weights, loose, &optimum.run.model, &optimum.variables);
  ASSERT_EQ(next.run.results.size(), 1u);
  EXPECT_EQ(next.run.results[0].dual.rounds, 0);
  EXPECT_TRUE(next.run.results[0].dual.converged);
  EXPECT_TRUE(same_bits(next.run.results[0].obj_value,
                        optimum.run.results[0].obj_value));
  const uint32_t d = next.run.model.dimension;
  const std::vector<double> a = next.run.model.functions[0].dense_weights(d);
  const std::vector<double> b = optimum.run.model.functions[0].dense_weights(d);
  EXPECT_EQ(0, std::memcmp(a.data(), b.data(), d * sizeof(double)));
  EXPECT_TRUE(same_bits(next.run.model.functions[0].bias_weight,
                        optimum.run.model.functions[0].bias_weight));
}

// From any model's weights, the start lies no lower in the dual than zero
// (D(start) >= 0, the line search's), and below the start's own P.
TEST(WarmStart, AStartFromWeightsBeginsNoLowerThanZero) {
  for (const Case& c : cases()) {
    for (int partitions : {1, 3}) {
      for (int rounds : {1, 3, 30}) {
        SCOPED_TRACE(c.name + ", K " + std::to_string(partitions) +
                     ", from a model of " + std::to_string(rounds) + " rounds");
        const Trained model =
            train(c.text, c.weights, params_of(c, rounds, partitions));
        const Trained start = train(
            c.text, c.weights, params_of(c, 0, partitions), &model.run.model);
        for (size_t p = 0; p < start.run.results.size(); ++p) {
          const TrainResults& r = start.run.results[p];
          EXPECT_EQ(r.dual.rounds, 0);
          EXPECT_GE(r.dual.dual, 0) << "problem " << p;
          EXPECT_LE(r.dual.dual, model.run.results[p].obj_value);
        }
      }
    }
  }
}

}  // namespace
