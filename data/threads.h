// How many threads the parallel parts of the system use, and the loops over
// every coordinate of a weight vector. The count is OpenMP's
// (OMP_NUM_THREADS when it is set, as in the field's other multi-core tools,
// else every core), and 1 in a build without OpenMP; with 1 thread every
// part runs its sequential code. The results never depend on the count:
// parallel parts compute terms on their own and combine them in order.
#ifndef BRISVEL_DATA_THREADS_H
#define BRISVEL_DATA_THREADS_H

#include <cstdint>
#include <exception>
#include <mutex>

namespace brisvel {

int worker_threads();

// Lets the idle threads sleep now. After a parallel loop the OpenMP runtime
// keeps its threads spinning for a while in case more work comes, and
// clock() counts their spinning as the process's CPU time. Called where a
// serial phase's CPU time starts (the training after the read, the training
// after a trace's scoring).
void rest_worker_threads();

// Asks the C library's allocator to grow its heaps 64 MiB at a time. By
// default a thread's heap grows 128 KiB at a time, and each growth takes the
// kernel's lock on the address space, so threads that read examples in
// parallel queue on it. Process-wide, so the edges call it once: the tools,
// the Python module, the benchmarks. Memory that is reserved so is not
// resident until it is used.
void let_heaps_grow_in_large_steps();

// An exception must not leave an OpenMP parallel region: the runtime would
// end the process ("terminate called without an active exception"), also
// for a failed allocation. So a parallel loop runs each iteration's work
// through run(), which keeps the exception of the earliest iteration that
// throws, and calls rethrow() after the region: the loop fails as its
// sequential form would have, on one thread or many.
class ParallelFaults {
 public:
  template <class Work>
  void run(long iteration, Work&& work) noexcept {
    try {
      work();
    } catch (...) {
      keep(iteration, std::current_exception());
    }
  }
  // Throws the kept exception, if any.
  void rethrow() const;

 private:
  void keep(long iteration, std::exception_ptr error) noexcept;
  std::mutex lock;
  long first = -1;
  std::exception_ptr error;
};

// Each thread of a coordinate loop gets at least this many coordinates: the
// loop runs once an iteration, and below that the threads' meeting at its
// end costs more than their work.
constexpr uint32_t kCoordinatesPerThread = uint32_t(1) << 13;

// The threads of a loop over n coordinates.
inline int coordinate_threads(uint32_t n) {
  const uint32_t most = n / kCoordinatesPerThread;
  const int all = worker_threads();
  return most < 2 ? 1 : most < static_cast<uint32_t>(all) ? int(most) : all;
}

// body(begin, end) for consecutive blocks of [0, n), on several threads
// when n is large. Each coordinate's work must be independent of the
// others', so that vector instructions and threads give the bits of the
// plain loop; sums over coordinates stay serial.
template <class Body>
void for_coordinates(uint32_t n, Body body) {
  const int threads = coordinate_threads(n);
  if (threads == 1) {
    body(uint32_t(0), n);
    return;
  }
  ParallelFaults faults;
#pragma omp parallel for num_threads(threads) schedule(static)
  for (int t = 0; t < threads; ++t) {
    const uint64_t begin = uint64_t(n) * t / threads;
    const uint64_t end = uint64_t(n) * (t + 1) / threads;
    faults.run(t, [&] {
      body(static_cast<uint32_t>(begin), static_cast<uint32_t>(end));
    });
  }
  faults.rethrow();
}

}  // namespace brisvel

#endif
