// Loops over every coordinate of a weight vector. Each coordinate's work is
// independent of the others', so vector instructions and threads give the
// bits of the plain loop; sums over coordinates stay serial elsewhere.
#ifndef BRISVEL_DATA_COORDINATE_LOOP_H
#define BRISVEL_DATA_COORDINATE_LOOP_H

#include <cstdint>

#include "data/worker_threads.h"

// Below this many coordinates one thread does the loop: waking the others
// would cost more than it saves.
constexpr uint32_t kParallelCoordinates = uint32_t(1) << 15;

// body(begin, end) for consecutive blocks of [0, n), on several threads
// when n is large.
template <class Body>
void for_coordinates(uint32_t n, Body body) {
  const int threads = n < kParallelCoordinates ? 1 : worker_threads();
  if (threads == 1) {
    body(uint32_t(0), n);
    return;
  }
#pragma omp parallel for num_threads(threads) schedule(static)
  for (int t = 0; t < threads; ++t) {
    const uint64_t begin = uint64_t(n) * t / threads;
    const uint64_t end = uint64_t(n) * (t + 1) / threads;
    body(static_cast<uint32_t>(begin), static_cast<uint32_t>(end));
  }
}

#endif
