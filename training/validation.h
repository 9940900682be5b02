// The validating trainer's draws and score: a validation sample drawn from
// the training set, five checkpoints spread over the run, and the
// regularized hinge objective of the iterate on the sample.
#ifndef BRISVEL_TRAINING_VALIDATION_H
#define BRISVEL_TRAINING_VALIDATION_H

#include <cstdint>
#include <vector>

#include "data/WeightVector.h"
#include "training/example_source.h"
#include "training/random_generator.h"

// num_valid draws modulo n, in draw order; indices may repeat.
std::vector<uint32_t> draw_validation_sample(RandomGenerator& generator,
                                             int num_valid, uint32_t n);

// The iterations (0 for the first) after which the iterate is scored: one
// in each fifth of the run for the first four, the last iteration for the
// fifth. Five values are drawn whatever num_iters is (the fifth is
// discarded), so the mini-batches always start after num_valid + 5 draws;
// below 5 iterations the fifths are empty and every iteration is scored.
std::vector<long long> draw_checkpoints(RandomGenerator& generator,
                                        int num_iters);

// sum of max(0, hinge argument) over the sample, in order, over its size,
// plus lambda / 2 times the cached squared norm; NaN for an empty sample.
double validation_objective(const WeightVector& w, const ExampleBlock& sample,
                            double lambda);

#endif
