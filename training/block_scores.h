// The hinge arguments of drawn examples against one vector: the margins of
// a mini-batch, the scores of a validation sample. Each is independent of
// the others, so a large block is scored on every thread; the caller then
// uses the arguments in draw order.
#ifndef BRISVEL_TRAINING_BLOCK_SCORES_H
#define BRISVEL_TRAINING_BLOCK_SCORES_H

#include <cstddef>

#include "data/WeightVector.h"
#include "training/example_source.h"

// Below this many draws one thread scores them. Waking the other threads
// for every iteration costs 5 to 20 us here, and the threads that wait
// between iterations slow the one that works: in the micro-benchmarks
// (BM_SgdIteration/k with OMP_NUM_THREADS=1 and unset), batches of 256 and
// 1024 draws were slower on 15 threads, 4096 and more faster.
constexpr size_t kParallelDraws = 4096;

// out[i] = the hinge argument of block.examples[first + i], i < count.
void score_block(const WeightVector& w, const ExampleBlock& block, size_t first,
                 size_t count, double* out);

#endif
