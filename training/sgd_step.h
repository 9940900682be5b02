// One step of mini-batch sub-gradient descent on lambda/2 |w|^2 + mean hinge
// loss, on examples already drawn: the step size, the margins of the drawn
// examples against the same w, the shrink by 1 - eta lambda, the updates by
// the margin violators in draw order, and the projection.
#ifndef BRISVEL_TRAINING_SGD_STEP_H
#define BRISVEL_TRAINING_SGD_STEP_H

#include <cstddef>
#include <vector>

#include "data/WeightVector.h"
#include "training/example_source.h"
#include "training/train_params.h"

// The violators of one mini-batch, owned by the training so that an
// iteration allocates nothing; each step starts from an empty list.
struct StepScratch {
  std::vector<const simple_sparse_vector*> violators;
  std::vector<double> weights;
  std::vector<double> arguments;  // the margins of a large batch
};

// Iteration t (2 for the first) with the batch_size draws
// block.examples[first ...].
void sgd_step(WeightVector& w, const ExampleBlock& block, size_t first,
              long long t, const TrainParams& p, StepScratch& scratch);

#endif
