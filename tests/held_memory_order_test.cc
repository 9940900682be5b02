// The passes over the held examples go in the order of the examples they
// were taken from (for_each_held): every held example once, in increasing
// place in the set, whatever K and whichever partitions a process runs; and
// the measurement's hinge arguments are those of hinge_argument, in held
// order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "training/partitions.h"

using namespace brisvel;

namespace {

TEST(HeldMemoryOrder, EveryHeldExampleOnceInTheSetsOrder) {
  const uint64_t count = 5000;
  for (int K : {1, 3, 64}) {
    for (PartitionRun run : {PartitionRun{0, K}, PartitionRun{K / 2, K}}) {
      SCOPED_TRACE("K = " + std::to_string(K) + ", partitions from " +
                   std::to_string(run.first));
      HeldExamples held;
      // Places 7 apart, as a process's share of a larger set is.
      hold_examples(
          PartitionPlan(count * 7, K), run, count,
          [](uint64_t e) { return 7 * e; },
          [](uint64_t, ExampleView& x, int& label, double& weight) {
            x = ExampleView();
            label = 1;
            weight = 1;
          },
          held);
      ASSERT_EQ(held.in_memory_order.size(), held.size());
      std::vector<int> seen(held.size(), 0);
      for (size_t e = 0; e < held.size(); ++e) {
        const uint64_t h = held.in_memory_order[e];
        ASSERT_LT(h, held.size());
        ++seen[h];
        if (e > 0) {
          EXPECT_LT(held.index[held.in_memory_order[e - 1]], held.index[h]);
        }
      }
      for (int s : seen) ASSERT_EQ(s, 1);
      std::vector<uint64_t> visited;
      std::mutex m;
      // Enough "pairs" for several threads.
      for_each_held(held, uint64_t(1) << 26, [&](uint64_t h) {
        std::lock_guard<std::mutex> lock(m);
        visited.push_back(h);
      });
      std::sort(visited.begin(), visited.end());
      ASSERT_EQ(visited.size(), held.size());
      for (uint64_t h = 0; h < held.size(); ++h) ASSERT_EQ(visited[h], h);
    }
  }
}

TEST(HeldMemoryOrder, HingeArgumentsAreEachExamplesOwn) {
  DataSet set;
  for (int i = 0; i < 3000; ++i) {
    const IndexValuePair pairs[] = {{uint32_t(1 + i % 13), 0.1 * (i % 7)},
                                    {uint32_t(20 + i % 5), -0.3},
                                    {40, 1e-3 * i}};
    set.add(pairs, 1 + static_cast<size_t>(i % 3), i % 4 ? 1 : -1, 41);
  }
  WeightVector w(set.dimension);
  for (uint32_t j = 0; j < w.dimension; ++j) w.values[j] = 0.37 * j - 5;
  w.multiplier = 0.75;
  InMemoryPartitionedSet parts(set);
  parts.hold(PartitionPlan(set.labels.size(), 16), ClassWeights());
  const HeldExamples& held = parts.examples();
  std::vector<double> out(held.size());
  held_hinge_arguments(w, held, uint64_t(1) << 26, out.data());
  for (uint64_t h = 0; h < held.size(); ++h) {
    const double want = hinge_argument(w, held.examples[h], held.labels[h]);
    ASSERT_EQ(std::memcmp(&out[h], &want, sizeof want), 0) << "example " << h;
  }
}

}  // namespace
