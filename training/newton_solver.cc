#include "training/newton_solver.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "data/brisvel_error.h"
#include "data/formats/text_number.h"
#include "data/system/threads.h"
#include "training/dual_steps.h"

namespace brisvel {

namespace {

// The smoothing of a training from zero, where every margin is 0 and the
// kink is 1 away, and of one from a start near the optimum.
constexpr double kFirstSmoothing = 4;
constexpr double kWarmSmoothing = 1;
// Each continuation divides mu by this; below the smallest it stays.
constexpr double kSmoothingDivisor = 4;
constexpr double kLeastSmoothing = 1e-12;
// Up to this many features the Newton system is factored (a d x d matrix),
// while its products cost at most this many passes over the pairs.
constexpr uint32_t kMostFactoredFeatures = 512;
constexpr double kFactoredPasses = 32;
// Conjugate gradients stop at this relative residual, or after these steps.
constexpr double kCgResidual = 0.05;
constexpr int kMostCgSteps = 500;
// Factored iterations go on to -tol over this (or kBeyondIterations times
// as long as they took to reach -tol): near the optimum they are cheap, and
// the model then lies below those of the field's solvers at their tightest
// tolerances (docs/newton.md).
constexpr double kBeyondTolerance = 100;
constexpr long long kBeyondIterations = 3;
// The exact line search's trials at most.
constexpr int kMostLineTrials = 100;
// Work worth a thread, and the sums over examples: blocks of this many, at
// most kMostBlocks of d values each, added in block order.
constexpr uint64_t kPairsPerThread = uint64_t(1) << 18;
constexpr uint64_t kExamplesPerBlock = 4096;
constexpr uint64_t kMostBlocks = 16;
constexpr uint64_t kMostBlockValues = uint64_t(1) << 24;

double dot_dense(const double* a, const double* b, uint32_t d) {
  double s = 0;
  for (uint32_t j = 0; j < d; ++j) s = s + a[j] * b[j];
  return s;
}

// sum_k a[k] b[k] as four running sums of the terms 4i, 4i + 1, ..., added
// (s0 + s1) + (s2 + s3): the factorization's inner products, four chains
// of additions at once.
double four_chain_dot(const double* a, const double* b, uint32_t m) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  uint32_t k = 0;
  for (; k + 4 <= m; k += 4) {
    s0 = s0 + a[k] * b[k];
    s1 = s1 + a[k + 1] * b[k + 1];
    s2 = s2 + a[k + 2] * b[k + 2];
    s3 = s3 + a[k + 3] * b[k + 3];
  }
  if (k < m) s0 = s0 + a[k] * b[k];
  if (k + 1 < m) s1 = s1 + a[k + 1] * b[k + 1];
  if (k + 2 < m) s2 = s2 + a[k + 2] * b[k + 2];
  return (s0 + s1) + (s2 + s3);
}

class Newton {
 public:
  Newton(const HeldExamples& held, uint64_t n, const TrainParams& params,
         WeightVector& w);
  NewtonEnd solve(bool warm);

 private:
  // out[k] = <v, x_h> for the k-th example h of list.
  void products(const double* v, const std::vector<uint32_t>& list,
                double* out) const;
  // out = sum_k coef[k] x_h over the k-th example h of list, in fixed
  // blocks of the list added in order.
  void transpose(const std::vector<uint32_t>& list, const double* coef,
                 double* out);
  // s solving (I + sum_band (U / mu) x x^T) s = -g.
  void newton_direction(const std::vector<double>& g, std::vector<double>& s);
  bool factored(const std::vector<double>& g, std::vector<double>& s);
  void conjugate_gradients(const std::vector<double>& g,
                           std::vector<double>& s);
  // The step length minimizing F_mu along s.
  double line_search(const std::vector<double>& s, double mu);

  const HeldExamples& held;
  const TrainParams& params;
  WeightVector& w;
  const uint32_t d;
  uint64_t pairs = 0;
  std::vector<double> U;        // C c_h
  std::vector<uint32_t> all;    // the examples that weigh something
  std::vector<double> z;        // 1 - y <w, x>, of all
  std::vector<uint32_t> band;   // of all, 0 < z < mu
  std::vector<double> band_u;   // their U / mu
  std::vector<double> product;  // scratch over all
  std::vector<double> blocks;
  bool last_factored = true;  // whether the last direction was factored
};

Newton::Newton(const HeldExamples& held, uint64_t n, const TrainParams& params,
               WeightVector& w)
    : held(held), params(params), w(w), d(w.dimension) {
  const double C = 1 / (params.lambda * static_cast<double>(n));
  U.resize(held.size());
  for (uint64_t h = 0; h < held.size(); ++h) {
    U[h] = C * held.weights[h];
    if (U[h] > 0) all.push_back(static_cast<uint32_t>(h));
    pairs += held.examples[h].size;
  }
}

void Newton::products(const double* v, const std::vector<uint32_t>& list,
                      double* out) const {
  const uint64_t count = list.size();
  const int threads = threads_for(pairs, kPairsPerThread);
  const uint64_t chunks = threads == 1 ? 1 : uint64_t(threads) * 4;
  parallel_for(chunks, threads, [&](size_t c, int) {
    const uint64_t end = count * (c + 1) / chunks;
    for (uint64_t k = count * c / chunks; k < end; ++k)
      out[k] =
          four_sums(held.examples[list[k]], [v](uint32_t j) { return v[j]; });
  });
}

void Newton::transpose(const std::vector<uint32_t>& list, const double* coef,
                       double* out) {
  const uint64_t count = list.size();
  // The blocks follow from the count and d alone, never the threads.
  uint64_t nblocks = std::min<uint64_t>(
      kMostBlocks, (count + kExamplesPerBlock - 1) / kExamplesPerBlock);
  nblocks = std::max<uint64_t>(
      1, std::min<uint64_t>(nblocks, kMostBlockValues / std::max(d, 1u)));
  std::fill(out, out + d, 0.0);
  const auto add_block = [&](uint64_t b, double* into) {
    const uint64_t end = count * (b + 1) / nblocks;
    for (uint64_t k = count * b / nblocks; k < end; ++k) {
      if (coef[k] == 0) continue;
      for (const IndexValuePair& p : held.examples[list[k]])
        into[p.index] = into[p.index] + coef[k] * p.value;
    }
  };
  if (nblocks == 1) {
    add_block(0, out);
    return;
  }
  blocks.assign(nblocks * d, 0.0);
  const int threads = threads_for(pairs, kPairsPerThread);
  parallel_for(nblocks, threads,
               [&](size_t b, int) { add_block(b, blocks.data() + b * d); });
  for (uint64_t b = 0; b < nblocks; ++b) {
    const double* block = blocks.data() + b * d;
    for (uint32_t j = 0; j < d; ++j) out[j] = out[j] + block[j];
  }
}

// H = I + sum_band (U / mu) x x^T, its lower triangle summed example after
// example, then L L^T = H; false where its products would cost too much.
bool Newton::factored(const std::vector<double>& g, std::vector<double>& s) {
  if (d > kMostFactoredFeatures) return false;
  double cost = 0;
  for (uint32_t h : band) {
    const double m = static_cast<double>(held.examples[h].size);
    cost += m * m;
  }
  if (cost > kFactoredPasses * static_cast<double>(pairs) + double(d) * d * d)
    return false;
  std::vector<double> H(size_t(d) * d, 0.0);
  for (uint32_t j = 0; j < d; ++j) H[size_t(j) * d + j] = 1;
  for (size_t k = 0; k < band.size(); ++k) {
    const ExampleView x = held.examples[band[k]];
    const double u = band_u[k];
    for (const IndexValuePair& p : x) {
      const double up = u * p.value;
      double* row = H.data() + size_t(p.index) * d;
      for (const IndexValuePair& q : x)
        if (q.index <= p.index) row[q.index] = row[q.index] + up * q.value;
    }
  }
  for (uint32_t j = 0; j < d; ++j) {
    double* rj = H.data() + size_t(j) * d;
    const double diagonal = rj[j] - four_chain_dot(rj, rj, j);
    if (!(diagonal > 0)) return false;
    const double l = std::sqrt(diagonal);
    rj[j] = l;
    for (uint32_t i = j + 1; i < d; ++i) {
      double* ri = H.data() + size_t(i) * d;
      ri[j] = (ri[j] - four_chain_dot(ri, rj, j)) / l;
    }
  }
  s.assign(d, 0.0);
  for (uint32_t i = 0; i < d; ++i) {
    const double* ri = H.data() + size_t(i) * d;
    s[i] = (-g[i] - four_chain_dot(ri, s.data(), i)) / ri[i];
  }
  for (uint32_t i = d; i-- > 0;) {
    double v = s[i];
    for (uint32_t k = i + 1; k < d; ++k) v = v - H[size_t(k) * d + i] * s[k];
    s[i] = v / H[size_t(i) * d + i];
  }
  return true;
}

void Newton::conjugate_gradients(const std::vector<double>& g,
                                 std::vector<double>& s) {
  // The diagonal of H as the preconditioner.
  std::vector<double> M(d, 1.0);
  for (size_t k = 0; k < band.size(); ++k)
    for (const IndexValuePair& p : held.examples[band[k]])
      M[p.index] = M[p.index] + band_u[k] * (p.value * p.value);
  s.assign(d, 0.0);
  std::vector<double> r(d), y(d), p(d), Hp(d), t(band.size());
  for (uint32_t j = 0; j < d; ++j) {
    r[j] = -g[j];
    y[j] = r[j] / M[j];
    p[j] = y[j];
  }
  double ry = dot_dense(r.data(), y.data(), d);
  const double stop = kCgResidual * std::sqrt(dot_dense(g.data(), g.data(), d));
  for (int step = 0; step < kMostCgSteps; ++step) {
    products(p.data(), band, t.data());
    for (size_t k = 0; k < band.size(); ++k) t[k] = t[k] * band_u[k];
    transpose(band, t.data(), Hp.data());
    for (uint32_t j = 0; j < d; ++j) Hp[j] = Hp[j] + p[j];
    const double pHp = dot_dense(p.data(), Hp.data(), d);
    if (!(pHp > 0)) break;
    const double step_size = ry / pHp;
    for (uint32_t j = 0; j < d; ++j) {
      s[j] = s[j] + step_size * p[j];
      r[j] = r[j] - step_size * Hp[j];
    }
    if (std::sqrt(dot_dense(r.data(), r.data(), d)) <= stop) break;
    for (uint32_t j = 0; j < d; ++j) y[j] = r[j] / M[j];
    const double ry_next = dot_dense(r.data(), y.data(), d);
    const double beta = ry_next / ry;
    ry = ry_next;
    for (uint32_t j = 0; j < d; ++j) p[j] = y[j] + beta * p[j];
  }
}

void Newton::newton_direction(const std::vector<double>& g,
                              std::vector<double>& s) {
  last_factored = factored(g, s);
  if (!last_factored) conjugate_gradients(g, s);
}

// phi(t) = F_mu(w + t s): phi'(t) = <w, s> + t |s|^2 - sum U l'(z - t e) e,
// e = y <s, x>, piecewise linear and increasing; Newton's steps on it within
// a bracket that halves where a step leaves it.
double Newton::line_search(const std::vector<double>& s, double mu) {
  std::vector<double>& e = product;
  products(s.data(), all, e.data());
  for (size_t k = 0; k < all.size(); ++k)
    e[k] = e[k] * static_cast<double>(held.labels[all[k]]);
  const double ws = dot_dense(w.values, s.data(), d);
  const double ss = dot_dense(s.data(), s.data(), d);
  const auto slope = [&](double t, double& curvature) {
    double value = ws + t * ss;
    curvature = ss;
    for (size_t k = 0; k < all.size(); ++k) {
      if (e[k] == 0) continue;
      const double u = z[k] - t * e[k];
      if (u <= 0) continue;
      const double uk = U[all[k]];
      if (u >= mu) {
        value = value - uk * e[k];
      } else {
        value = value - uk * (u / mu) * e[k];
        curvature = curvature + uk * e[k] * e[k] / mu;
      }
    }
    return value;
  };
  double curvature = 0;
  double lo = 0, hi = 1;
  double t = 1;
  double at = slope(t, curvature);
  for (int grow = 0; at < 0 && grow < 60; ++grow) {
    lo = t;
    t = t * 2;
    hi = t;
    at = slope(t, curvature);
  }
  if (at < 0) return t;
  hi = t;
  for (int trial = 0; trial < kMostLineTrials; ++trial) {
    if (at == 0) return t;
    if (at > 0)
      hi = t;
    else
      lo = t;
    double next = t - at / curvature;
    if (!(next > lo && next < hi)) next = lo + (hi - lo) / 2;
    if (next == t || hi - lo <= 1e-15 * hi) return t;
    t = next;
    at = slope(t, curvature);
  }
  return t;
}

NewtonEnd Newton::solve(bool warm) {
  NewtonEnd end;
  double mu = warm ? kWarmSmoothing : kFirstSmoothing;
  std::vector<double> coef(all.size()), v(d), g(d), s;
  z.resize(all.size());
  product.resize(all.size());
  const long long most = params.newton.iterations;
  // The iterate of the smallest relative gap is the result: a shrunk mu
  // may leave the next ones above it for a while.
  std::vector<double> best_w;
  double best = std::numeric_limits<double>::infinity();
  long long reached = -1;  // the iterations when the gap fell below tol
  // The start and its P: where the iterate of the smallest gap ends above
  // it, the start is returned, certified by that iterate's dual point (any
  // feasible alpha's D is below the optimum), so that a continued training
  // never ends above its start.
  const std::vector<double> start_w(w.values, w.values + d);
  double start_primal = std::numeric_limits<double>::quiet_NaN();
  while (true) {
    products(w.values, all, z.data());
    double hinge = 0, smoothed = 0, alpha_sum = 0, smoothed_dual = 0;
    band.clear();
    band_u.clear();
    for (size_t k = 0; k < all.size(); ++k) {
      const uint32_t h = all[k];
      z[k] = 1 - z[k] * static_cast<double>(held.labels[h]);
      const double zk = z[k], u = U[h];
      double a = 0;
      if (zk >= mu) {
        a = 1;
        hinge = hinge + u * zk;
        smoothed = smoothed + u * (zk - mu / 2);
      } else if (zk > 0) {
        a = zk / mu;
        hinge = hinge + u * zk;
        smoothed = smoothed + u * (zk * zk / (2 * mu));
        band.push_back(h);
        band_u.push_back(u / mu);
      }
      coef[k] = u * a * static_cast<double>(held.labels[h]);
      alpha_sum = alpha_sum + u * a;
      smoothed_dual = smoothed_dual + u * (a - mu * a * a / 2);
    }
    transpose(all, coef.data(), v.data());
    const double ww = dot_dense(w.values, w.values, d);
    const double vv = dot_dense(v.data(), v.data(), d);
    const double P = ww / 2 + hinge, D = alpha_sum - vv / 2;
    if (std::isnan(start_primal)) start_primal = P * params.lambda;
    if ((P - D) / P < best) {
      best = (P - D) / P;
      best_w.assign(w.values, w.values + d);
      end.primal = P * params.lambda;
      end.dual = D * params.lambda;
      end.alpha.assign(held.size(), 0.0);
      for (size_t k = 0; k < all.size(); ++k)
        end.alpha[all[k]] = coef[k] * static_cast<double>(held.labels[all[k]]);
    }
    if (reached < 0 && best < params.dual.tol) reached = end.iterations;
    // Below -tol, factored iterations go on at most kBeyondIterations times
    // as long as they took to get there; those of conjugate gradients,
    // dearer, stop.
    if (best < params.dual.tol / kBeyondTolerance || end.iterations >= most ||
        (reached >= 0 &&
         (!last_factored ||
          end.iterations >= reached * kBeyondIterations + kBeyondIterations)))
      break;
    // Where the smoothed problem is solved better than the hinge's gap, the
    // rest of the gap is the smoothing's: mu shrinks.
    const double smoothed_gap = (ww / 2 + smoothed) - (smoothed_dual - vv / 2);
    if (smoothed_gap < (P - D) / 2 && mu > kLeastSmoothing) {
      mu = std::max(mu / kSmoothingDivisor, kLeastSmoothing);
      continue;
    }
    for (uint32_t j = 0; j < d; ++j) g[j] = w.values[j] - v[j];
    newton_direction(g, s);
    if (!(dot_dense(g.data(), s.data(), d) < 0)) {
      if (mu <= kLeastSmoothing) break;
      mu = std::max(mu / kSmoothingDivisor, kLeastSmoothing);
      continue;
    }
    const double t = line_search(s, mu);
    for (uint32_t j = 0; j < d; ++j) w.values[j] = w.values[j] + t * s[j];
    ++end.iterations;
  }
  if (start_primal < end.primal) {
    std::copy(start_w.begin(), start_w.end(), w.values);
    end.primal = start_primal;
  } else {
    std::copy(best_w.begin(), best_w.end(), w.values);
  }
  w.recompute_norm();
  return end;
}

// The Newton solver as a trainer: the set held in one partition (the set's
// order), the weights it owns, its start.
class NewtonTrainer : public Trainer {
 public:
  NewtonTrainer(PartitionedSet& set, uint32_t dimension,
                const TrainParams& params, const TrainerStart& start)
      : set(set), params(params), w(dimension), start(start) {
    set.hold(PartitionPlan(set.size(), 1), params.class_weights);
    n = set.size();
  }

  void run(RandomGenerator&, TrainObserver* observer,
           const TrainerCheckpoints&) override {
    const HeldExamples& held = set.examples();
    bool warm = false;
    if (start.variables.from != nullptr) {
      const std::vector<double>& from = *start.variables.from;
      if (from.size() != n)
        throw training_error("a start of " + std::to_string(from.size()) +
                             " dual variables for a set of " +
                             std::to_string(n) + " examples");
      // w(alpha) of the variables within their bounds, in the set's order.
      const double C = 1 / (params.lambda * static_cast<double>(n));
      for (uint64_t h = 0; h < held.size(); ++h) {
        const double alpha =
            std::min(std::max(from[held.index[h]], 0.0), C * held.weights[h]);
        if (alpha == 0) continue;
        for (const IndexValuePair& p : held.examples[h])
          w.values[p.index] =
              w.values[p.index] + (alpha * held.labels[h]) * p.value;
      }
      warm = true;
    } else if (start.weights != nullptr) {
      start_from(*start.weights, w);
      warm = true;
    }
    check_weighs(held);
    ended = newton_solve_from(held, warm);
    scales = measure_scales(held, n, params.lambda);
    if (observer != nullptr) observer->training_finished();
  }
  const WeightVector& result() const override { return w; }
  void report(TrainResults& results) override {
    report_newton(ended, scales, params, 0, 0, n, results);
  }
  void hand_over() override {
    if (start.variables.into != nullptr)
      *start.variables.into = set.in_set_order(ended.alpha);
  }

 private:
  void fields(CheckpointFields&) override {}
  void check_weighs(const HeldExamples& held) const {
    const double C = 1 / (params.lambda * static_cast<double>(n));
    for (uint64_t h = 0; h < held.size(); ++h)
      if (C * held.weights[h] > 0) return;
    throw training_error(
        "every example's bound C times its weight is 0 (C = 1/(lambda n) = " +
        exact_text(C) + "): the weights are too small at lambda " +
        exact_text(params.lambda));
  }
  NewtonEnd newton_solve_from(const HeldExamples& held, bool warm) {
    Newton newton(held, n, params, w);
    return newton.solve(warm);
  }

  PartitionedSet& set;
  const TrainParams params;
  WeightVector w;
  const TrainerStart start;
  uint64_t n = 0;
  NewtonEnd ended;
  ProblemScales scales;
};

}  // namespace

ProblemScales measure_scales(const HeldExamples& held, uint64_t n,
                             double lambda) {
  std::vector<double> widest;
  double norms = 0;
  for (const ExampleView& x : held.examples) {
    for (const IndexValuePair& p : x) {
      if (p.index >= widest.size()) widest.resize(p.index + 1, 0.0);
      widest[p.index] = std::max(widest[p.index], std::fabs(p.value));
    }
    norms = norms + squared_norm_of(x);
  }
  double most = 0, least = 0;
  for (double v : widest)
    if (v > 0) {
      most = std::max(most, v);
      least = least == 0 ? v : std::min(least, v);
    }
  ProblemScales scales;
  if (least > 0) scales.spread = most / least;
  const double C = 1 / (lambda * static_cast<double>(n));
  if (!held.examples.empty())
    scales.c_norm = C * norms / static_cast<double>(held.examples.size());
  return scales;
}

NewtonEnd newton_solve(const HeldExamples& held, uint64_t n,
                       const TrainParams& params, WeightVector& w) {
  Newton newton(held, n, params, w);
  return newton.solve(true);
}

void check_newton_trainable(PartitionedSet& set, uint32_t dimension,
                            const TrainParams& params,
                            const TrainerStart& start) {
  check_start(set.size(), dimension, start);
  if (!params.checkpoint_path.empty() || !params.resume_path.empty())
    throw training_error(
        "-solver newton keeps no checkpoints (its runs are short); "
        "-solver dual does");
}

std::unique_ptr<Trainer> make_newton_trainer(PartitionedSet& set,
                                             uint32_t dimension,
                                             const TrainParams& params,
                                             const TrainerStart& start) {
  return std::make_unique<NewtonTrainer>(set, dimension, params, start);
}

void report_newton(const NewtonEnd& end, const ProblemScales& scales,
                   const TrainParams& params, long long rounds, int partitions,
                   uint64_t n, TrainResults& results) {
  results.dual.ran = true;
  results.dual.scale_spread = scales.spread;
  results.dual.c_norm = scales.c_norm;
  results.dual.dual = end.dual;
  // The certificate's P is the printed objective, as the dual solver's.
  results.dual.primal = results.obj_value;
  results.dual.rounds = rounds;
  results.dual.partitions = partitions;
  results.dual.newton_iterations = end.iterations;
  results.dual.converged = results.dual.relative_gap() < params.dual.tol;
  results.iterations = (rounds + end.iterations) * static_cast<long long>(n);
}

}  // namespace brisvel
