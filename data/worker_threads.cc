/*
 * Answers with OpenMP's thread limit or 1, and sets one process-wide allocator option.
 */
#include "data/worker_threads.h"

#include <malloc.h>

#ifdef _OPENMP
#include <omp.h>
#endif

int worker_threads() {
#ifdef _OPENMP
  return omp_get_max_threads();
#else
  return 1;
#endif
}

void let_heaps_grow_in_large_steps() { mallopt(M_TOP_PAD, 64 << 20); }
