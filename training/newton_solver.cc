#include "training/newton_solver.h"

#include <algorithm>
#include <cmath>
#include <functional>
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
// Work worth a thread, and the sums over examples: blocks of the set's
// order of at least kLeastBlockExamples, at most kMostBlocks (one for each
// of that many processes), of kMostBlockValues values in all (of d each,
// and for the factored system of d (d + 1) / 2), added in block order.
constexpr uint64_t kPairsPerThread = uint64_t(1) << 18;
constexpr uint64_t kLeastBlockExamples = 256;
constexpr uint64_t kMostBlocks = 64;
constexpr uint64_t kMostBlockValues = uint64_t(1) << 24;
constexpr uint64_t kMostTriangleValues = uint64_t(1) << 22;

uint64_t triangle(uint32_t d) { return uint64_t(d) * (d + 1) / 2; }

// The blocks of a set of n examples of d features: of n and d alone, never
// the threads or the processes, so that every layout sums alike.
uint64_t newton_blocks(uint64_t n, uint32_t d) {
  uint64_t blocks = std::min(
      kMostBlocks, (n + kLeastBlockExamples - 1) / kLeastBlockExamples);
  blocks = std::min<uint64_t>(blocks, kMostBlockValues / std::max(d, 1u));
  if (d <= kMostFactoredFeatures)
    blocks = std::min(blocks, kMostTriangleValues / triangle(std::max(d, 1u)));
  return std::max<uint64_t>(blocks, 1);
}

// Block b of B over n examples starts at this place of the set.
uint64_t block_begin(uint64_t n, uint64_t blocks, uint64_t b) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(n) * b / blocks);
}

// The block of place i: the last one beginning at or before it.
uint64_t block_of(uint64_t n, uint64_t blocks, uint64_t i) {
  const unsigned __int128 scaled =
      static_cast<unsigned __int128>(i + 1) * blocks;
  return static_cast<uint64_t>((scaled + n - 1) / n) - 1;
}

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
  // across: the processes that hold the rest of the set in whole blocks
  // (null: held is the whole set, in its order).
  Newton(const HeldExamples& held, uint64_t n, const TrainParams& params,
         WeightVector& w, PartitionedSet* across);
  // w = w(alpha) of the variables (of the whole set, in its order) within
  // their bounds.
  void start_from_variables(const std::vector<double>& from);
  NewtonEnd solve(bool warm);

 private:
  // out[k] = <v, x_h> for the k-th example h of list.
  void products(const double* v, const std::vector<uint32_t>& list,
                double* out) const;
  // out = init (on entry) plus the blocks' sums in block order, each block
  // the sum over the list's members k in it, in held order, of the terms
  // that visit(k, add) hands add(j, term) in turn (its visits of k alike
  // each time), on as many threads as `work` is worth.
  template <class Visit>
  void block_sums(const std::vector<uint32_t>& list, size_t length,
                  uint64_t work, Visit visit, double* out);
  // out = sum_k coef[k] x_h over the k-th example h of list.
  void transpose(const std::vector<uint32_t>& list, const double* coef,
                 double* out);
  // sums over the held examples of every process in the set's order.
  void in_order(double* sums, int count, const std::function<void()>& add);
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
  PartitionedSet* const across;
  const uint32_t d;
  const uint64_t n;
  uint64_t pairs = 0;                  // held
  double all_pairs = 0;                // of the set
  std::vector<uint64_t> block_starts;  // held places of the own blocks'
  std::vector<uint64_t> list_starts;   // and of a list's members in them
  std::vector<double> U;               // C c_h
  std::vector<uint32_t> all;           // the examples that weigh something
  std::vector<double> z;               // 1 - y <w, x>, of all
  std::vector<uint32_t> band;          // of all, 0 < z < mu
  std::vector<double> band_u;          // their U / mu
  std::vector<double> product;         // scratch over all
  std::vector<double> blocks;
  bool last_factored = true;  // whether the last direction was factored
};

Newton::Newton(const HeldExamples& held, uint64_t n, const TrainParams& params,
               WeightVector& w, PartitionedSet* across)
    : held(held), params(params), w(w), across(across), d(w.dimension), n(n) {
  const double C = 1 / (params.lambda * static_cast<double>(n));
  U.resize(held.size());
  for (uint64_t h = 0; h < held.size(); ++h) {
    U[h] = C * held.weights[h];
    if (U[h] > 0) all.push_back(static_cast<uint32_t>(h));
    pairs += held.examples[h].size;
  }
  in_order(&all_pairs, 1,
           [&] { all_pairs = all_pairs + static_cast<double>(pairs); });
  // The held examples are a run of whole blocks in the set's order.
  const uint64_t B = newton_blocks(n, d);
  block_starts.clear();
  if (held.size() > 0) {
    const uint64_t first = held.index.front();
    const uint64_t first_block = block_of(n, B, first);
    const uint64_t last_block = block_of(n, B, held.index.back());
    for (uint64_t b = first_block; b <= last_block; ++b)
      block_starts.push_back(block_begin(n, B, b) - first);
    block_starts.push_back(held.size());
  }
}

void Newton::in_order(double* sums, int count,
                      const std::function<void()>& add) {
  if (across == nullptr)
    add();
  else
    across->sum_in_held_order(sums, count, add);
}

void Newton::start_from_variables(const std::vector<double>& from) {
  const double C = 1 / (params.lambda * static_cast<double>(n));
  std::vector<uint32_t> every(held.size());
  for (uint64_t h = 0; h < held.size(); ++h)
    every[h] = static_cast<uint32_t>(h);
  std::vector<double> alpha(held.size());
  for (uint64_t h = 0; h < held.size(); ++h)
    alpha[h] =
        std::min(std::max(from[held.index[h]], 0.0), C * held.weights[h]);
  block_sums(
      every, d, pairs,
      [&](size_t k, auto&& add) {
        const double a = alpha[k];
        if (a == 0) return;
        for (const IndexValuePair& p : held.examples[k])
          add(p.index, (a * held.labels[k]) * p.value);
      },
      w.values);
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

template <class Visit>
void Newton::block_sums(const std::vector<uint32_t>& list, size_t length,
                        uint64_t work, Visit visit, double* out) {
  const uint64_t own = block_starts.empty() ? 0 : block_starts.size() - 1;
  list_starts.assign(own + 1, 0);
  for (uint64_t b = 0; b < block_starts.size(); ++b)
    list_starts[b] = static_cast<uint64_t>(
        std::lower_bound(list.begin(), list.end(), block_starts[b]) -
        list.begin());
  const int threads = threads_for(work, kPairsPerThread);
  const auto sum_block = [&](uint64_t b, double* into) {
    for (uint64_t k = list_starts[b]; k < list_starts[b + 1]; ++k)
      visit(k, [into](size_t j, double term) { into[j] = into[j] + term; });
  };
  if (across != nullptr && across->processes() > 1) {
    blocks.assign(own * length, 0.0);
    parallel_for(own, threads, [&](size_t b, int) {
      sum_block(b, blocks.data() + b * length);
    });
    across->add_blocks_in_order(blocks.data(), own, length, out);
    return;
  }
  // One process: the blocks in waves, one a thread, into scratch vectors
  // that are all 0 between waves. A block of nothing but +0 (an empty one,
  // or the coordinates no member touches) adds nothing: the sums never hold
  // -0, to which +0 would add.
  const uint64_t wave = static_cast<uint64_t>(std::max(threads, 1));
  if (blocks.size() < std::min(wave, own) * length)
    blocks.assign(std::min(wave, own) * length, 0.0);
  for (uint64_t first = 0; first < own; first += wave) {
    const uint64_t count = std::min(wave, own - first);
    if (threads == 1) {
      // Each member's coordinates once more, the block's value added and
      // set to 0 at the first visit (the later ones add +0).
      double* into = blocks.data();
      sum_block(first, into);
      for (uint64_t k = list_starts[first]; k < list_starts[first + 1]; ++k)
        visit(k, [into, out](size_t j, double) {
          out[j] = out[j] + into[j];
          into[j] = 0;
        });
      continue;
    }
    parallel_for(count, threads, [&](size_t i, int) {
      sum_block(first + i, blocks.data() + i * length);
    });
    double* const scratch = blocks.data();
    for_coordinates(static_cast<uint32_t>(length),
                    [&](uint32_t begin, uint32_t end) {
                      for (uint64_t i = 0; i < count; ++i) {
                        double* block = scratch + i * length;
                        for (uint32_t j = begin; j < end; ++j) {
                          out[j] = out[j] + block[j];
                          block[j] = 0;
                        }
                      }
                    });
  }
}

void Newton::transpose(const std::vector<uint32_t>& list, const double* coef,
                       double* out) {
  std::fill(out, out + d, 0.0);
  block_sums(
      list, d, pairs,
      [&](size_t k, auto&& add) {
        if (coef[k] == 0) return;
        for (const IndexValuePair& p : held.examples[list[k]])
          add(p.index, coef[k] * p.value);
      },
      out);
}

// H = I + sum_band (U / mu) x x^T, its lower triangle summed in blocks,
// then L L^T = H; false where its products would cost too much.
bool Newton::factored(const std::vector<double>& g, std::vector<double>& s) {
  if (d > kMostFactoredFeatures) return false;
  double cost = 0;
  in_order(&cost, 1, [&] {
    for (uint32_t h : band) {
      const double m = static_cast<double>(held.examples[h].size);
      cost += m * m;
    }
  });
  if (cost > kFactoredPasses * all_pairs + double(d) * d * d) return false;
  // The lower triangle packed, row after row.
  std::vector<double> packed(triangle(d), 0.0);
  for (uint32_t j = 0; j < d; ++j) packed[triangle(j) + j] = 1;
  uint64_t work = 0;
  for (uint32_t h : band) work += held.examples[h].size * held.examples[h].size;
  block_sums(
      band, packed.size(), work,
      [&](size_t k, auto&& add) {
        const ExampleView x = held.examples[band[k]];
        const double u = band_u[k];
        for (const IndexValuePair& p : x) {
          const double up = u * p.value;
          const uint64_t row = triangle(p.index);
          for (const IndexValuePair& q : x)
            if (q.index <= p.index) add(row + q.index, up * q.value);
        }
      },
      packed.data());
  std::vector<double> H(size_t(d) * d, 0.0);
  for (uint32_t j = 0; j < d; ++j)
    std::copy(packed.begin() + triangle(j),
              packed.begin() + triangle(j) + j + 1, H.begin() + size_t(j) * d);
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
  block_sums(
      band, d, pairs,
      [&](size_t k, auto&& add) {
        for (const IndexValuePair& p : held.examples[band[k]])
          add(p.index, band_u[k] * (p.value * p.value));
      },
      M.data());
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
    double sums[2] = {ws + t * ss, ss};  // the value, the curvature
    in_order(sums, 2, [&] {
      double value = sums[0], bend = sums[1];
      for (size_t k = 0; k < all.size(); ++k) {
        if (e[k] == 0) continue;
        const double u = z[k] - t * e[k];
        if (u <= 0) continue;
        const double uk = U[all[k]];
        if (u >= mu) {
          value = value - uk * e[k];
        } else {
          value = value - uk * (u / mu) * e[k];
          bend = bend + uk * e[k] * e[k] / mu;
        }
      }
      sums[0] = value;
      sums[1] = bend;
    });
    curvature = sums[1];
    return sums[0];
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
    // hinge, smoothed, alpha_sum, smoothed_dual
    double sums[4] = {0, 0, 0, 0};
    band.clear();
    band_u.clear();
    // Room for every member: the running sums' work must not throw.
    band.reserve(all.size());
    band_u.reserve(all.size());
    in_order(sums, 4, [&] {
      double hinge = sums[0], smoothed = sums[1], alpha_sum = sums[2],
             smoothed_dual = sums[3];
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
      sums[0] = hinge;
      sums[1] = smoothed;
      sums[2] = alpha_sum;
      sums[3] = smoothed_dual;
    });
    const double hinge = sums[0], smoothed = sums[1], alpha_sum = sums[2],
                 smoothed_dual = sums[3];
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

// The Newton solver as a trainer: the set held in whole blocks of its
// order, the weights it owns, its start.
class NewtonTrainer : public Trainer {
 public:
  NewtonTrainer(PartitionedSet& set, uint32_t dimension,
                const TrainParams& params, const TrainerStart& start)
      : set(set), params(params), w(dimension), start(start) {
    n = set.size();
    set.hold_blocks(newton_blocks(n, dimension), params.class_weights);
  }

  void run(RandomGenerator&, TrainObserver* observer,
           const TrainerCheckpoints&) override {
    const HeldExamples& held = set.examples();
    Newton newton(held, n, params, w, &set);
    bool warm = false;
    if (start.variables.from != nullptr) {
      const std::vector<double>& from = *start.variables.from;
      if (from.size() != n)
        throw training_error("a start of " + std::to_string(from.size()) +
                             " dual variables for a set of " +
                             std::to_string(n) + " examples");
      newton.start_from_variables(from);
      warm = true;
    } else if (start.weights != nullptr) {
      start_from(*start.weights, w);
      warm = true;
    }
    check_weighs(held);
    ended = newton.solve(warm);
    scales = measure_scales(held, n, params.lambda, &set, w.dimension);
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
  // Every process throws alike: the count is the whole set's.
  void check_weighs(const HeldExamples& held) const {
    const double C = 1 / (params.lambda * static_cast<double>(n));
    double weighing = 0;
    set.sum_in_held_order(&weighing, 1, [&] {
      for (uint64_t h = 0; h < held.size(); ++h)
        if (C * held.weights[h] > 0) weighing = weighing + 1;
    });
    if (weighing > 0) return;
    throw training_error(
        "every example's bound C times its weight is 0 (C = 1/(lambda n) = " +
        exact_text(C) + "): the weights are too small at lambda " +
        exact_text(params.lambda));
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
                             double lambda, PartitionedSet* across,
                             uint32_t dimension) {
  std::vector<double> widest(dimension, 0.0);
  double norms = 0;
  const auto add_own = [&] {
    for (const ExampleView& x : held.examples) {
      for (const IndexValuePair& p : x) {
        if (p.index >= widest.size()) widest.resize(p.index + 1, 0.0);
        widest[p.index] = std::max(widest[p.index], std::fabs(p.value));
      }
      norms = norms + squared_norm_of(x);
    }
  };
  if (across == nullptr) {
    add_own();
  } else {
    across->sum_in_held_order(&norms, 1, add_own);
    across->max_of_all(widest);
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
  if (n > 0) scales.c_norm = C * norms / static_cast<double>(n);
  return scales;
}

NewtonEnd newton_solve(const HeldExamples& held, uint64_t n,
                       const TrainParams& params, WeightVector& w) {
  Newton newton(held, n, params, w, nullptr);
  return newton.solve(true);
}

NewtonEnd newton_solve(PartitionedSet& set, const TrainParams& params,
                       WeightVector& w) {
  const uint64_t n = set.size();
  set.hold_blocks(newton_blocks(n, w.dimension), params.class_weights);
  Newton newton(set.examples(), n, params, w, &set);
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
