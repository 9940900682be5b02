#include "data/threads.h"

#include <malloc.h>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace brisvel {

int worker_threads() {
#ifdef _OPENMP
  return omp_get_max_threads();
#else
  return 1;
#endif
}

void rest_worker_threads() {
#ifdef _OPENMP
  // A soft pause ends the calling thread's pool; the next parallel loop
  // starts a new one.
  omp_pause_resource_all(omp_pause_soft);
#endif
}

void ParallelFaults::keep(long iteration, std::exception_ptr thrown) noexcept {
  const std::lock_guard<std::mutex> held(lock);
  if (first < 0 || iteration < first) {
    first = iteration;
    error = std::move(thrown);
  }
}

void ParallelFaults::rethrow() const {
  if (error) std::rethrow_exception(error);
}

void let_heaps_grow_in_large_steps() { mallopt(M_TOP_PAD, 64 << 20); }

}  // namespace brisvel
