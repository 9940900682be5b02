// Loops over every coordinate of a weight vector. Each coordinate's work is
// independent of the others', so vector instructions and threads give the
// bits of the plain loop; sums over coordinates stay serial elsewhere.
#ifndef BRISVEL_DATA_COORDINATE_LOOP_H
#define BRISVEL_DATA_COORDINATE_LOOP_H

#include <cstdint>

#include "data/worker_threads.h"

// Each thread of a loop gets at least this many coordinates: the loop runs
// once an iteration, and below that the threads' meeting at its end costs
// more than their work (at 47,000 coordinates, 15 threads made an averaged
// training several times slower than one thread; five were the fastest).
constexpr uint32_t kCoordinatesPerThread = uint32_t(1) << 13;

// The threads of a loop over n coordinates.
inline int coordinate_threads(uint32_t n) {
  const uint32_t most = n / kCoordinatesPerThread;
  const int all = worker_threads();
  return most < 2 ? 1 : most < static_cast<uint32_t>(all) ? int(most) : all;
}

// body(begin, end) for consecutive blocks of [0, n), on several threads
// when n is large.
template <class Body>
void for_coordinates(uint32_t n, Body body) {
  const int threads = coordinate_threads(n);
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
