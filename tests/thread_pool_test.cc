// The pool that runs the parallel loops: every task once, on a thread of its
// own at a time, whatever the thread count; the first failure in task order
// is the one thrown; loops inside loops, loops from several threads at once
// and loops after a fork run too.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "data/system/threads.h"

using namespace brisvel;

namespace {

// Each task records that it ran, and on which thread.
std::vector<int> runs_of(size_t count, int threads) {
  // Sized up front, since atomics can be neither copied nor moved; the counts are copied out as
  // plain ints below so that a caller can compare whole vectors.
  std::vector<std::atomic<int>> runs(count);
  // One slot per thread number a task may be given. The bound is worker_threads(), not the threads
  // argument, so a loop that asks for 64 is held to it too.
  std::vector<std::atomic<int>> busy(static_cast<size_t>(worker_threads()));
  parallel_for(count, threads, [&](size_t i, int thread) {
    EXPECT_GE(thread, 0);
    // Fatal, because thread indexes busy next: the macro returns from the task, which then leaves
    // runs[i] at 0.
    ASSERT_LT(thread, worker_threads());
    // fetch_add returns the value before the addition: 0 if the number was free, 1 if another task
    // still held it.
    EXPECT_EQ(busy[thread].fetch_add(1), 0) << "two tasks on one thread";
    runs[i].fetch_add(1);
    busy[thread].fetch_sub(1);
  });
  std::vector<int> result;
  for (const std::atomic<int>& r : runs) result.push_back(r.load());
  return result;
}

// The second argument, 6, is the count expected when the text is unset, malformed or below 1.
// "2,1" gives its first number, 100000 is cut to kMostThreads, and twenty nines, beyond 64 bits,
// fall back to 6.
TEST(ThreadCount, OmpNumThreadsAsOpenMPReadsIt) {
  const struct {
    const char* value;
    int count;
  } cases[] = {
      {nullptr, 6},
      {"4", 4},
      {" 3 ", 3},
      {"2,1", 2},
      {"0", 6},
      {"-2", 6},
      {"x", 6},
      {"4x", 6},
      {"", 6},
      {"100000", kMostThreads},
      {"99999999999999999999", 6},
  };
  for (const auto& c : cases)
    EXPECT_EQ(thread_count(c.value, 6), c.count)
        << (c.value != nullptr ? c.value : "unset");
}

TEST(ThreadPoolTest, EveryTaskRunsOnceOnOneThreadAtATime) {
  for (const size_t count : {0, 1, 2, 3, 17, 1000, 100000})
    for (const int threads : {1, 2, 3, 64})
      EXPECT_EQ(runs_of(count, threads), std::vector<int>(count, 1))
          << count << " tasks, " << threads << " threads";
}

TEST(ThreadPoolTest, TheFirstFailureInTaskOrderIsThrown) {
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> ran_before{0};
    try {
      parallel_for(200, 3, [&](size_t i, int) {
        // Counts the tasks before the first failure, 0 to 36: they have to run even when task 120
        // or 199 has already thrown on another thread.
        if (i < 37) ran_before.fetch_add(1);
        if (i == 37 || i == 120 || i == 199)
          throw std::runtime_error("task " + std::to_string(i));
      });
      FAIL() << "nothing thrown";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "task 37");
    }
    EXPECT_EQ(ran_before.load(), 37);
  }
  // The pool is still usable afterwards.
  EXPECT_EQ(runs_of(100, 3), std::vector<int>(100, 1));
}

TEST(ThreadPoolTest, LoopsInLoopsAndFromSeveralThreadsRun) {
  std::atomic<long> sum{0};
  parallel_for(20, 3, [&](size_t i, int) {
    // i * 10 + j takes each value from 0 to 199 once, so the sum is 19900.
    parallel_for(10, 3, [&](size_t j, int) { sum += long(i * 10 + j); });
  });
  EXPECT_EQ(sum.load(), 199 * 200 / 2);

  std::vector<std::thread> callers;
  std::vector<long> sums(4, 0);
  for (int c = 0; c < 4; ++c)
    callers.emplace_back([&, c] {
      for (int round = 0; round < 20; ++round) {
        std::vector<long> parts(100, 0);
        parallel_for(100, 3, [&](size_t i, int) { parts[i] = long(i); });
        for (long p : parts) sums[c] += p;
      }
    });
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(sums, std::vector<long>(4, 20L * 99 * 100 / 2));
}

TEST(ThreadPoolTest, AForkedChildRunsLoopsOfItsOwn) {
  // Run first so that the parent has used the pool before fork, which gives the child a copy of
  // the calling thread alone.
  EXPECT_EQ(runs_of(1000, 3), std::vector<int>(1000, 1));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::atomic<int> ran{0};
    parallel_for(1000, 3, [&](size_t, int) { ran.fetch_add(1); });
    // _exit keeps the child out of the parent's exit handlers and the remaining tests; its status
    // carries the result back.
    _exit(ran.load() == 1000 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ThreadPoolTest, CoordinateLoopsCoverEveryCoordinateOnce) {
  for (const uint32_t n : {0u, 1u, 5000u, kCoordinatesPerThread * 3 + 7}) {
    std::vector<std::atomic<int>> seen(n);
    for_coordinates(n, [&](uint32_t begin, uint32_t end) {
      for (uint32_t i = begin; i < end; ++i) seen[i].fetch_add(1);
    });
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(seen[i].load(), 1) << i;
  }
  // What a block throws leaves the loop, on whichever thread it ran.
  EXPECT_THROW(for_coordinates(kCoordinatesPerThread * 4,
                               [&](uint32_t begin, uint32_t) {
                                 // The block that starts at 0 does not throw, so the loop must
                                 // also have been split.
                                 if (begin > 0) throw std::bad_alloc();
                               }),
               std::bad_alloc);
}

}  // namespace
