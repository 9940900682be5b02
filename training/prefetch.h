// Prefetching the coming draws. The draws of a block are made before its
// iterations, so the examples they pick are known ahead; fetching them
// while the current draw is computed hides most of an iteration's wait for
// memory. (The weights they touch are left to the caches: the vector is
// small beside the data, and prefetching its coordinates too filled the
// memory queue and cost more than it saved, in BM_SgdIteration.)
// Prefetches read nothing into the computation, so no result changes.
#ifndef BRISVEL_TRAINING_PREFETCH_H
#define BRISVEL_TRAINING_PREFETCH_H

#include <cstddef>

#include "training/example_source.h"

// How far ahead of the current draw each level is fetched: the example's
// vector header (to find its pairs), then its pairs (to find its
// coordinates), then the coordinates.
constexpr size_t kPrefetchHeaders = 8;
constexpr size_t kPrefetchPairs = 4;
constexpr size_t kPrefetchWeights = 0;

// One cache line at p. GCC's dead code elimination at -O2 drops
// __builtin_prefetch inside these loops, so on x86 the instruction is
// written out.
inline void prefetch(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 (%0)" : : "r"(p));
#else
  __builtin_prefetch(p);
#endif
}

inline void prefetch_draws(const ExampleBlock& block, size_t current) {
  const size_t n = block.examples.size();
  if (current + kPrefetchHeaders < n)
    prefetch(block.examples[current + kPrefetchHeaders]);
  if (current + kPrefetchPairs < n) {
    const simple_sparse_vector& x = *block.examples[current + kPrefetchPairs];
    const char* p = reinterpret_cast<const char*>(x.pairs.data());
    const char* end =
        reinterpret_cast<const char*>(x.pairs.data() + x.pairs.size());
    for (; p < end; p += 64) prefetch(p);
  }
}

#endif
