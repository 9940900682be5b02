/*
 * Keeps the sum of a descent's iterates while the iterate itself changes, so that their mean can
 * be taken at any point. Once something has been summed, w has to change through add_example,
 * fold_iterate and scale_iterate: a direct change of its values would alter G v, and with it the
 * sum. Adding an iterate is one addition, whereas clear, mean and a move into R pass over the
 * whole dimension.
 */
#include "training/scaled_average.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "data/system/threads.h"

namespace brisvel {

bool folds_before_adding(const WeightVector& w, ExampleView x, double s) {
  const double a = w.multiplier;
  if (a == 1) return false;
  if (a < kFoldBelow) return true;
  // One quotient for the example's largest value rather than one a pair.
  double largest = 0;
  for (const IndexValuePair& pair : x)
    largest = std::max(largest, std::fabs(pair.value));
  // Negated so that a NaN quotient also asks for a fold.
  return !((largest * std::fabs(s)) / a <= DBL_MAX / 4);
}

ScaledAverage::ScaledAverage(uint32_t d) : r(d) {}

void ScaledAverage::move_into_r(const WeightVector& w) {
  if (g == 0) return;
  double* const rv = r.values;
  const double* const v = w.values;
  const double gv = g;
  for_coordinates(r.dimension, [=](uint32_t begin, uint32_t end) {
    for (uint32_t i = begin; i < end; ++i) rv[i] = rv[i] + gv * v[i];
  });
  g = 0;
}

void ScaledAverage::fold_iterate(WeightVector& w) {
  // Has to come first: G refers to the values as they are before the fold rewrites them.
  move_into_r(w);
  w.fold_multiplier();
}

void ScaledAverage::add_example(WeightVector& w, ExampleView x, double s) {
  if (folds_before_adding(w, x, s)) fold_iterate(w);
  // Read after the possible fold, which changes it.
  const double a = w.multiplier;
  // With a = 0.5, s = 1, G = 3 and a pair of value 2, v grows by 4 and G v by 12, so R loses 12
  // and the sum stays.
  if (g != 0) {
    // v changes by (s / a) x; R takes the opposite times G.
    const double coefficient = g * (s / a);
    double* const values = r.values;
    const uint32_t d = r.dimension;
    for (const IndexValuePair& pair : x)
      if (pair.index < d)
        values[pair.index] = values[pair.index] - pair.value * coefficient;
  }
  w.add(x, s);
  // The add folded the multiplier into the values after all (its norm term
  // overflowed): v became a v.
  if (w.multiplier != a) g = g / a;
}

void ScaledAverage::scale_iterate(WeightVector& w, double s) {
  if (s == 0) move_into_r(w);
  w.scale(s);
}

void ScaledAverage::clear() {
  double* const rv = r.values;
  for_coordinates(r.dimension, [=](uint32_t begin, uint32_t end) {
    for (uint32_t i = begin; i < end; ++i) rv[i] = 0;
  });
  g = 0;
  count = 0;
}

void ScaledAverage::add_iterate(const WeightVector& w) {
  g = g + w.multiplier;
  ++count;
}

void ScaledAverage::mean(const WeightVector& w, WeightVector& out) const {
  if (count == 0) {
    out.assign(w);
    return;
  }
  double* const o = out.values;
  const double* const rv = r.values;
  const double* const v = w.values;
  const double gv = g;
  const double m = static_cast<double>(count);
  // R and G are only read, so averaging can go on after a mean is taken.
  for_coordinates(out.dimension, [=](uint32_t begin, uint32_t end) {
    for (uint32_t i = begin; i < end; ++i) o[i] = (rv[i] + gv * v[i]) / m;
  });
  out.multiplier = 1;
  out.recompute_norm();
}

}  // namespace brisvel
