// The dual solver's certificate under weights: with class weights (-w) and
// the examples' own weights, the P it returns and train prints is the
// weighted objective, and its D is the weighted problem's dual of the
// variables it returns, each within its weighted bound, both recomputed
// here from the returned weights and variables alone (in long double, on
// their definitions); train prints an objective that is its dual objective
// plus its gap.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_util.h"
#include "training/brisvel.h"
#include "training/dual_solver.h"
#include "training/partitions.h"

namespace {

// n examples over d features with a planted separator, a few labels flipped.
DataSet generated_set(size_t n, uint32_t d, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> value(-1, 1);
  std::vector<double> planted(d);
  for (double& v : planted) v = value(rng);
  DataSet set;
  for (size_t i = 0; i < n; ++i) {
    std::vector<IndexValuePair> pairs;
    double margin = 0;
    for (uint32_t j = rng() % 4; j < d; j += 1 + rng() % 6) {
      pairs.push_back(IndexValuePair{j, value(rng)});
      margin += pairs.back().value * planted[j];
    }
    const int label = (margin > 0) != (rng() % 8 == 0) ? 1 : -1;
    set.add(pairs.data(), pairs.size(), label, d);
  }
  return set;
}

struct Certified {
  TrainResults results;
  std::vector<double> w, alpha;
};

Certified train_weighted(const DataSet& set, const std::vector<double>& own,
                         const TrainParams& params) {
  srand(1);
  InMemoryPartitionedSet parts(set, own);
  InMemoryScoringSet scores(set.examples, set.labels, own);
  DataSet none;
  InMemoryScoringSet no_test(none);
  CRandGenerator generator;
  Certified c;
  DualVariablesIo variables;
  variables.into = &c.alpha;
  c.results = run_dual_training(
      parts, scores, no_test, set.dimension, params, generator, nullptr,
      [&](const WeightVector& w) {
        c.w.assign(w.values, w.values + w.dimension);
      },
      nullptr, TrainerCheckpoints(), variables);
  return c;
}

TEST(DualCertificate,
     UnderClassAndExampleWeightsItIsRecomputedFromItsVariables) {
  const DataSet set = generated_set(400, 30, 3);
  const size_t n = set.labels.size();
  std::vector<double> own(n);
  for (size_t i = 0; i < n; ++i)
    own[i] = i % 9 == 0 ? 0.0 : 0.25 + (i % 4) * 0.5;
  const ClassWeights classes{3, 0.5};
  for (int partitions : {1, 4}) {
    for (int rounds : {4, 5000}) {
      SCOPED_TRACE("K " + std::to_string(partitions) + ", rounds " +
                   std::to_string(rounds));
      TrainParams params;
      params.solver = Solver::kDual;
      params.lambda = 0.002;
      params.class_weights = classes;
      params.dual.partitions = partitions;
      params.dual.rounds = rounds;
      params.dual.tol = 1e-4;
      const Certified c = train_weighted(set, own, params);
      ASSERT_EQ(c.alpha.size(), n);
      const long double lambda = params.lambda;
      const long double C = 1 / (lambda * n);
      // w(alpha) = sum_i alpha_i y_i x_i, the returned weights.
      std::vector<long double> image(set.dimension, 0);
      long double alpha_sum = 0;
      int at_bound[2] = {0, 0};
      for (size_t i = 0; i < n; ++i) {
        const int y = set.labels[i];
        const long double c_i =
            static_cast<long double>(classes.of(y)) * own[i];
        EXPECT_GE(c.alpha[i], 0) << i;
        EXPECT_LE(c.alpha[i], C * c_i * (1 + 1e-15L)) << i;
        if (c_i > 0 && std::fabs(c.alpha[i] - C * c_i) <= 1e-15L * C * c_i)
          ++at_bound[y > 0];
        alpha_sum += c.alpha[i];
        for (const IndexValuePair& p : set.examples[i])
          image[p.index] += c.alpha[i] * y * static_cast<long double>(p.value);
      }
      // Both classes have variables at their own class's bound.
      EXPECT_GT(at_bound[0], 0);
      EXPECT_GT(at_bound[1], 0);
      long double norm = 0, image_norm = 0;
      for (uint32_t j = 0; j < set.dimension; ++j) {
        EXPECT_NEAR(c.w[j], static_cast<double>(image[j]), 1e-12) << j;
        norm += static_cast<long double>(c.w[j]) * c.w[j];
        image_norm += image[j] * image[j];
      }
      long double loss = 0, unweighted_loss = 0;
      for (size_t i = 0; i < n; ++i) {
        long double m = 0;
        for (const IndexValuePair& p : set.examples[i])
          m += static_cast<long double>(p.value) * c.w[p.index];
        const long double hinge = std::fmax(0.0L, 1 - set.labels[i] * m);
        loss += classes.of(set.labels[i]) * own[i] * hinge;
        unweighted_loss += hinge;
      }
      const long double P = lambda / 2 * norm + loss / n;
      const long double D = lambda * (alpha_sum - image_norm / 2);
      const DualOutcome& d = c.results.dual;
      EXPECT_NEAR(d.primal, static_cast<double>(P), 1e-12 * P);
      EXPECT_NEAR(c.results.obj_value, static_cast<double>(P), 1e-12 * P);
      EXPECT_NEAR(d.dual, static_cast<double>(D), 1e-12 * P);
      EXPECT_GE(d.gap(), 0);
      EXPECT_EQ(d.converged, d.relative_gap() < params.dual.tol);
      EXPECT_EQ(d.converged, rounds == 5000);
      // The weights move P far more than the tolerances above.
      EXPECT_GT(std::fabs(lambda / 2 * norm + unweighted_loss / n - P),
                1e-3 * P);
    }
  }
}

// "<name> = <value>" as train prints it.
double printed(const std::string& out, const std::string& name) {
  const size_t at = out.find("\n" + name + " = ");
  if (at == std::string::npos) return std::nan("");
  return std::stod(out.substr(at + name.size() + 4));
}

// With -w, train's printed objective (the weighted one) is its dual
// objective plus its gap, converged or stopped by -epochs, and the gap is
// what a training without the weights would not have.
TEST(DualCertificate, TrainPrintsTheWeightedObjectiveAsTheDualPlusTheGap) {
  const DataSet set = generated_set(300, 20, 5);
  std::ostringstream text;
  for (size_t i = 0; i < set.labels.size(); ++i) {
    text << set.labels[i];
    for (const IndexValuePair& p : set.examples[i])
      text << " " << p.index << ":" << p.value;
    text << "\n";
  }
  const std::string data = write_temp_file(text.str());
  double objectives[2] = {0, 0};
  for (const char* epochs : {"3", "100000"}) {
    for (int weighted = 0; weighted < 2; ++weighted) {
      SCOPED_TRACE(std::string("-epochs ") + epochs +
                   (weighted ? ", -w 1 4 -w -1 0.25" : ""));
      std::vector<std::string> args = {
          "-solver", "dual",        "-lambda", "0.003",   "-tol",
          "1e-5",    "-partitions", "2",       "-epochs", epochs};
      if (weighted)
        for (const char* a : {"-w", "1", "4", "-w", "-1", "0.25"})
          args.push_back(a);
      args.push_back(data);
      args.push_back(missing_temp_path());
      const ToolRun run = run_tool("train", args);
      ASSERT_EQ(run.status, 0) << run.err;
      const double objective = printed(run.out, "objective");
      const double dual = printed(run.out, "dual objective");
      const double gap = printed(run.out, "duality gap");
      // Six digits each.
      EXPECT_NEAR(objective, dual + gap, 2e-6 * objective);
      EXPECT_NEAR(printed(run.out, "relative duality gap"), gap / objective,
                  1e-5 * gap / objective + 1e-12);
      EXPECT_GE(gap, 0);
      objectives[weighted] = objective;
    }
    EXPECT_GT(std::fabs(objectives[1] - objectives[0]), 0.01 * objectives[0]);
  }
}

}  // namespace

// Whatever round the cap ends on, measured or not, the run counts as
// converged exactly when the certificate it reports is within -tol.
TEST(DualCertificate, ConvergedIsTheReportedGapWithinTolAtEveryCap) {
  const DataSet set = generated_set(400, 30, 5);
  const std::vector<double> own;
  for (double lambda : {0.002, 0.0002, 0.00002})
    for (double tol : {0.05, 0.01, 0.002})
      for (int rounds = 1; rounds <= 60; ++rounds) {
        SCOPED_TRACE("lambda " + std::to_string(lambda) + ", tol " +
                     std::to_string(tol) + ", rounds " +
                     std::to_string(rounds));
        TrainParams params;
        params.solver = Solver::kDual;
        params.lambda = lambda;
        params.dual.partitions = 2;
        params.dual.rounds = rounds;
        params.dual.tol = tol;
        const DualOutcome d = train_weighted(set, own, params).results.dual;
        EXPECT_EQ(d.converged, d.relative_gap() < tol);
      }
}

// A run stopped by its cap after a round that did not measure is measured
// at its end: w8a at lambda 9.51e-7 ends its 1000 rounds at a gap below
// -tol (it was reported as short of -tol).
TEST(DualCertificate, ACapAfterARoundWithoutMeasurementCountsItsEndsGap) {
  const std::string dir = real_data_dir();
  if (dir.empty() || !file_exists(dir + "/w8a"))
    GTEST_SKIP() << "w8a is absent";
  const DataSet set = brisvel::read_data_set(dir + "/w8a");
  TrainParams params;
  params.solver = Solver::kDual;
  params.lambda = 9.51e-7;
  const DualOutcome d = train_weighted(set, {}, params).results.dual;
  EXPECT_EQ(d.rounds, params.dual.rounds);
  EXPECT_LT(d.relative_gap(), params.dual.tol);
  EXPECT_TRUE(d.converged);
}
