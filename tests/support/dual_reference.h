// A literal re-derivation of the dual solver's rounds without shrinking, for
// the tests to check the library bit for bit: its own dense vectors, the
// documented partitions (the high half of SplitMix64's output of an
// example's place times K), draws (one rand() a partition a round), orders
// (SplitMix64 and the high half of a 128-bit product), products (four
// running sums), steps (the closed form, each variable bounded by C times
// its example's weight), the start from a vector's margins, and the
// partitions' changes summed in partition order. It shares no code with the
// library beyond the example type.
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

  // The start of a training that continues w0: each variable at its bound
  // where y <w0, x> < 1, else 0, and w their image.
  void start_from(const std::vector<double>& w0);

  // One round: K values of rand(), the partitions' steps, their changes
  // added to w. each_step (may be empty) sees every step: the example, its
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

  const Problem& problem;
  int partitions;
  double C;
  std::vector<double> alpha, bound, w, alpha_sums;
  // Each partition's examples in the set's order.
  std::vector<std::vector<size_t>> members;
};

}  // namespace dual_reference

#endif
