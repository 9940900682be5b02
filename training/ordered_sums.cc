/*
 * Folds hinge arguments into running totals one by one, so splitting them over several add calls
 * changes no bits.
 */
#include "training/ordered_sums.h"

void TrainingSetSum::add(const double* L, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // With n = 4, arguments -1 and 0.5 add 0 and 0.125.
    const double term = L[i] < 0 ? 0 : L[i] / n;
    sums[1] = sums[1] + term;
    sums[0] = sums[0] + term;
    if (L[i] >= 1) sums[2] = sums[2] + 1 / n;
  }
}

void TestSetSum::add(const double* L, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!(L[i] < 0)) sums[0] = sums[0] + L[i];
    if (L[i] >= 1) sums[1] = sums[1] + 1;
  }
}

void LossSum::add(const double* L, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    double h = L[i];
    if (h < 0) h = 0;
    sums[0] = h + sums[0];
  }
}
