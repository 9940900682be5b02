// The loops over a weight vector's coordinates and the products of many
// examples with one vector, in the widest vector units the processor has:
// AVX-512 or AVX2 versions, chosen when first used, beside the portable
// build's (SSE2 on x86-64). Every version gives the bits of the portable
// one: the same operations on each coordinate or example in the same order
// (no fused multiply-add: the build forbids contraction, the versions
// included), the lanes of a tail that hold nothing left unchanged; a
// product's sum over its pairs stays a sum in pair order. (Of two NaN
// operands, which one a result carries on is the compiler's choice in every
// version, as it takes products and sums as commutative.)
#ifndef BRISVEL_DATA_SYSTEM_VECTOR_UNITS_H
#define BRISVEL_DATA_SYSTEM_VECTOR_UNITS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "data/simple_sparse_vec_hash.h"

namespace brisvel {

enum class VectorUnit { kPortable, kAvx2, kAvx512 };

const char* vector_unit_name(VectorUnit unit);

// Whether this processor (and its operating system) runs the unit's code.
bool runs_on_this_processor(VectorUnit unit);

// The units this processor runs, the portable one first.
std::vector<VectorUnit> units_of_this_processor();

struct CoordinateKernels {
  VectorUnit unit;
  // v[i] = v[i] * a + (o[i] * b) * s: the add of another vector.
  void (*scaled_add)(double* v, const double* o, double a, double b, double s,
                     size_t n);
  // v[i] = v[i] + (o[i] * b) * s: the same for a vector whose multiplier is
  // 1 (x * 1 is x), the running average's add.
  void (*add_scaled)(double* v, const double* o, double b, double s, size_t n);
  // v[i] = v[i] * a: the fold of a multiplier.
  void (*scale)(double* v, double a, size_t n);
  // out[k] = <w, x_k> for the examples x_0 ... x_{count-1}, with w =
  // multiplier * values[0 ... dimension - 1]: for each pair (j, v) in order,
  // sum + v * (values[j] * multiplier), and v * 0 where j is not below the
  // dimension; the bits of dot() in WeightVector.h.
  void (*products)(const double* values, double multiplier, uint32_t dimension,
                   const ExampleView* examples, size_t count, double* out);
};

// The kernels of the widest unit this processor runs.
const CoordinateKernels& coordinate_kernels();

// The kernels of one unit, which this processor must run.
const CoordinateKernels& coordinate_kernels(VectorUnit unit);

}  // namespace brisvel

#endif
