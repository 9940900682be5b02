// The running mean of the iterates of a sub-gradient descent, kept at the
// cost of the examples an iteration adds rather than of the dimension.
//
// The iterate is w = a v (WeightVector's multiplier a and values v). The
// sum of the iterates averaged so far is kept as S = R + G v, with R a
// dense vector and G a number:
//   - adding the iterate to the sum, S += a v, is G += a;
//   - changing v by d (the sparse update by an example), with S held, is
//     R -= G d, a cost in d's pairs;
//   - scaling w (the shrink, the projection) changes only a, so neither R
//     nor G;
//   - folding a into v (v' = a v, a' = 1) is G /= a; since G /= a can
//     overflow when a is tiny, a fold first moves G v into R instead.
// The mean is (R + G v) / m after m iterates. This is the bookkeeping of
// averaged SGD in W. Xu, "Towards optimal one pass large scale learning
// with averaged stochastic gradient descent" (2011), written for the sum
// rather than the mean, so that no factor shrinks toward zero as m grows.
#ifndef BRISVEL_TRAINING_SCALED_AVERAGE_H
#define BRISVEL_TRAINING_SCALED_AVERAGE_H

#include <cstdint>

#include "data/WeightVector.h"

namespace brisvel {

// Below this multiplier an update folds it into the values first, and so
// does an update whose quotient by the multiplier nears the largest double
// (where WeightVector::add would fold in the middle of the example).
constexpr double kFoldBelow = 0x1p-600;

// Whether adding s x to w should fold w's multiplier first.
bool folds_before_adding(const WeightVector& w, ExampleView x, double s);

class ScaledAverage {
 public:
  // The empty sum of dimension d; throws WeightVectorAllocError when the d
  // values of R cannot be allocated.
  explicit ScaledAverage(uint32_t d);

  // w.add(x, s) with the sum held: R takes -G (s / a) x first. When
  // folds_before_adding, fold_iterate first.
  void add_example(WeightVector& w, ExampleView x, double s);
  // w.fold_multiplier() with the sum held: R += G v, G = 0.
  void fold_iterate(WeightVector& w);
  // w.scale(s) with the sum held; a zero factor, which clears v, moves G v
  // into R first.
  void scale_iterate(WeightVector& w, double s);
  // The empty sum again.
  void clear();
  // Adds the iterate w to the sum.
  void add_iterate(const WeightVector& w);
  // out = (R + G v) / m, multiplier 1 and its squared norm summed in order;
  // out has the dimension of w. Nothing is averaged yet (m = 0): out = w.
  void mean(const WeightVector& w, WeightVector& out) const;

  long long count = 0;  // m, the iterates summed
  double g = 0;         // G
  WeightVector r;       // R; only its values are used

 private:
  // R += G v, G = 0.
  void move_into_r(const WeightVector& w);
};

}  // namespace brisvel

#endif
