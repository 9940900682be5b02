/*
 * Holds one set of loops over arrays of doubles in a portable form and, on x86-64 with a GNU-style
 * compiler, in AVX2 and AVX-512 forms, each set gathered in a constant table of function pointers.
 * A caller gets a table from coordinate_kernels(): without an argument, the processor is probed
 * and the last unit it supports is kept for the rest of the process. Elsewhere the portable table
 * serves every request. The forms share their grouping of operations, so a change to one formula
 * must be made in all of them.
 */
#include "data/system/vector_units.h"

#if defined(__x86_64__) && defined(__GNUC__)
// The target attributes and __builtin_cpu_supports below need this compiler family. Without the
// macro the vector loops, their tables and the probes all drop out together.
#define BRISVEL_X86_UNITS 1
#include <immintrin.h>
#endif

namespace brisvel {

namespace {

// --- The portable versions: plain loops, which the compiler may turn into
// the baseline's vector instructions (the coordinates are independent).
// GCC is told so; clang vectorizes them by itself, and warns where the
// pragma asks for what its cost model declines.
#if defined(__clang__)
#define BRISVEL_INDEPENDENT_ITERATIONS
#else
#define BRISVEL_INDEPENDENT_ITERATIONS _Pragma("omp simd")
#endif

// The grouping (o * b) * s is part of the result, since each product is rounded. With o = b =
// 1e200 and s = 1e-200, o * b is already infinite, while o * (b * s) would give about 1e200.
void scaled_add_portable(double* v, const double* o, double a, double b,
                         double s, size_t n) {
  BRISVEL_INDEPENDENT_ITERATIONS
  for (size_t i = 0; i < n; ++i) v[i] = v[i] * a + (o[i] * b) * s;
}

void add_scaled_portable(double* v, const double* o, double b, double s,
                         size_t n) {
  BRISVEL_INDEPENDENT_ITERATIONS
  for (size_t i = 0; i < n; ++i) v[i] = v[i] + (o[i] * b) * s;
}

void scale_portable(double* v, double a, size_t n) {
  BRISVEL_INDEPENDENT_ITERATIONS
  for (size_t i = 0; i < n; ++i) v[i] = v[i] * a;
}

// A scaled view of a weight vector. It borrows values, which must hold at least dimension doubles
// and outlive the view.
struct ProductTerms {
  const double* values;
  double multiplier;
  uint32_t dimension;
  // An index at or past dimension counts as coordinate 0 and does not touch values. With
  // multiplier 0.5, dimension 4 and values[2] = 6, the pair (2, 3) gives 3 * (6 * 0.5) = 9 and the
  // pair (7, 3) gives 0. The product is formed even then, so an infinite pair value times 0 still
  // yields NaN.
  double term(const IndexValuePair& pair) const {
    const uint32_t j = pair.index;
    const double coordinate = j < dimension ? values[j] * multiplier : 0;
    return pair.value * coordinate;
  }
};

// The reference order of additions, left to right from 0; an example without pairs gives 0.
double one_product(const ProductTerms& w, ExampleView x) {
  double sum = 0;
  for (size_t p = 0; p < x.size; ++p) sum = sum + w.term(x.pairs[p]);
  return sum;
}

// Four examples at a time: each sum is still a chain of additions in pair
// order, and four independent chains keep the adder busy. Every unit runs
// this loop, compiled for its instructions: products gathered into the
// lanes of one register (an example a lane) were several times slower here,
// the processor's gathers being slow.
__attribute__((always_inline)) inline void products_of_four(
    const double* values, double multiplier, uint32_t dimension,
    const ExampleView* x, size_t count, double* out) {
  const ProductTerms w{values, multiplier, dimension};
  size_t k = 0;
  for (; k + 4 <= count; k += 4) {
    // The interleaved loop may only run as far as all four examples have pairs. For sizes 5, 3, 8
    // and 4 it covers pairs 0 to 2 of each, and the loop after it adds the remaining 2, 0, 5 and 1
    // pairs.
    size_t shortest = x[k].size;
    for (int l = 1; l < 4; ++l)
      if (x[k + l].size < shortest) shortest = x[k + l].size;
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (size_t p = 0; p < shortest; ++p) {
      s0 = s0 + w.term(x[k].pairs[p]);
      s1 = s1 + w.term(x[k + 1].pairs[p]);
      s2 = s2 + w.term(x[k + 2].pairs[p]);
      s3 = s3 + w.term(x[k + 3].pairs[p]);
    }
    double sums[4] = {s0, s1, s2, s3};
    for (int l = 0; l < 4; ++l) {
      const ExampleView e = x[k + l];
      // Continues from the partial sum instead of summing the rest apart, which would change the
      // rounding and so the bits that one_product gives.
      for (size_t p = shortest; p < e.size; ++p)
        sums[l] = sums[l] + w.term(e.pairs[p]);
      out[k + l] = sums[l];
    }
  }
  // The last count % 4 examples: with count = 10, k stands at 8 here and examples 8 and 9 go one
  // by one.
  for (; k < count; ++k) out[k] = one_product(w, x[k]);
}

void products_portable(const double* values, double multiplier,
                       uint32_t dimension, const ExampleView* x, size_t count,
                       double* out) {
  products_of_four(values, multiplier, dimension, x, count, out);
}

#ifdef BRISVEL_X86_UNITS

// --- AVX2: four doubles a register.

__attribute__((target("avx2"))) void scaled_add_avx2(double* v, const double* o,
                                                     double a, double b,
                                                     double s, size_t n) {
  const __m256d va = _mm256_set1_pd(a), vb = _mm256_set1_pd(b),
                vs = _mm256_set1_pd(s);
  size_t i = 0;
  // For n = 10 the blocks start at 0 and 4, and elements 8 and 9 are left to the scalar loop. The
  // loads and stores are the unaligned kind, so v and o need no special alignment.
  for (; i + 4 <= n; i += 4) {
    const __m256d x = _mm256_loadu_pd(v + i), y = _mm256_loadu_pd(o + i);
    _mm256_storeu_pd(v + i,
                     _mm256_add_pd(_mm256_mul_pd(x, va),
                                   _mm256_mul_pd(_mm256_mul_pd(y, vb), vs)));
  }
  // The tail repeats the vector formula with the same grouping, so an element's result does not
  // depend on whether it falls in a block.
  for (; i < n; ++i) v[i] = v[i] * a + (o[i] * b) * s;
}

__attribute__((target("avx2"))) void add_scaled_avx2(double* v, const double* o,
                                                     double b, double s,
                                                     size_t n) {
  const __m256d vb = _mm256_set1_pd(b), vs = _mm256_set1_pd(s);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d x = _mm256_loadu_pd(v + i), y = _mm256_loadu_pd(o + i);
    _mm256_storeu_pd(v + i,
                     _mm256_add_pd(x, _mm256_mul_pd(_mm256_mul_pd(y, vb), vs)));
  }
  for (; i < n; ++i) v[i] = v[i] + (o[i] * b) * s;
}

__attribute__((target("avx2"))) void scale_avx2(double* v, double a, size_t n) {
  const __m256d va = _mm256_set1_pd(a);
  size_t i = 0;
  for (; i + 4 <= n; i += 4)
    _mm256_storeu_pd(v + i, _mm256_mul_pd(_mm256_loadu_pd(v + i), va));
  for (; i < n; ++i) v[i] = v[i] * a;
}

// The shared loop is forced inline, so its body is compiled here under this function's target.
__attribute__((target("avx2"))) void products_avx2(const double* values,
                                                   double multiplier,
                                                   uint32_t dimension,
                                                   const ExampleView* x,
                                                   size_t count, double* out) {
  products_of_four(values, multiplier, dimension, x, count, out);
}

// --- AVX-512: eight doubles a register, masks for the tails.

#define BRISVEL_AVX512 __attribute__((target("avx512f,avx512vl")))

// The mask of the last n < 8 lanes' worth.
BRISVEL_AVX512 inline __mmask8 tail_mask(size_t n) {
  // For n = 3 this is 8 - 1 = 7, which selects lanes 0 to 2.
  return __mmask8((1u << n) - 1);
}

// Full blocks and the masked tail both go through this one formula, so they cannot drift apart.
BRISVEL_AVX512 inline __m512d scaled_add_lanes(__m512d x, __m512d y, __m512d a,
                                               __m512d b, __m512d s) {
  return _mm512_add_pd(_mm512_mul_pd(x, a),
                       _mm512_mul_pd(_mm512_mul_pd(y, b), s));
}

BRISVEL_AVX512 void scaled_add_avx512(double* v, const double* o, double a,
                                      double b, double s, size_t n) {
  const __m512d va = _mm512_set1_pd(a), vb = _mm512_set1_pd(b),
                vs = _mm512_set1_pd(s);
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm512_storeu_pd(
        v + i, scaled_add_lanes(_mm512_loadu_pd(v + i), _mm512_loadu_pd(o + i),
                                va, vb, vs));
  if (i < n) {
    // Between 1 and 7 elements remain. Lanes outside the mask load as zero without touching
    // memory, and the masked store leaves their memory alone, so nothing past n is read or
    // written.
    const __mmask8 k = tail_mask(n - i);
    _mm512_mask_storeu_pd(
        v + i, k,
        scaled_add_lanes(_mm512_maskz_loadu_pd(k, v + i),
                         _mm512_maskz_loadu_pd(k, o + i), va, vb, vs));
  }
}

BRISVEL_AVX512 inline __m512d add_scaled_lanes(__m512d x, __m512d y, __m512d b,
                                               __m512d s) {
  return _mm512_add_pd(x, _mm512_mul_pd(_mm512_mul_pd(y, b), s));
}

BRISVEL_AVX512 void add_scaled_avx512(double* v, const double* o, double b,
                                      double s, size_t n) {
  const __m512d vb = _mm512_set1_pd(b), vs = _mm512_set1_pd(s);
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm512_storeu_pd(v + i, add_scaled_lanes(_mm512_loadu_pd(v + i),
                                             _mm512_loadu_pd(o + i), vb, vs));
  if (i < n) {
    const __mmask8 k = tail_mask(n - i);
    _mm512_mask_storeu_pd(
        v + i, k,
        add_scaled_lanes(_mm512_maskz_loadu_pd(k, v + i),
                         _mm512_maskz_loadu_pd(k, o + i), vb, vs));
  }
}

BRISVEL_AVX512 void scale_avx512(double* v, double a, size_t n) {
  const __m512d va = _mm512_set1_pd(a);
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm512_storeu_pd(v + i, _mm512_mul_pd(_mm512_loadu_pd(v + i), va));
  if (i < n) {
    // The mask is needed on both the load and the store, as either one unmasked would reach past
    // the end of v.
    const __mmask8 k = tail_mask(n - i);
    _mm512_mask_storeu_pd(v + i, k,
                          _mm512_mul_pd(_mm512_maskz_loadu_pd(k, v + i), va));
  }
}

BRISVEL_AVX512 void products_avx512(const double* values, double multiplier,
                                    uint32_t dimension, const ExampleView* x,
                                    size_t count, double* out) {
  products_of_four(values, multiplier, dimension, x, count, out);
}

#endif  // BRISVEL_X86_UNITS

// These tables are built from constants alone, so they are ready before any dynamic initializer
// runs.
const CoordinateKernels kPortable = {VectorUnit::kPortable, scaled_add_portable,
                                     add_scaled_portable, scale_portable,
                                     products_portable};
#ifdef BRISVEL_X86_UNITS
const CoordinateKernels kAvx2 = {VectorUnit::kAvx2, scaled_add_avx2,
                                 add_scaled_avx2, scale_avx2, products_avx2};
const CoordinateKernels kAvx512 = {VectorUnit::kAvx512, scaled_add_avx512,
                                   add_scaled_avx512, scale_avx512,
                                   products_avx512};
#endif

// Relies on the list being ordered from narrowest to widest. The portable unit always passes the
// probe, so back() has an element, and the reference returned is to a static table, not into the
// local vector.
const CoordinateKernels& widest() {
  const std::vector<VectorUnit> units = units_of_this_processor();
  return coordinate_kernels(units.back());
}

}  // namespace

const char* vector_unit_name(VectorUnit unit) {
  switch (unit) {
    case VectorUnit::kAvx2:
      return "avx2";
    case VectorUnit::kAvx512:
      return "avx512";
    case VectorUnit::kPortable:
      break;
  }
  return "portable";
}

bool runs_on_this_processor(VectorUnit unit) {
  switch (unit) {
    case VectorUnit::kPortable:
      return true;
#ifdef BRISVEL_X86_UNITS
    case VectorUnit::kAvx2:
      return __builtin_cpu_supports("avx2");
    case VectorUnit::kAvx512:
      // Both features are required because the AVX-512 functions are compiled for both, and the
      // compiler may use instructions of either.
      return __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_supports("avx512vl");
#else
    default:
      break;
#endif
  }
  return false;
}

std::vector<VectorUnit> units_of_this_processor() {
  std::vector<VectorUnit> units;
  // The order matters to widest(), which takes the last entry. A processor with AVX2 but no
  // AVX-512 yields portable, then AVX2.
  for (const VectorUnit unit :
       {VectorUnit::kPortable, VectorUnit::kAvx2, VectorUnit::kAvx512})
    if (runs_on_this_processor(unit)) units.push_back(unit);
  return units;
}

// Does not probe the processor. In a build without the x86 units any request gets the portable
// table, whose unit field then differs from the one asked for.
const CoordinateKernels& coordinate_kernels(VectorUnit unit) {
#ifdef BRISVEL_X86_UNITS
  if (unit == VectorUnit::kAvx2) return kAvx2;
  if (unit == VectorUnit::kAvx512) return kAvx512;
#endif
  (void)unit;
  return kPortable;
}

// Chosen once: the processor does not change under a running program.
const CoordinateKernels& coordinate_kernels() {
  // The language runs this initializer once even if several threads arrive together; the others
  // wait for it.
  static const CoordinateKernels& chosen = widest();
  return chosen;
}

}  // namespace brisvel
