// The hinge argument of one example, 1 - (<w, x> y): the loss is its
// positive part, and the example is an error when it is at least 1. Every
// score of the system is built from this one expression, in this order of
// operations.
#ifndef BRISVEL_TRAINING_HINGE_H
#define BRISVEL_TRAINING_HINGE_H

#include "data/WeightVector.h"

inline double hinge_of_product(double product, int label) {
  return 1 - (product * static_cast<double>(label));
}

inline double hinge_argument(const WeightVector& w,
                             const simple_sparse_vector& x, int label) {
  return hinge_of_product(w * x, label);
}

#endif
