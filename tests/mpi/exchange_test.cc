// The layout of an exchange among processes from their counts: offsets in
// rank order, and a total beyond an int's range told, which MPI's counts
// cannot carry. Vectors summed along the ranks and passed round: the bits
// of one process adding the ranks' terms in order, within their bytes.
#include "mpi/exchange.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "mpi/mpi_launch.h"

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

// Each line of the probe: a dimension (none, one chunk, a chunk and one
// more, several), a density (none: nothing sent; sparse; dense), then for
// the sum and the passed vector the processes with other bits and those
// that sent more than two d-vectors (one for the passed vector).
TEST(PassedVectors, TheBitsOfOneProcessWithinTheirBytes) {
  for (int processes = 1; processes <= 4; ++processes) {
    SCOPED_TRACE(std::to_string(processes) + " processes");
    const ToolRun run = run_mpi(processes, "mpi_passing_probe", {});
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    int cases = 0;
    for (std::string line; std::getline(lines, line); ++cases)
      EXPECT_NE(line.find(" sum 0 0 pass 0 0"), std::string::npos) << line;
    EXPECT_EQ(cases, 24) << run.out;
  }
}

}  // namespace
}  // namespace brisvel
