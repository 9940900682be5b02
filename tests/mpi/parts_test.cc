// How a data set is laid out across processes: the shard names a pattern
// gives, the runs of shards each process reads, and where each process's
// part stands in the set's order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mpi/data_parts.h"

using namespace brisvel;

namespace {

TEST(ShardNames, OneDecimalConversionAndLiteralPercents) {
  struct Case {
    const char* pattern;
    int shard;
    const char* name;
  };
  const Case cases[] = {
      {"part-%d.txt", 12, "part-12.txt"},        {"part-%03d", 7, "part-007"},
      {"part-%03d", 1234, "part-1234"},          {"p%4d", 5, "p   5"},
      {"100%%/part-%02d%%", 3, "100%/part-03%"}, {"%d", 0, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(shard_pattern_problem(c.pattern), std::nullopt);
    EXPECT_EQ(shard_name(c.pattern, c.shard), c.name);
  }
  for (const char* bad : {"part", "part-%s", "%d-%d", "part-%", "%n%d", "%123d",
                          "%-3d", "%%d", "%ld"}) {
    SCOPED_TRACE(bad);
    EXPECT_NE(shard_pattern_problem(bad), std::nullopt);
  }
}

// The runs cover the shards in order, each once, as evenly as they can.
TEST(ShardRuns, FollowEachOtherInRankOrder) {
  for (int size : {1, 2, 3, 4, 7}) {
    for (int shards : {1, 2, 3, 5, 8, 13}) {
      int next = 0;
      for (int rank = 0; rank < size; ++rank) {
        const ShardRun run = shard_run(rank, size, shards);
        EXPECT_EQ(run.first, next);
        EXPECT_LE(run.end - run.first, shards / size + 1);
        EXPECT_GE(run.end - run.first, shards / size);
        next = run.end;
      }
      EXPECT_EQ(next, shards);
    }
  }
}

TEST(PartLayout, OwnersSkipEmptyPartsAndCountsPassTwoToThe32) {
  const PartLayout layout({0, 3, 0, 2, 0});
  EXPECT_EQ(layout.total(), 5u);
  const int owners[] = {1, 1, 1, 3, 3};
  for (uint64_t i = 0; i < 5; ++i) EXPECT_EQ(layout.owner(i), owners[i]);
  EXPECT_EQ(layout.first(3), 3u);

  const uint64_t half = uint64_t(1) << 31;
  const PartLayout wide({half, half, half});
  EXPECT_EQ(wide.total(), 3 * half);
  EXPECT_EQ(wide.owner(2 * half - 1), 1);
  EXPECT_EQ(wide.owner(2 * half), 2);
}

}  // namespace
