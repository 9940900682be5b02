// Every vector unit this processor runs gives the portable code's bits, for
// every kernel: on random values and on the values that decide bits (NaN,
// infinities, signed zeros, subnormals), at every length and alignment of
// a tail, and for products with pairs beyond the dimension, repeated
// indices and examples of every size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "data/WeightVector.h"
#include "data/system/vector_units.h"

using namespace brisvel;

namespace {

uint64_t bits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

// Random doubles, one in eight of them a value that decides bits.
class Values {
 public:
  explicit Values(unsigned seed) : rng(seed) {}
  double next() {
    static const double special[] = {0.0,
                                     -0.0,
                                     1.0,
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(),
                                     std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::denorm_min(),
                                     -1e-310,
                                     std::numeric_limits<double>::max(),
                                     1e-300};
    if (rng() % 8 == 0) return special[rng() % 10];
    return std::uniform_real_distribution<double>(-2, 2)(rng) *
           std::pow(2.0, int(rng() % 40) - 20);
  }
  std::vector<double> many(size_t n) {
    std::vector<double> v(n);
    for (double& x : v) x = next();
    return v;
  }
  std::mt19937_64 rng;
};

// The same bits, or both NaN: which of two NaN operands a product or sum
// passes on is the compiler's choice of operand order (it takes them as
// commutative), in the portable code as in the others.
void expect_same_bits(const std::vector<double>& got,
                      const std::vector<double>& want, const char* what,
                      VectorUnit unit) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(got[i]) && std::isnan(want[i])) continue;
    ASSERT_EQ(bits(got[i]), bits(want[i]))
        << what << " on " << vector_unit_name(unit) << " at " << i << ": "
        << got[i] << " vs " << want[i];
  }
}

TEST(VectorUnitsTest, TheProcessorsUnitsIncludeThePortableOne) {
  const std::vector<VectorUnit> units = units_of_this_processor();
  ASSERT_FALSE(units.empty());
  EXPECT_EQ(units.front(), VectorUnit::kPortable);
  EXPECT_EQ(coordinate_kernels().unit, units.back());
  for (VectorUnit unit : units)
    std::printf("vector unit: %s\n", vector_unit_name(unit));
}

TEST(VectorUnitsTest, CoordinateLoopsGiveThePortableBits) {
  const CoordinateKernels& portable = coordinate_kernels(VectorUnit::kPortable);
  Values values(7);
  for (VectorUnit unit : units_of_this_processor()) {
    const CoordinateKernels& k = coordinate_kernels(unit);
    for (size_t n : {0, 1, 3, 7, 8, 9, 15, 16, 17, 31, 100, 47003}) {
      for (size_t offset : {0, 1, 3}) {
        const std::vector<double> v = values.many(n + offset);
        const std::vector<double> o = values.many(n + offset);
        for (int round = 0; round < 3; ++round) {
          const double a = values.next(), b = values.next(), s = values.next();
          std::vector<double> want = v, got = v;
          portable.scaled_add(want.data() + offset, o.data() + offset, a, b, s,
                              n);
          k.scaled_add(got.data() + offset, o.data() + offset, a, b, s, n);
          expect_same_bits(got, want, "scaled_add", unit);
          want = v;
          got = v;
          portable.add_scaled(want.data() + offset, o.data() + offset, b, s, n);
          k.add_scaled(got.data() + offset, o.data() + offset, b, s, n);
          expect_same_bits(got, want, "add_scaled", unit);
          want = v;
          got = v;
          portable.scale(want.data() + offset, a, n);
          k.scale(got.data() + offset, a, n);
          expect_same_bits(got, want, "scale", unit);
        }
      }
    }
  }
}

TEST(VectorUnitsTest, ProductsAreThoseOfTheDotProduct) {
  Values values(11);
  std::mt19937 rng(3);
  const uint32_t dimension = 5000;
  // Examples of every size up to 150, indices mostly below the dimension,
  // some beyond it and some repeated.
  std::vector<IndexValuePair> pairs;
  std::vector<size_t> sizes;
  for (int e = 0; e < 700; ++e) {
    const size_t size = e < 160 ? size_t(e) : rng() % 150;
    sizes.push_back(size);
    for (size_t p = 0; p < size; ++p) {
      uint32_t index = rng() % dimension;
      if (rng() % 20 == 0) index = dimension + rng() % 3;
      if (rng() % 30 == 0) index = 4294967294u;
      if (p > 0 && rng() % 15 == 0) index = pairs.back().index;
      pairs.push_back(IndexValuePair{index, values.next()});
    }
  }
  std::vector<ExampleView> examples;
  size_t first = 0;
  for (size_t size : sizes) {
    examples.emplace_back(pairs.data() + first, size);
    first += size;
  }
  WeightVector w(dimension);
  for (uint32_t i = 0; i < dimension; ++i) w.values[i] = values.next();
  for (const double multiplier :
       {1.0, -0.5, 3e-300, -0.0, std::numeric_limits<double>::infinity()}) {
    w.multiplier = multiplier;
    std::vector<double> want(examples.size());
    for (size_t i = 0; i < examples.size(); ++i) want[i] = dot(w, examples[i]);
    for (VectorUnit unit : units_of_this_processor()) {
      // Every count, so that every tail of a group of lanes is met.
      for (size_t count :
           {size_t(0), size_t(1), size_t(5), size_t(13), examples.size()}) {
        std::vector<double> got(count);
        coordinate_kernels(unit).products(w.values, w.multiplier, w.dimension,
                                          examples.data(), count, got.data());
        expect_same_bits(
            got, std::vector<double>(want.begin(), want.begin() + count),
            "products", unit);
      }
    }
  }
}

}  // namespace
