// The hinge arguments of drawn examples against one vector: the margins of
// a mini-batch, the scores of a validation sample. Each is independent of
// the others, so a large block is scored on every thread; the caller then
// uses the arguments in draw order.
#ifndef BRISVEL_TRAINING_BLOCK_SCORES_H
#define BRISVEL_TRAINING_BLOCK_SCORES_H

#include <cstddef>

#include "data/WeightVector.h"
#include "training/example_source.h"

// Below this many draws one thread scores them: waking the others costs
// about as much as scoring this many random examples (measured by the
// micro-benchmarks).
constexpr size_t kParallelDraws = 512;

// out[i] = the hinge argument of block.examples[first + i], i < count.
void score_block(const WeightVector& w, const ExampleBlock& block,
                 size_t first, size_t count, double* out);

#endif
