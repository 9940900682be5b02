// Newton's method and the automatic solver: the certificate recomputed in
// long double and against a far tighter optimum, the factored and the
// conjugate-gradient systems, weights and the bias, the same bits on 1 and
// 15 threads, a warm start, the automatic solver's choice (the dual's bits
// where it converges, Newton's where its features' scales differ), the
// hand-over rule, the refusals and the message of a run above -tol.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "data/simple_sparse_vec_hash.h"
#include "support/test_util.h"
#include "training/auto_solver.h"
#include "training/newton_solver.h"

using namespace brisvel;

namespace {

// n examples of `pairs` pairs over [0, d), feature j scaled by scale^(j %
// 4 / 3): columns whose sizes differ by a factor of `scale`, as raw
// tabular features do; labels of a planted separator with some flipped.
struct Generated {
  std::vector<simple_sparse_vector> x;
  std::vector<int> y;
};

Generated generated(unsigned seed, int n, int pairs, uint32_t d, double scale) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> value(0, 1);
  std::vector<double> planted(d);
  for (double& v : planted) v = value(rng) - 0.5;
  Generated g;
  for (int i = 0; i < n; ++i) {
    simple_sparse_vector x;
    double margin = 0;
    uint32_t index = rng() % 3;
    for (int k = 0; k < pairs && index < d; ++k) {
      const double size = std::pow(scale, (index % 4) / 3.0);
      const double v = value(rng) * size;
      x.pairs.push_back(IndexValuePair{index, v});
      margin += v / size * planted[index];
      index += 1 + rng() % std::max<uint32_t>(1, 2 * d / pairs);
    }
    g.y.push_back((margin > 0) != (rng() % 10 == 0) ? 1 : -1);
    g.x.push_back(x);
  }
  return g;
}

std::string data_text(const Generated& g) {
  std::ostringstream out;
  out.precision(17);
  for (size_t i = 0; i < g.x.size(); ++i) {
    out << g.y[i];
    for (const IndexValuePair& p : g.x[i].pairs)
      out << " " << p.index + 1 << ":" << p.value;
    out << "\n";
  }
  return out.str();
}

// The held examples of one partition, in the set's order.
HeldExamples held_of(const Generated& g, const std::vector<double>& weights) {
  HeldExamples held;
  for (size_t i = 0; i < g.x.size(); ++i) {
    held.examples.push_back(ExampleView(g.x[i]));
    held.labels.push_back(g.y[i]);
    held.weights.push_back(weights.empty() ? 1 : weights[i]);
    held.index.push_back(i);
  }
  held.starts = {0, g.x.size()};
  return held;
}

// P(w) and D(alpha) (with w(alpha) summed anew) in long double.
struct Certificate {
  long double primal, dual;
};

Certificate certificate(const HeldExamples& held, uint32_t d, double lambda,
                        const std::vector<double>& w,
                        const std::vector<double>& alpha) {
  const long double n = static_cast<long double>(held.size());
  long double ww = 0, loss = 0, alpha_sum = 0;
  std::vector<long double> image(d, 0);
  for (uint32_t j = 0; j < d; ++j) ww += (long double)w[j] * w[j];
  for (uint64_t h = 0; h < held.size(); ++h) {
    long double product = 0;
    for (const IndexValuePair& p : held.examples[h])
      product += (long double)p.value * w[p.index];
    const long double z = 1 - held.labels[h] * product;
    if (z > 0) loss += held.weights[h] * z;
    alpha_sum += alpha[h];
    for (const IndexValuePair& p : held.examples[h])
      image[p.index] += (long double)alpha[h] * held.labels[h] * p.value;
  }
  long double image_norm = 0;
  for (long double v : image) image_norm += v * v;
  return {lambda / 2.0L * ww + loss / n, lambda * (alpha_sum - image_norm / 2)};
}

TrainParams newton_params(double lambda, double tol) {
  TrainParams p;
  p.solver = Solver::kNewton;
  p.lambda = lambda;
  p.dual.tol = tol;
  return p;
}

// The value printed after "<name> = ".
double printed(const std::string& out, const std::string& name) {
  const size_t at = out.find("\n" + name + " = ");
  if (at == std::string::npos) return -1;
  return std::stod(out.substr(at + name.size() + 4));
}

// The certificate holds in long double: D below P* below P, the gap
// within -tol, P - P* at most the gap (P* of a run to 1e-12); factored
// (d <= 512) and by conjugate gradients (d > 512), weighted or not.
TEST(Newton, TheCertificateHoldsAndBoundsTheDistanceToTheOptimum) {
  const struct {
    uint32_t d;
    double scale, lambda;
    bool weighted;
  } cases[] = {{40, 1000, 1e-3, false},
               {40, 1, 1e-5, true},
               {900, 100, 1e-4, false},
               {900, 1, 1e-6, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.d) + " features, lambda " +
                 std::to_string(c.lambda));
    const Generated g = generated(7, 600, 12, c.d, c.scale);
    std::vector<double> weights;
    if (c.weighted)
      for (size_t i = 0; i < g.x.size(); ++i) weights.push_back(i % 5 * 0.5);
    const HeldExamples held = held_of(g, weights);
    WeightVector w(c.d);
    const NewtonEnd end =
        newton_solve(held, held.size(), newton_params(c.lambda, 1e-3), w);
    const std::vector<double> values(w.values, w.values + c.d);
    const Certificate cert =
        certificate(held, c.d, c.lambda, values, end.alpha);
    EXPECT_LE(cert.dual, cert.primal);
    EXPECT_LT((cert.primal - cert.dual) / cert.primal, 1e-3);
    EXPECT_NEAR(end.primal, static_cast<double>(cert.primal),
                1e-12 * end.primal);
    EXPECT_NEAR(end.dual, static_cast<double>(cert.dual), 1e-9 * end.primal);
    for (size_t h = 0; h < held.size(); ++h) {
      const double bound = held.weights[h] / (c.lambda * held.size());
      ASSERT_GE(end.alpha[h], 0);
      ASSERT_LE(end.alpha[h], bound);
    }
    WeightVector best(c.d);
    const NewtonEnd tight =
        newton_solve(held, held.size(), newton_params(c.lambda, 1e-12), best);
    EXPECT_LE(tight.dual, end.primal);
    EXPECT_LE(end.primal - tight.primal, end.primal - end.dual);
    EXPECT_GE(end.primal - tight.primal, -1e-12 * end.primal);
  }
}

TEST(Newton, MeasureScalesFindsTheColumnsSpread) {
  const Generated g = generated(3, 200, 8, 20, 1000);
  const ProblemScales s = measure_scales(held_of(g, {}), 200, 0.01);
  EXPECT_GT(s.spread, 300);
  EXPECT_LT(s.spread, 3000);
  EXPECT_GT(s.c_norm, 0);
}

// Measured gaps falling fast enough reach tol within the cap; too slowly,
// not at all, or rising, they hand over; never before round 16.
TEST(Newton, TheHandOverRuleExtrapolatesTheLastRounds) {
  const struct {
    std::vector<double> gaps;  // at rounds 1, 2, 4, ...
    bool hands_over;
  } cases[] = {
      {{0.5, 0.3, 0.1, 0.05, 0.02}, false},    // 1e-3 by round ~40
      {{0.9, 0.85, 0.8, 0.78, 0.77}, true},    // too slow for 1000
      {{0.5, 0.4, 0.3, 0.2, 0.25}, true},      // rising
      {{0.9, 0.9, 0.9, 0.9}, false},           // round 8: too soon
      {{0.5, 0.3, 0.1, 0.05, 0.0005}, false},  // below tol
  };
  for (const auto& c : cases) {
    HandOverRule rule(1e-3, 1000);
    bool over = false;
    long long round = 1;
    for (double gap : c.gaps) {
      over = rule.after(round, gap);
      round *= 2;
    }
    EXPECT_EQ(over, c.hands_over) << c.gaps.back();
  }
}

// From the shell: the certificate as the dual prints it, its gap to the
// bit of the printed objective less D; the model's bits and printed lines
// the same on 1 and 15 threads (factored, by conjugate gradients, auto's
// hand-over and its dual alone); the header records the solver that ran.
TEST(NewtonTool, PrintsTheCertificateAndTheSameBitsOnAnyThreads) {
  for (const auto& [d, scale] : {std::pair<uint32_t, double>{60, 1000},
                                 std::pair<uint32_t, double>{700, 3}}) {
    SCOPED_TRACE(std::to_string(d) + " features");
    const std::string data =
        write_temp_file(data_text(generated(11, 12000, 50, d, scale)));
    for (const char* solver : {"newton", "auto"}) {
      SCOPED_TRACE(solver);
      std::string first_model, first_out;
      for (const char* threads : {"1", "15"}) {
        const std::string model = missing_temp_path();
        const ToolRun run =
            run_shell(std::string("OMP_NUM_THREADS=") + threads + " " +
                      shell_quote(tool_path("train")) + " -solver " + solver +
                      " -lambda 1e-4 -model_format header " +
                      shell_quote(data) + " " + shell_quote(model) + " 2>&1");
        ASSERT_EQ(run.status, 0) << run.out;
        std::string out = run.out;
        out = out.substr(out.find("objective = "));
        const std::string bytes = read_file(model);
        if (first_model.empty()) {
          first_model = bytes;
          first_out = out;
          const double P = printed("\n" + out, "objective");
          const double D = printed(out, "dual objective");
          EXPECT_LT(printed(out, "relative duality gap"), 0.000999);
          EXPECT_NEAR(printed(out, "duality gap"), P - D, 1e-5 * P);
          // Auto hands over on the unscaled set; the other, the dual's.
          const bool newton = printed(out, "newton iterations") > 0;
          EXPECT_EQ(newton, std::string(solver) == "newton" || d == 60);
          EXPECT_NE(bytes.find(newton ? "solver=newton" : "solver=dual"),
                    std::string::npos);
        } else {
          EXPECT_EQ(bytes, first_model);
          EXPECT_EQ(out, first_out);
        }
      }
    }
  }
}

// Where the dual reaches -tol, auto is the dual to the bit: model file,
// printed lines and the header's record.
TEST(NewtonTool, AutoIsTheDualWhereTheDualConverges) {
  const std::string data =
      write_temp_file(data_text(generated(5, 3000, 20, 200, 1)));
  std::string outputs[2], models[2];
  int k = 0;
  for (const char* solver : {"dual", "auto"}) {
    const std::string model = missing_temp_path();
    const ToolRun run =
        run_tool("train", {"-solver", solver, "-bias", "1", "-model_format",
                           "header", data, model});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    outputs[k] = run.out.substr(run.out.find("objective = "));
    models[k++] = read_file(model);
  }
  EXPECT_EQ(outputs[1], outputs[0]);
  EXPECT_EQ(models[1], models[0]);
  EXPECT_NE(models[0].find("solver=dual"), std::string::npos);
  EXPECT_EQ(outputs[0].find("newton iterations"), std::string::npos);
}

// Three classes, a bias and class weights: each class within -tol of its
// optimum, which a far longer dual run confirms; a warm start from a rough
// model takes fewer iterations than a cold one.
TEST(NewtonTool, ClassesBiasWeightsAndAWarmStart) {
  Generated g = generated(9, 1500, 10, 30, 300);
  for (size_t i = 0; i < g.y.size(); i += 3) g.y[i] = 2;
  const std::string data = write_temp_file(data_text(g));
  std::vector<std::string> args = {"-solver", "newton", "-lambda", "1e-3",
                                   "-bias",   "1",      "-w",      "2",
                                   "3",       "-w",     "-1",      "0.5"};
  const std::string model = missing_temp_path();
  std::vector<std::string> newton = args;
  newton.insert(newton.end(), {data, model});
  const ToolRun run = run_tool("train", newton);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::vector<std::string> dual = args;
  dual[1] = "dual";
  dual.insert(dual.end(),
              {"-tol", "1e-7", "-epochs", "100000", data, missing_temp_path()});
  const ToolRun exact = run_tool("train", dual);
  ASSERT_EQ(exact.status, 0) << exact.err;
  for (const char* c : {"-1", "1", "2"}) {
    SCOPED_TRACE(c);
    const std::string own =
        run.out.substr(run.out.find(std::string("class ") + c + "\n"));
    const std::string best =
        exact.out.substr(exact.out.find(std::string("class ") + c + "\n"));
    const double P = printed(own, "objective"),
                 D = printed(own, "dual objective");
    const double optimum = printed(best, "objective");
    EXPECT_LT((P - D) / P, 0.000999);
    EXPECT_LE(D, optimum * (1 + 1e-6));
    EXPECT_LE(P - optimum, (P - D) * (1 + 1e-6) + 1e-7 * P);
  }
  // A warm start: a rough model (-tol 0.1), continued to the default tol.
  const std::string binary =
      write_temp_file(data_text(generated(13, 2000, 10, 30, 300)));
  const std::string rough = missing_temp_path();
  ASSERT_EQ(
      run_tool("train", {"-solver", "newton", "-tol", "0.3", binary, rough})
          .status,
      0);
  const ToolRun cold =
      run_tool("train", {"-solver", "newton", binary, missing_temp_path()});
  const ToolRun warm = run_tool("train", {"-solver", "newton", "-init", rough,
                                          binary, missing_temp_path()});
  ASSERT_EQ(warm.status, 0) << warm.err;
  EXPECT_LT(printed(warm.out, "relative duality gap"), 0.000999);
  EXPECT_LT(printed(warm.out, "newton iterations"),
            printed(cold.out, "newton iterations"));
}

// Refused before the work, with the value: a bias whose square overflows,
// weights whose bounds all underflow, checkpoints of Newton's; and a run
// that ends above -tol names the scales it measured and the remedies.
TEST(NewtonTool, RefusalsAndTheMessageOfARunAboveTol) {
  const std::string data =
      write_temp_file(data_text(generated(17, 400, 10, 20, 1e4)));
  const std::string train = tool_path("train");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } refused[] = {
      {{"-solver", "newton", "-bias", "1e200", data, "m"},
       "Cannot train: the bias 1e+200 is too large: its square is not a "
       "finite number"},
      {{"-bias", "1e200", data, "m"},
       "Cannot train: the bias 1e+200 is too large: its square is not a "
       "finite number"},
      {{"-solver", "newton", "-lambda", "1e308", "-w", "1", "1e-20", "-w", "-1",
        "1e-20", data, "m"},
       "Cannot train: every example's bound C times its weight is 0"},
      {{"-solver", "newton", "-checkpoint", "c", data, "m"},
       "Cannot train: -solver newton keeps no checkpoints"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.message);
    const ToolRun run = run_tool("train", c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
  }
  const ToolRun run = run_tool("train", {"-solver", "newton", "-epochs", "1",
                                         data, missing_temp_path()});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.err.rfind(train + ": stopped after 1 Newton iterations at the "
                                  "relative duality gap ",
                          0),
            0u)
      << run.err;
  EXPECT_NE(run.err.find(", not below -tol 0.000999: the features' scales "
                         "differ by a factor of "),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("; try a larger -epochs, a larger -lambda, or scale "
                         "the features (scaling changes the problem: the "
                         "model then weighs the scaled features)\n"),
            std::string::npos)
      << run.err;
}

}  // namespace
