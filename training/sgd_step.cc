#include "training/sgd_step.h"

#include <cmath>

#include "training/block_scores.h"
#include "training/hinge.h"
#include "training/prefetch.h"

namespace {

double step_size(WeightVector& w, long long t, const TrainParams& p) {
  switch (p.step_rule) {
    case StepRule::kInverseLambdaT:
      // t + 0 is t exactly, so the default offset changes no bit.
      return 1 / ((static_cast<double>(t) + p.eta_offset) * p.lambda);
    case StepRule::kInverseSqrtT: {
      const double eta = p.eta_const / std::sqrt(static_cast<double>(t));
      if (p.fold_sqrt_steps) w.fold_multiplier();
      return eta;
    }
    case StepRule::kConstant:
      break;
  }
  return p.eta_const;
}

// Both tests are strict, so a NaN norm projects nothing.
void project(WeightVector& w, const TrainParams& p) {
  switch (p.projection) {
    case ProjectionRule::kLambdaBall:
      if (w.squared_norm > 1 / p.lambda)
        w.scale(std::sqrt(1 / (w.squared_norm * p.lambda)));
      break;
    case ProjectionRule::kRadiusBall:
      if (w.squared_norm > p.proj_const * p.proj_const)
        w.scale(p.proj_const / std::sqrt(w.squared_norm));
      break;
    case ProjectionRule::kNone:
      break;
  }
}

}  // namespace

void sgd_step(WeightVector& w, const ExampleBlock& block, size_t first,
              long long t, const TrainParams& p, StepScratch& scratch) {
  const double eta = step_size(w, t, p);
  const double k = static_cast<double>(p.batch_size);

  // All margins of one mini-batch are measured against the same w, so a
  // large batch is scored on every thread; the violators are then taken in
  // draw order.
  scratch.violators.clear();
  scratch.weights.clear();
  const size_t draws = p.batch_size > 0 ? static_cast<size_t>(p.batch_size) : 0;
  if (draws >= kParallelDraws) {
    scratch.arguments.resize(draws);
    score_block(w, block, first, draws, scratch.arguments.data());
  }
  for (size_t i = 0; i < draws; ++i) {
    prefetch_draws(block, first + i);
    const simple_sparse_vector& x = *block.examples[first + i];
    const int label = block.labels[first + i];
    const double argument = draws >= kParallelDraws
                                ? scratch.arguments[i]
                                : hinge_argument(w, x, label);
    if (argument > 0) {
      scratch.violators.push_back(&x);
      scratch.weights.push_back((static_cast<double>(label) * eta) / k);
    }
  }

  w.scale(1 - (eta * p.lambda));
  for (size_t i = 0; i < scratch.violators.size(); ++i)
    w.add(*scratch.violators[i], scratch.weights[i]);
  project(w, p);
}
