#include <cmath>
#include <cstdlib>
#include <vector>

#include "training/brisvel_optimize.h"
#include "training/train_loop.h"

namespace {

double step_size(WeightVector& w, long long t, double lambda, int eta_rule,
                 double eta_const, bool allow_fold) {
  if (eta_rule == 0) return 1 / (static_cast<double>(t) * lambda);
  if (eta_rule != 1) return eta_const;
  const double eta = eta_const / std::sqrt(static_cast<double>(t));
  if (allow_fold) w.fold_multiplier();
  return eta;
}

// Both tests are strict, so a NaN norm projects nothing.
void project(WeightVector& w, double lambda, int proj_rule,
             double proj_const) {
  if (proj_rule == 0) {
    if (w.squared_norm > 1 / lambda)
      w.scale(std::sqrt(1 / (w.squared_norm * lambda)));
  } else if (proj_rule == 1) {
    if (w.squared_norm > proj_const * proj_const)
      w.scale(proj_const / std::sqrt(w.squared_norm));
  }
}

// The violators of one mini-batch. Kept between calls only to spare an
// allocation per iteration; each call starts from an empty list.
struct Violations {
  std::vector<uint32_t> indices;
  std::vector<double> weights;
};

}  // namespace

void sgd_iteration(WeightVector& w,
                   const std::vector<simple_sparse_vector>& train_examples,
                   const std::vector<int>& train_labels, long long t,
                   double lambda, int batch_size, int eta_rule,
                   double eta_const, int proj_rule, double proj_const,
                   bool allow_fold) {
  const uint32_t n = static_cast<uint32_t>(train_labels.size());
  if (batch_size > 0 && n == 0) exit_empty_training_set();
  const double eta =
      step_size(w, t, lambda, eta_rule, eta_const, allow_fold);

  // All margins of one mini-batch are measured against the same w.
  static Violations violations;
  violations.indices.clear();
  violations.weights.clear();
  for (int i = 0; i < batch_size; ++i) {
    const uint32_t r = static_cast<uint32_t>(rand()) % n;
    const double y = static_cast<double>(train_labels[r]);
    const double loss = 1 - ((w * train_examples[r]) * y);
    if (loss > 0) {
      violations.indices.push_back(r);
      violations.weights.push_back((y * eta) /
                                   static_cast<double>(batch_size));
    }
  }

  w.scale(1 - (eta * lambda));
  for (size_t i = 0; i < violations.indices.size(); ++i)
    w.add(train_examples[violations.indices[i]], violations.weights[i]);
  project(w, lambda, proj_rule, proj_const);
}
