/*
 * Solves the weighted hinge loss problem by dual coordinate steps, in plain dense arithmetic whose
 * order of operations is part of the result. Solver keeps alpha, its image w and the partitions'
 * sums of alpha in step with one another. A round moves all three and leaves behind thresholds for
 * the next round and terms for the gap estimate; measured_primal can put examples back into the
 * rounds that follow. train drives this loop and decides after each round whether to measure.
 * Regrouping a sum here can change its last bits and so break an exact comparison.
 */
#include "support/dual_reference.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace dual_reference {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

uint64_t mixed(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// Maps a onto 0 to b - 1 without a division: a = 2^63 and b = 10 give 5. The product needs 128
// bits, since 64 would lose the half that is wanted.
uint64_t high_half(uint64_t a, uint64_t b) {
  return static_cast<uint64_t>((static_cast<unsigned __int128>(a) * b) >> 64);
}

// The state moves on before it is mixed; mixed(0) is 0, so a seed of 0 would otherwise give 0
// first.
uint64_t next_value(uint64_t& s) {
  s += 0x9e3779b97f4a7c15ull;
  return mixed(s);
}

std::vector<size_t> order_of(const std::vector<size_t>& listed, uint64_t seed) {
  std::vector<size_t> order = listed;
  const size_t m = order.size();
  uint64_t s = seed;
  // Each place swaps with itself or a later one: of three, the first draws from 3 and the second
  // from 2. Writing i + 1 < m also keeps an empty list from wrapping around.
  for (size_t i = 0; i + 1 < m; ++i)
    std::swap(order[i], order[i + high_half(next_value(s), m - i)]);
  return order;
}

// Four sums over pairs 4i + c, then (s0 + s1) + (s2 + s3).
double product(const simple_sparse_vector& x,
               const std::function<double(uint32_t)>& v) {
  double s[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < x.pairs.size(); ++i)
    s[i % 4] = s[i % 4] + x.pairs[i].value * v(x.pairs[i].index);
  return (s[0] + s[1]) + (s[2] + s[3]);
}

// |x|^2 of the vector x stands for: a repeated index's values summed first.
double curvature(const simple_sparse_vector& x) {
  std::vector<std::pair<uint32_t, double>> merged;
  for (const IndexValuePair& p : x.pairs) merged.push_back({p.index, p.value});
  // Stable, so values of a repeated index are added in the order they came and round the same way.
  // Pairs 3:1 and 3:2 give (1 + 2)^2 = 9, not 1 + 4 = 5.
  std::stable_sort(
      merged.begin(), merged.end(),
      [](const auto& a, const auto& b) { return a.first < b.first; });
  double sum = 0;
  for (size_t i = 0; i < merged.size();) {
    double v = merged[i].second;
    size_t j = i + 1;
    for (; j < merged.size() && merged[j].first == merged[i].first; ++j)
      v = v + merged[j].second;
    sum = sum + v * v;
    i = j;
  }
  return sum;
}

}  // namespace

int partition_of(uint64_t i, int partitions) {
  return static_cast<int>(
      high_half(mixed(i), static_cast<uint64_t>(partitions)));
}

// Only a reference to the problem is kept, so it must outlive the solver. The zero alpha and w
// already agree, and the infinite thresholds let the first round set nothing aside.
Solver::Solver(const Problem& problem, int partitions)
    : problem(problem),
      partitions(partitions),
      C(1 / (problem.lambda * static_cast<double>(problem.labels.size()))),
      alpha(problem.labels.size(), 0.0),
      bound(problem.labels.size()),
      w(problem.dimension, 0.0),
      alpha_sums(static_cast<size_t>(partitions), 0.0),
      active(problem.labels.size()),
      pg_max(static_cast<size_t>(partitions), kInfinity),
      pg_min(static_cast<size_t>(partitions), -kInfinity),
      estimates(static_cast<size_t>(partitions), 0.0),
      members(static_cast<size_t>(partitions)) {
  for (size_t i = 0; i < problem.labels.size(); ++i) {
    bound[i] = C * problem.weight(i);
    // An example of weight 0 has only 0 as its allowed value, so it never takes part.
    active[i] = bound[i] > 0;
    members[static_cast<size_t>(partition_of(i, partitions))].push_back(i);
  }
}

void Solver::start_from(const std::vector<double>& w0) {
  for (size_t i = 0; i < alpha.size(); ++i) {
    const double m =
        problem.labels[i] *
        product(problem.examples[i], [&](uint32_t j) { return w0[j]; });
    // A margin of 0.9 or less gives the full bound, 1.0 about half of it, 1.1 or more gives 0.
    alpha[i] = bound[i] * std::min(1.0, std::max(0.0, (1.1 - m) / 0.2));
  }
  take_image();
  double sum = 0, norm = 0;
  for (const double s : alpha_sums) sum = sum + s;
  for (const double v : w) norm = v * v + norm;
  // Scaling by t gives t sum - t^2 norm / 2, which is largest at t = sum / norm: with 2 and 8, t =
  // 0.25 lifts -2 to 0.25. A factor above 1 could push variables past their bounds, so it is not
  // applied; a zero norm must not be divided by.
  if (!(norm > 0) || sum >= norm) return;
  for (double& a : alpha) a = a * (sum / norm);
  take_image();
}

void Solver::take_image() {
  std::fill(w.begin(), w.end(), 0.0);
  std::fill(alpha_sums.begin(), alpha_sums.end(), 0.0);
  std::vector<double> sum(problem.dimension, 0.0);
  for (int k = 0; k < partitions; ++k) {
    std::vector<double> change(problem.dimension, 0.0);
    for (const size_t i : members[static_cast<size_t>(k)]) {
      if (alpha[i] == 0) continue;
      const double d = alpha[i] * problem.labels[i];
      for (const IndexValuePair& p : problem.examples[i].pairs) {
        // One partition writes straight into w; several gather their own changes, which are summed
        // before they reach w. The two ways can round differently.
        double& target = partitions == 1 ? w[p.index] : change[p.index];
        target = target + d * p.value;
      }
      alpha_sums[k] = alpha_sums[k] + alpha[i];
    }
    for (uint32_t j = 0; j < problem.dimension; ++j)
      sum[j] = sum[j] + change[j];
  }
  if (partitions > 1)
    for (uint32_t j = 0; j < problem.dimension; ++j) w[j] = w[j] + sum[j];
}

void Solver::round(const std::function<void(size_t, double, double)>& each) {
  const double sigma = partitions;
  std::vector<uint64_t> seeds;
  // All seeds are drawn before any step, and a partition with no examples uses up its draw too, so
  // the rand() sequence depends only on K and the rounds.
  for (int k = 0; k < partitions; ++k)
    seeds.push_back(static_cast<uint64_t>(rand()));
  std::vector<std::vector<double>> changes;
  for (int k = 0; k < partitions; ++k) {
    std::vector<size_t> listed;
    for (const size_t i : members[static_cast<size_t>(k)])
      if (active[i]) listed.push_back(i);
    std::vector<double> change(problem.dimension, 0.0);
    const double max_before = pg_max[k], min_before = pg_min[k];
    double max_now = -kInfinity, min_now = kInfinity, estimate = 0;
    for (const size_t i : order_of(listed, seeds[k])) {
      const simple_sparse_vector& x = problem.examples[i];
      const double y = problem.labels[i];
      // With several partitions w stays fixed during the round, and each sees only its own change,
      // scaled by K to allow for the others moving at once.
      const double G = y * product(x,
                                   [&](uint32_t j) {
                                     return partitions == 1
                                                ? w[j]
                                                : w[j] + sigma * change[j];
                                   }) -
                       1;
      const double a = alpha[i], U = bound[i];
      // An example set aside here skips the thresholds and the estimate as well as its step.
      if (shrinking && ((a == 0 && G > max_before) ||
                        (a != 0 && a == U && G < min_before))) {
        active[i] = 0;
        continue;
      }
      // At a bound, only a gradient that points back inside counts: for a = 0, G = 0.3 gives 0 and
      // G = -0.3 stays.
      const double pg = a == 0   ? std::min(G, 0.0)
                        : a == U ? std::max(G, 0.0)
                                 : G;
      max_now = std::max(max_now, pg);
      min_now = std::min(min_now, pg);
      // Zero for a variable that already sits right, such as a = U with G < 0. It comes before the
      // skip below, so examples that take no step still count.
      estimate = estimate + (U * std::max(0.0, -G) + a * G);
      if (!(pg > 1e-12 || pg < -1e-12)) continue;
      const double q = curvature(x);
      // Without any curvature G is -1 and the best value is the bound, which also avoids dividing
      // by 0. Otherwise a = 0.2, G = -0.5, q = 2 and sigma = 1 give 0.45, cut to U.
      const double after =
          q == 0 ? U : std::min(std::max(a - G / (sigma * q), 0.0), U);
      if (each) each(i, a, after);
      alpha[i] = after;
      alpha_sums[k] = alpha_sums[k] + (after - a);
      const double d = (after - a) * y;
      for (const IndexValuePair& p : x.pairs) {
        double& target = partitions == 1 ? w[p.index] : change[p.index];
        target = target + d * p.value;
      }
    }
    // Without a positive value, or with no example visited, there is no usable threshold, and
    // infinity turns this side's shrinking off for the next round.
    pg_max[k] = max_now <= 0 ? kInfinity : max_now;
    pg_min[k] = min_now >= 0 ? -kInfinity : min_now;
    estimates[k] = estimate;
    changes.push_back(change);
  }
  if (partitions == 1) return;
  for (uint32_t j = 0; j < problem.dimension; ++j) {
    double sum = 0;
    for (const std::vector<double>& change : changes) sum = sum + change[j];
    w[j] = w[j] + sum;
  }
}

double Solver::dual_objective() const {
  double sum = 0, norm = 0;
  for (const double s : alpha_sums) sum = sum + s;
  for (const double v : w) norm = v * v + norm;
  return sum * problem.lambda - (norm * problem.lambda) * 0.5;
}

double Solver::dual_of(const std::vector<double>& a) const {
  std::vector<double> v(problem.dimension, 0.0);
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sum += a[i];
    for (const IndexValuePair& p : problem.examples[i].pairs)
      v[p.index] += a[i] * problem.labels[i] * p.value;
  }
  double norm = 0;
  for (const double x : v) norm += x * x;
  return problem.lambda * (sum - norm / 2);
}

double Solver::primal() const {
  double norm = 0, loss = 0;
  for (const double v : w) norm += v * v;
  for (size_t i = 0; i < problem.labels.size(); ++i) {
    double m = 0;
    for (const IndexValuePair& p : problem.examples[i].pairs)
      m += p.value * w[p.index];
    loss += problem.weight(i) * std::max(0.0, 1 - problem.labels[i] * m);
  }
  return problem.lambda / 2 * norm + loss / problem.labels.size();
}

double Solver::measured_primal(bool bring_back) {
  double norm = 0;
  for (const double v : w) norm = v * v + norm;
  const double n = static_cast<double>(problem.labels.size());
  double sum = (norm * problem.lambda) * 0.5;
  for (size_t i = 0; i < problem.labels.size(); ++i) {
    double m = 0;
    for (const IndexValuePair& p : problem.examples[i].pairs)
      m = m + p.value * w[p.index];
    const double L = 1 - m * problem.labels[i];
    // Examples of bound 0 must stay out: their alpha equals both bounds, so either sign of L would
    // bring them back.
    if (bring_back && !active[i] && bound[i] > 0 &&
        ((alpha[i] == 0 && L > 0) || (alpha[i] == bound[i] && L < 0)))
      active[i] = 1;
    sum = sum + (L < 0 ? 0 : (L * problem.weight(i)) / n);
  }
  return sum;
}

double Solver::gap_estimate() const {
  double sum = 0;
  for (const double e : estimates) sum = sum + e;
  return sum * problem.lambda;
}

Training train(Solver& solver, double tol, long long max_rounds,
               const std::function<void(const RoundState&)>& after_round) {
  Training t;
  RoundState last;
  double ratio = 0.5;
  const auto stopped = [&] {
    return last.round >= max_rounds ||
           (last.measured && (last.primal - last.dual) / last.primal < tol);
  };
  while (!stopped()) {
    solver.round();
    ++last.round;
    last.dual = solver.dual_objective();
    last.estimate = solver.gap_estimate();
    last.measured = false;
    const double predicted = last.estimate * ratio;
    // A power of two shares no bit with the number below it: 8 & 7 is 0, 6 & 5 is 4. Round 1
    // qualifies, so the starting ratio of 0.5 is soon replaced by a measured one.
    const bool power_of_two = (last.round & (last.round - 1)) == 0;
    // The test is predicted / (dual + predicted) < 2 tol without the division. With tol 0.01, dual
    // 0.5, estimate 0.04 and ratio 0.25, 0.01 is below 0.0102 and P is measured.
    if (power_of_two || predicted < 2 * tol * (last.dual + predicted)) {
      last.primal = solver.measured_primal(true);
      last.measured = true;
      if (last.estimate > 0) ratio = (last.primal - last.dual) / last.estimate;
    }
    last.gap_ratio = ratio;
    t.rounds.push_back(last);
    if (after_round) after_round(last);
  }
  // Also covers max_rounds of 0, where no round ran and P is taken at the starting w.
  t.primal = last.measured ? last.primal : solver.measured_primal(false);
  t.converged = last.measured && (last.primal - last.dual) / last.primal < tol;
  return t;
}

}  // namespace dual_reference
