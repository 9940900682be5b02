/*
 * Computes the regularised hinge objective in one in-order pass; labels needs an entry for each
 * example.
 */
#include "training/brisvel_optimize.h"

double Objective(const WeightVector& w,
                 const std::vector<simple_sparse_vector>& examples,
                 const std::vector<int>& labels, double lambda) {
  double loss_sum = 0;
  for (size_t k = 0; k < examples.size(); ++k) {
    const double p = w * examples[k];
    double h = 1 - p * static_cast<double>(labels[k]);
    // A signed margin of 3 gives 1 - 3 = -2, clamped to 0.
    if (h < 0) h = 0;
    loss_sum = h + loss_sum;
  }
  const double n = static_cast<double>(examples.size());
  return (w.squared_norm * lambda) * 0.5 + loss_sum / n;
}
