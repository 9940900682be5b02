// The dual solver's default K: a rule of lambda, n and -tol alone, fewer
// partitions as the tolerance tightens, at most kDefaultMostPartitions; a
// K asked for is kept whatever the rule says.
#include <gtest/gtest.h>

#include <cstdint>

#include "options/train_params.h"
#include "training/dual_solver.h"

using namespace brisvel;

namespace {

TEST(DefaultPartitions, FollowTheirTable) {
  struct Case {
    const char* what;
    double lambda;
    uint64_t n;
    double tol;
    int K;
  };
  // Rows can be checked by hand: the 3.2M set at 1e-4 has lambda n = 320, a fifth of which is 64;
  // a -tol of 1e-4 leaves about a tenth, 6.4, and the expected K is the whole part, 6.
  const Case cases[] = {
      {"a8a at 1e-4: lambda n = 2.3", 1e-4, 22696, 0.000999, 1},
      {"syn200k at 1e-4: lambda n / 5 = 4", 1e-4, 200000, 0.000999, 4},
      {"lambda n = 10 exactly", 1e-5, 1000000, 0.000999, 2},
      {"the 1M set at 1e-4: capped", 1e-4, 1000000, 0.000999, 8},
      {"the 3.2M set at 1e-4: capped", 1e-4, 3200000, 0.000999, 8},
      {"the 1M set at 1e-5 to -tol 1e-4", 1e-5, 1000000, 1e-4, 1},
      {"the 3.2M set at 1e-4 to -tol 1e-4", 1e-4, 3200000, 1e-4, 6},
      {"the 1M set at 1e-4 to -tol 1e-4", 1e-4, 1000000, 1e-4, 2},
      {"-tol 1e-6", 1e-4, 3200000, 1e-6, 1},
      {"-tol 0", 1e-4, 3200000, 0, 1},
      {"a looser -tol adds none", 1e-4, 200000, 0.01, 4},
      {"lambda n below 5", 1e-6, 1000000, 0.000999, 1},
      {"n beyond 2^32", 1e-4, uint64_t(1) << 40, 1e-5, 8},
  };
  for (const Case& c : cases)
    EXPECT_EQ(default_partitions(c.lambda, c.n, c.tol), c.K) << c.what;
}

TEST(DefaultPartitions, TighterToleranceNeverMore) {
  for (uint64_t n : {uint64_t(1000), uint64_t(200000), uint64_t(50000000)}) {
    // Starting from the cap makes the first comparison check the upper limit too.
    int last = kDefaultMostPartitions;
    // The tolerances must stay in decreasing order, since each K is compared with that of the
    // looser one before it.
    for (double tol : {0.1, 0.000999, 5e-4, 1e-4, 1e-5, 1e-7}) {
      const int K = default_partitions(1e-4, n, tol);
      EXPECT_LE(K, last) << n << " examples, tol " << tol;
      EXPECT_GE(K, 1);
      last = K;
    }
  }
}

TEST(DefaultPartitions, AskedForIsKept) {
  TrainParams p;
  p.solver = Solver::kDual;
  p.lambda = 1e-4;
  p.dual.tol = 1e-6;
  // With dual.partitions not yet set, the rule decides, and this tight tolerance brings K down to
  // 1.
  EXPECT_EQ(partitions_for(p, 3200000), 1);
  // 64 is above both the rule's 1 here and the table's cap of 8, so either one being applied would
  // show.
  p.dual.partitions = 64;
  EXPECT_EQ(partitions_for(p, 3200000), 64);
}

}  // namespace
