// A literal re-derivation of the dual solver's rounds, for the tests to
// check the library bit for bit: its own dense vectors, the documented
// partitions (the high half of SplitMix64's output of an example's place
// times K), draws (one rand() a partition a round), orders (SplitMix64 and
// the high half of a 128-bit product), products (four running sums), steps
// (the closed form, each variable bounded by C times its example's weight),
// shrinking (Hsieh et al.'s thresholds, and the examples set aside brought
// back when a measurement finds them violating their bound), the gap's
// estimate (each step's term before its step), the rounds that measure P
// (1, 2, 4, 8, ... and those whose predicted gap is below twice tol), the
// stop rule, the start from a vector's margins, and the partitions' changes
// summed in partition order. It shares no code with the library beyond the
// example type.
#ifndef BRISVEL_TESTS_SUPPORT_DUAL_REFERENCE_H
#define BRISVEL_TESTS_SUPPORT_DUAL_REFERENCE_H

#include <cstdint>
#include <functional>
#include <vector>

#include "data/simple_sparse_vec_hash.h"

using namespace brisvel;

namespace dual_reference {

struct Problem {
  std::vector<simple_sparse_vector> examples;
  std::vector<int> labels;
  // Each example's hinge weight; empty: 1 for all.
  std::vector<double> weights;
  uint32_t dimension = 0;
  double lambda = 0.1;
  double weight(size_t i) const { return weights.empty() ? 1.0 : weights[i]; }
};

// The partition of example i of a set cut into K.
int partition_of(uint64_t i, int partitions);

class Solver {
 public:
  Solver(const Problem& problem, int partitions);

  // The start of a training that continues w0: each variable its bound
  // times min(1, max(0, (1.1 - y <w0, x>) / 0.2)), w their image; then,
  // where sum(alpha) < |w|^2, every variable times sum(alpha) / |w|^2 and
  // w their image again.
  void start_from(const std::vector<double>& w0);
  // w and the partitions' sums of alpha, from zero.
  void take_image();

  // One round: K values of rand(), the partitions' steps (with shrinking,
  // the examples set aside skipped and, at a bound the gradient pushes
  // past the last round's thresholds, set aside), their changes added to
  // w. each_step (may be empty) sees every step: the example, its
  // variable before and after, and the solver before the step's change of
  // the weights (for K = 1, the weights the step saw).
  void round(const std::function<void(size_t example, double before,
                                      double after)>& each_step = nullptr);

  // lambda (sum alpha - |w|^2 / 2), the sum as the library keeps it: each
  // partition's changes in its order of steps, the partitions in order.
  double dual_objective() const;
  // The same from alpha alone: w(alpha) and the sum recomputed.
  double dual_of(const std::vector<double>& alpha) const;
  // lambda/2 |w|^2 + the mean weighted hinge loss at w.
  double primal() const;
  // P(w) summed as the library measures it: the norm term first, then each
  // example's (L c) / n in the set's order. bring_back: the examples set
  // aside whose hinge argument L violates their bound (L > 0 at 0, L < 0 at
  // the bound) take part in the next rounds again.
  double measured_primal(bool bring_back);
  // lambda times the partitions' sums of their last round's gap terms, in
  // partition order.
  double gap_estimate() const;

  bool shrinking = false;

  const Problem& problem;
  int partitions;
  double C;
  std::vector<double> alpha, bound, w, alpha_sums;
  // 0 for an example set aside (or of bound 0), in the set's order.
  std::vector<uint8_t> active;
  // Each partition's shrinking thresholds and last round's gap terms.
  std::vector<double> pg_max, pg_min, estimates;
  // Each partition's examples in the set's order.
  std::vector<std::vector<size_t>> members;
};

// Where a whole training stands after a round.
struct RoundState {
  long long round = 0;
  double dual = 0, estimate = 0;
  bool measured = false;
  double primal = 0;  // after a round that measured
  double gap_ratio = 0;
};

// A whole training as run_dual_training runs it: rounds until the measured
// (P - D) / P is below tol or max_rounds are done; after each round its
// state (after_round, where given, sees the solver then). The training's P is
// the last measurement's, or measured at the end (bringing nothing back) when
// the last round did not measure.
struct Training {
  std::vector<RoundState> rounds;
  double primal = 0;
  bool converged = false;
};
Training train(
    Solver& solver, double tol, long long max_rounds,
    const std::function<void(const RoundState&)>& after_round = nullptr);

}  // namespace dual_reference

#endif
