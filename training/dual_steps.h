// One partition's share of a round of the dual solver (dual_solver.h): the
// order of its steps, drawn from the round's value for it; the products of
// its steps with the weights as it sees them; the closed-form step of each
// example's dual variable; its shrinking; and what it keeps of the round
// (its change of the weights, its shrinking thresholds, its share of the
// gap's estimate and of the dual variables' sum).
#ifndef BRISVEL_TRAINING_DUAL_STEPS_H
#define BRISVEL_TRAINING_DUAL_STEPS_H

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "data/simple_sparse_vec_hash.h"
#include "training/partitions.h"

namespace brisvel {

// The dual variables of the held examples and what each step needs of
// them, in held order: alpha_i in [0, bound_i], bound_i = C times the
// example's hinge weight, curvature_i = |x_i|^2; active_i is 0 for an
// example set aside (and for one whose bound is 0, which no step moves).
struct DualVariables {
  std::vector<double> alpha, bound, curvature;
  std::vector<uint8_t> active;
};

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// What a partition keeps from round to round: the shrinking thresholds of
// the sequential method (the largest and smallest projected gradient of the
// last round), the sum of its dual variables, which each step keeps up to
// date in the order of the steps, its last round's estimate of the gap
// over lambda (the sum of its steps' gap_term), and
// the examples not set aside (their places in the partition, in the set's
// order).
struct PartitionState {
  double pg_max = kInfinity, pg_min = -kInfinity;
  double alpha_sum = 0;
  double estimate = 0;
  std::vector<uint32_t> active;
};

// |x|^2 with the values of a repeated index summed in reading order first,
// the squares summed in increasing index order (in pair order when the
// indices increase along the example): the curvature of a step on the
// example's dual variable.
double curvature_of(ExampleView x);

// <v, x> for the coordinates v(j) as four running sums, of the pairs 4i,
// 4i + 1, 4i + 2 and 4i + 3, added (s0 + s1) + (s2 + s3): a step's product
// is one chain of dependent additions, and four chains run at once.
template <class Coordinate>
double four_sums(ExampleView x, Coordinate v) {
  const IndexValuePair* p = x.pairs;
  const size_t n = x.size;
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 = s0 + p[i].value * v(p[i].index);
    s1 = s1 + p[i + 1].value * v(p[i + 1].index);
    s2 = s2 + p[i + 2].value * v(p[i + 2].index);
    s3 = s3 + p[i + 3].value * v(p[i + 3].index);
  }
  if (i < n) s0 = s0 + p[i].value * v(p[i].index);
  if (i + 1 < n) s1 = s1 + p[i + 1].value * v(p[i + 1].index);
  if (i + 2 < n) s2 = s2 + p[i + 2].value * v(p[i + 2].index);
  return (s0 + s1) + (s2 + s3);
}

// The weights as the steps of one partition see and change them. In place
// (one partition): w itself.
struct InPlace {
  double dot(ExampleView x) const {
    return four_sums(x, [this](uint32_t j) { return w[j]; });
  }
  void add(ExampleView x, double d) {
    for (const IndexValuePair& p : x) w[p.index] = w[p.index] + d * p.value;
  }
  double* w;
};

// In a partition of many: the round's w plus sigma' times the partition's
// own change, which the steps add to (noting the coordinates they touch).
struct WithChange {
  double dot(ExampleView x) const {
    return four_sums(x,
                     [this](uint32_t j) { return w[j] + sigma * change[j]; });
  }
  void add(ExampleView x, double d) {
    for (const IndexValuePair& p : x) {
      // A zero value adds +0 or -0, which changes no sum that is not -0.
      if (p.value == 0) continue;
      if (change[p.index] == 0) touched->push_back(p.index);
      change[p.index] = change[p.index] + d * p.value;
    }
  }
  const double* w;
  double* change;
  double sigma;
  std::vector<uint32_t>* touched;
};

// What a thread of the steps works in: a partition's change as dense values
// (zero between partitions), the coordinates it touched, the order.
struct ThreadScratch {
  std::vector<double> change;
  std::vector<uint32_t> touched;
  std::vector<uint32_t> order;
};

// The partition's change out of the thread's scratch, which is left zero:
// as dense values where pairs would take more room, else as sorted pairs.
void take_change(ThreadScratch& s, uint32_t d, WeightChange& change);

// The order of a partition's round: its m active examples, in the set's
// order, shuffled by i = 0 .. m - 2: swap(order[i], order[i + j]), j =
// below(r, m - i), r the next value of the SplitMix64 sequence started at
// seed (Steele, Lea and Flood, OOPSLA 2014).
void shuffle_by_splitmix(std::vector<uint32_t>& order, uint64_t seed);

// An example's term of the duality gap over lambda, with G = y <w, x> - 1
// (its margin less 1), U its bound and a its dual variable:
// U max(0, -G) + a G, at least 0 at every feasible a.
inline double gap_term(double G, double U, double a) {
  return U * std::max(0.0, -G) + a * G;
}

// Prefetches the coming steps' examples (which lie anywhere in memory, in a
// random order): their views eight steps ahead, their pairs and variables
// four ahead. A prefetch reads nothing into the computation.
void prefetch_ahead(const HeldExamples& held, const DualVariables& v,
                    const std::vector<uint32_t>& order, size_t t,
                    uint64_t first);

// A projected gradient smaller than this in magnitude is no step: the
// variable is where the dual is largest along its coordinate.
constexpr double kSmallestStep = 1e-12;

// The gradient G of a variable a in [0, U], projected on its bounds, into
// pg; false where shrinking sets the example aside: at a bound with a
// gradient beyond the last round's threshold on that side.
inline bool projected_gradient(double G, double a, double U, bool shrinking,
                               double pg_max_old, double pg_min_old,
                               double& pg) {
  if (a == 0) {
    if (shrinking && G > pg_max_old) return false;
    if (G < 0) pg = G;
  } else if (a == U) {
    if (shrinking && G < pg_min_old) return false;
    if (G > 0) pg = G;
  } else {
    pg = G;
  }
  return true;
}

// One round of partition k, whose examples are held from `first`: its
// active examples in the order of seed, each step seeing and changing the
// weights through `weights` and dividing its curvature by sigma; with
// shrinking, an example at a bound whose gradient pushes it out further
// than the last round's thresholds is set aside (Hsieh et al.'s Algorithm
// 3).
template <class Weights>
void sweep_partition(const HeldExamples& held, uint64_t first, double sigma,
                     bool shrinking, uint64_t seed, Weights& weights,
                     DualVariables& v, PartitionState& state,
                     std::vector<uint32_t>& order) {
  order.assign(state.active.begin(), state.active.end());
  shuffle_by_splitmix(order, seed);
  const double pg_max_old = state.pg_max, pg_min_old = state.pg_min;
  double pg_max_new = -kInfinity, pg_min_new = kInfinity;
  double estimate = 0;
  double alpha_sum = state.alpha_sum;
  const size_t m = order.size();
  for (size_t t = 0; t < m; ++t) {
    prefetch_ahead(held, v, order, t, first);
    const uint64_t i = first + order[t];
    const ExampleView x = held.examples[i];
    const double y = held.labels[i];
    const double G = y * weights.dot(x) - 1;
    double& a = v.alpha[i];
    const double U = v.bound[i];
    // Set aside, an example adds nothing to the gap: its margin is on the
    // side of its bound.
    double pg = 0;
    if (!projected_gradient(G, a, U, shrinking, pg_max_old, pg_min_old, pg)) {
      v.active[i] = 0;
      continue;
    }
    pg_max_new = std::max(pg_max_new, pg);
    pg_min_new = std::min(pg_min_new, pg);
    // The example's term before its step: after it, the steps of the
    // round's other examples move its margin again.
    estimate = estimate + gap_term(G, U, a);
    if (!(pg > kSmallestStep || pg < -kSmallestStep)) continue;
    const double q = v.curvature[i];
    const double old = a;
    // An example without values meets every w at 1 - 0: its variable goes
    // to the bound at once and changes no weight.
    a = q == 0 ? U : std::min(std::max(a - G / (sigma * q), 0.0), U);
    weights.add(x, (a - old) * y);
    alpha_sum = alpha_sum + (a - old);
  }
  // The thresholds of the next round, as the sequential method keeps them.
  state.pg_max = pg_max_new <= 0 ? kInfinity : pg_max_new;
  state.pg_min = pg_min_new >= 0 ? -kInfinity : pg_min_new;
  state.estimate = estimate;
  state.alpha_sum = alpha_sum;
  std::vector<uint32_t>& listed = state.active;
  listed.erase(std::remove_if(listed.begin(), listed.end(),
                              [&](uint32_t o) { return !v.active[first + o]; }),
               listed.end());
}

}  // namespace brisvel

#endif
