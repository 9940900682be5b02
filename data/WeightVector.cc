#include "data/WeightVector.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <ostream>
#include <sstream>

#include "data/brisvel_error.h"
#include "data/exit_on_error.h"
#include "data/formats/model_text.h"
#include "data/system/threads.h"
#include "data/system/vector_units.h"

namespace brisvel {

WeightVectorAllocError::WeightVectorAllocError(uint32_t dimension)
    : message("cannot allocate a weight vector of dimension " +
              std::to_string(dimension)) {}

const char* WeightVectorAllocError::what() const noexcept {
  return message.c_str();
}

static double* allocate_zeros(uint32_t d) {
  try {
    return new double[d]();
  } catch (const std::bad_alloc&) {
    throw WeightVectorAllocError(d);
  }
}

WeightVector::WeightVector(uint32_t d)
    : dimension(d), multiplier(1), squared_norm(0), values(allocate_zeros(d)) {}

WeightVector::~WeightVector() { delete[] values; }

WeightVector& WeightVector::operator=(const WeightVector& other) {
  or_exit([&] { assign(other); });
  return *this;
}

void WeightVector::assign(const WeightVector& other) {
  if (other.dimension != dimension) {
    std::ostringstream message;
    message << "Assigning WeightVector of size " << other.dimension
            << " to a WeightVector of size " << dimension
            << " is not permitted";
    throw BrisvelError(ErrorKind::kDimension, message.str());
  }
  multiplier = other.multiplier;
  squared_norm = other.squared_norm;
  for (uint32_t i = 0; i < dimension; ++i) values[i] = other.values[i];
}

// P accumulates s^2 |x|^2 and Q accumulates 2 s <w_unscaled, x>, reading each
// value after the earlier pairs of the same call changed it, so the norm stays
// exact when x repeats an index.
//
// The multiplier shrinks with every step and is folded into the values by
// only one step rule, so it can underflow; the values, w / multiplier, then
// overflow. The fold threshold is the point where that happens: when an
// update at this multiplier would leave the range of doubles (its quotient
// t / multiplier, the new value, or the norm's term (y + y) t becomes
// infinite or undefined: the multiplier below about |t| / DBL_MAX, or 0),
// the multiplier is folded into the values first and the update goes on at
// scale 1. A run in which nothing overflows never reaches that point, so it
// keeps its bits; only a run that would store an infinite or undefined value
// changes.
void WeightVector::add(ExampleView x, double s) {
  double a = multiplier;
  double* const v = values;
  const uint32_t d = dimension;
  double P = 0, Q = 0;
  for (const IndexValuePair& pair : x) {
    if (pair.index >= d) continue;
    const double t = pair.value * s;
    double y = v[pair.index];
    double updated = y + t / a;
    double q = Q + (y + y) * t;
    if (!(std::fabs(updated) <= DBL_MAX && std::fabs(q) <= DBL_MAX) && a != 1) {
      squared_norm = (P + Q * a) + squared_norm;
      P = 0;
      fold_multiplier();
      a = 1;
      y = v[pair.index];
      updated = y + t;
      q = (y + y) * t;
    }
    P = P + t * t;
    Q = q;
    v[pair.index] = updated;
  }
  if (x.size == 0) return;
  squared_norm = (P + Q * a) + squared_norm;
}

void WeightVector::add(const WeightVector& other, double s) {
  add_values(other, s);
  recompute_norm();
}

void WeightVector::add_values(const WeightVector& other, double s) {
  const uint32_t shared = std::min(dimension, other.dimension);
  double* const v = values;
  const double* const o = other.values;
  const double a = multiplier, b = other.multiplier;
  const CoordinateKernels& kernels = coordinate_kernels();
  for_coordinates(shared, [&](uint32_t begin, uint32_t end) {
    kernels.scaled_add(v + begin, o + begin, a, b, s, end - begin);
  });
  // Beyond other's dimension its coordinate is 0, and 0 * s keeps its sign.
  for (uint32_t i = shared; i < dimension; ++i) v[i] = v[i] * a + 0.0 * s;
  multiplier = 1;
}

void WeightVector::recompute_norm() {
  double sum = 0;
  for (uint32_t i = 0; i < dimension; ++i) sum = values[i] * values[i] + sum;
  squared_norm = sum;
}

void WeightVector::scale(double s) {
  squared_norm = (s * s) * squared_norm;
  if (s != 0) {
    multiplier = s * multiplier;
    return;
  }
  multiplier = 1;
  double* const v = values;
  for_coordinates(dimension, [=](uint32_t begin, uint32_t end) {
    for (uint32_t i = begin; i < end; ++i) v[i] = 0;
  });
}

void WeightVector::fold_multiplier() {
  double* const v = values;
  const double a = multiplier;
  const CoordinateKernels& kernels = coordinate_kernels();
  for_coordinates(dimension, [&](uint32_t begin, uint32_t end) {
    kernels.scale(v + begin, a, end - begin);
  });
  multiplier = 1;
}

void WeightVector::print(std::ostream& os) const {
  ModelTextWriter writer(os);
  for (uint32_t i = 0; i < dimension; ++i)
    if (values[i] != 0) writer.entry(i, multiplier * values[i]);
  writer.finish();
}

// The fields are read once into locals, so the loop over the pairs loads
// only the pair and the coordinate; the operations and their order are those
// of the plain formula.
double dot(const WeightVector& w, ExampleView x) {
  const double* const values = w.values;
  const double multiplier = w.multiplier;
  const uint32_t dimension = w.dimension;
  const IndexValuePair* const pairs = x.pairs;
  const size_t count = x.size;
  double sum = 0;
  for (size_t i = 0; i < count; ++i) {
    const IndexValuePair& pair = pairs[i];
    const double coordinate =
        pair.index < dimension ? values[pair.index] * multiplier : 0;
    sum = sum + pair.value * coordinate;
  }
  return sum;
}

double operator*(const WeightVector& w, const simple_sparse_vector& x) {
  return dot(w, x);
}

double operator*(const simple_sparse_vector& x, const WeightVector& w) {
  return w * x;
}

bool is_finite_vector(const WeightVector& w) {
  if (!std::isfinite(w.multiplier) || !std::isfinite(w.squared_norm))
    return false;
  for (uint32_t i = 0; i < w.dimension; ++i)
    if (!std::isfinite(w.multiplier * w.values[i])) return false;
  return true;
}

}  // namespace brisvel
