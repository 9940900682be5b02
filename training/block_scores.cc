/*
 * Computes the hinge arguments for a range of a block's draws, in a plain loop for small counts
 * and otherwise in an OpenMP loop whose iterations each write their own out[i], so they need no
 * locking.
 */
#include "training/block_scores.h"

#include "data/worker_threads.h"
#include "training/hinge.h"

void score_block(const WeightVector& w, const ExampleBlock& block, size_t first,
                 size_t count, double* out) {
  const int threads = count < kParallelDraws ? 1 : worker_threads();
  const long n = static_cast<long>(count);
  if (threads == 1) {
    for (long i = 0; i < n; ++i)
      out[i] = hinge_argument(w, *block.examples[first + i],
                              block.labels[first + i]);
    return;
  }
#pragma omp parallel for num_threads(threads) schedule(static)
  for (long i = 0; i < n; ++i)
    out[i] =
        hinge_argument(w, *block.examples[first + i], block.labels[first + i]);
}
