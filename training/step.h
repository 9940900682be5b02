// One step of mini-batch sub-gradient descent on lambda/2 |w|^2 + mean hinge
// loss, on examples already drawn: the step size, the margins of the drawn
// examples against the same w, the shrink by 1 - eta lambda, the updates by
// the margin violators in draw order, and the projection.
//
// The method is stochastic sub-gradient descent on the regularized hinge
// loss with a step of 1 / (lambda t) and a projection onto the ball that
// holds the optimum: T. Zhang, "Solving large scale linear prediction
// problems using stochastic gradient descent algorithms" (ICML 2004), and
// A. Nemirovski, A. Juditsky, G. Lan, A. Shapiro, "Robust stochastic
// approximation approach to stochastic programming" (SIAM J. Optim. 2009),
// for the steps, the projection and the averages of the iterates; the
// average of the last iterates is the suffix average of A. Rakhlin, O.
// Shamir, K. Sridharan, "Making gradient descent optimal for strongly convex
// stochastic optimization" (ICML 2012).
#ifndef BRISVEL_TRAINING_STEP_H
#define BRISVEL_TRAINING_STEP_H

#include <cstddef>
#include <vector>

#include "data/WeightVector.h"
#include "options/train_params.h"
#include "training/sampling.h"

namespace brisvel {

// The violators of one mini-batch, owned by the training so that an
// iteration allocates nothing; each step starts from an empty list. After
// the step it also tells what the step did to the stored values: either
// only the updates, values[j] + (value * weight) / add_multiplier for each
// pair of each violator in order, or (rewrote_values) a pass over all of
// them (a fold of the multiplier, a scale by 0).
struct StepScratch {
  std::vector<ExampleView> violators;
  std::vector<double> weights;
  std::vector<double> arguments;  // the margins of a large batch
  double add_multiplier = 1;      // the multiplier during the updates
  bool rewrote_values = false;
};

// The step size of iteration t; a 1/sqrt(t) step first folds w's
// multiplier into its values when p.fold_sqrt_steps (folded is then set).
double step_size(WeightVector& w, long long t, const TrainParams& p,
                 bool& folded);

// The margin violators among the batch_size draws block.examples[first
// ...], measured against w, and their update weights (label eta / k), in
// draw order, into scratch.
void collect_violators(const WeightVector& w, const ExampleBlock& block,
                       size_t first, double eta, const TrainParams& p,
                       StepScratch& scratch);

// Scales w back into the ball of the projection rule, if it left it;
// whether that cleared the values.
bool project(WeightVector& w, const TrainParams& p);

// Iteration t (2 for the first) with the batch_size draws
// block.examples[first ...].
void sgd_step(WeightVector& w, const ExampleBlock& block, size_t first,
              long long t, const TrainParams& p, StepScratch& scratch);

}  // namespace brisvel

#endif
