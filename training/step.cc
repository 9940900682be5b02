#include "training/step.h"

#include <cmath>

#include "data/system/prefetch.h"
#include "training/scoring.h"

namespace brisvel {

namespace {

// Prefetching the coming draws. The draws of a block are made before its
// iterations, so the examples they pick are known ahead; fetching them
// while the current draw is computed hides most of an iteration's wait for
// memory. (The weights they touch are left to the caches: the vector is
// small beside the data, and prefetching its coordinates too filled the
// memory queue and cost more than it saved, in BM_SgdIteration.)
// Prefetches read nothing into the computation, so no result changes.
//
// How far ahead of the current draw an example's pairs are fetched.
constexpr size_t kPrefetchPairs = 8;

inline void prefetch_draws(const ExampleBlock& block, size_t current) {
  if (current + kPrefetchPairs >= block.examples.size()) return;
  const ExampleView x = block.examples[current + kPrefetchPairs];
  const char* p = reinterpret_cast<const char*>(x.begin());
  const char* end = reinterpret_cast<const char*>(x.end());
  for (; p < end; p += 64) prefetch(p);
}

// w.scale(s); whether it cleared the values (a factor of 0 does).
bool scale(WeightVector& w, double s) {
  w.scale(s);
  return s == 0;
}

}  // namespace

double step_size(WeightVector& w, long long t, const TrainParams& p,
                 bool& folded) {
  switch (p.step_rule) {
    case StepRule::kInverseLambdaT:
      // t + 0 is t exactly, so the default offset changes no bit.
      return 1 / ((static_cast<double>(t) + p.eta_offset) * p.lambda);
    case StepRule::kInverseSqrtT: {
      const double eta = p.eta_const / std::sqrt(static_cast<double>(t));
      if (p.fold_sqrt_steps) {
        w.fold_multiplier();
        folded = true;
      }
      return eta;
    }
    case StepRule::kConstant:
      break;
  }
  return p.eta_const;
}

// Both tests are strict, so a NaN norm projects nothing. Whether the
// values were cleared.
bool project(WeightVector& w, const TrainParams& p) {
  switch (p.projection) {
    case ProjectionRule::kLambdaBall:
      if (w.squared_norm > 1 / p.lambda)
        return scale(w, std::sqrt(1 / (w.squared_norm * p.lambda)));
      break;
    case ProjectionRule::kRadiusBall:
      if (w.squared_norm > p.proj_const * p.proj_const)
        return scale(w, p.proj_const / std::sqrt(w.squared_norm));
      break;
    case ProjectionRule::kNone:
      break;
  }
  return false;
}

void collect_violators(const WeightVector& w, const ExampleBlock& block,
                       size_t first, double eta, const TrainParams& p,
                       StepScratch& scratch) {
  const double k = static_cast<double>(p.batch_size);
  // A weighted hinge term weighs its update too: ((y eta) / k) c. Without
  // weights the update is (y eta) / k, bit for bit as ever.
  const bool weighted = p.class_weights.weighs() || !block.weights.empty();
  const double* own = block.weights.empty() ? nullptr : block.weights.data();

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
    const ExampleView x = block.examples[first + i];
    const int label = block.labels[first + i];
    const double argument = draws >= kParallelDraws
                                ? scratch.arguments[i]
                                : hinge_argument(w, x, label);
    if (argument > 0) {
      double weight = (static_cast<double>(label) * eta) / k;
      if (weighted)
        weight = weight * hinge_weight(p.class_weights, label, own, first + i);
      scratch.violators.push_back(x);
      scratch.weights.push_back(weight);
    }
  }
}

void sgd_step(WeightVector& w, const ExampleBlock& block, size_t first,
              long long t, const TrainParams& p, StepScratch& scratch) {
  bool rewrote = false;
  const double eta = step_size(w, t, p, rewrote);
  collect_violators(w, block, first, eta, p, scratch);
  rewrote = scale(w, 1 - (eta * p.lambda)) || rewrote;
  // An update folds the multiplier into the values where it would overflow
  // them: the multiplier then changes.
  const double add_multiplier = w.multiplier;
  for (size_t i = 0; i < scratch.violators.size(); ++i)
    w.add(scratch.violators[i], scratch.weights[i]);
  rewrote = rewrote || !(w.multiplier == add_multiplier);
  rewrote = project(w, p) || rewrote;
  scratch.add_multiplier = add_multiplier;
  scratch.rewrote_values = rewrote;
}

}  // namespace brisvel
