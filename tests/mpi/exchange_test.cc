// The layout of an exchange among processes from their counts: offsets in
// rank order, and a total beyond an int's range told, which MPI's counts
// cannot carry.
#include "mpi/exchange.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

namespace brisvel {
namespace {

TEST(ExchangeLayout, OffsetsInRankOrderAndTotalsBeyondAnInt) {
  const uint64_t kInt = INT_MAX;
  struct Case {
    std::vector<uint64_t> counts;
    std::vector<int> out, offsets;
    uint64_t total;
    bool fits;
  };
  for (const Case& c : std::vector<Case>{
           {{3, 0, 5}, {3, 0, 5}, {0, 3, 3}, 8, true},
           {{0}, {0}, {0}, 0, true},
           {{kInt, 0}, {INT_MAX, 0}, {0, INT_MAX}, kInt, true},
           {{kInt, 1}, {INT_MAX, 1}, {0, INT_MAX}, kInt + 1, false},
           {{uint64_t(1) << 33, 1, 2},
            {INT_MAX, 1, 2},
            {0, INT_MAX, INT_MAX},
            (uint64_t(1) << 33) + 3,
            false},
       }) {
    std::vector<int> out(c.counts.size(), -1), offsets(c.counts.size(), -1);
    uint64_t total = 7;
    EXPECT_EQ(lay_out(c.counts, out, offsets, total), c.fits) << c.total;
    EXPECT_EQ(out, c.out) << c.total;
    EXPECT_EQ(offsets, c.offsets) << c.total;
    EXPECT_EQ(total, c.total);
  }
}

}  // namespace
}  // namespace brisvel
