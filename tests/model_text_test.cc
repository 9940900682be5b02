// Model text is formatted without the stream, and must be the stream's
// characters: the general notation with 6 significant digits and the
// stream's spellings of NaN and the infinities, for every double.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "data/WeightVector.h"
#include "data/brisvel_error.h"
#include "data/formats/model_file.h"
#include "data/formats/model_text.h"
#include "data/formats/text_number.h"

using namespace brisvel;

namespace {

// Copies the bit pattern unchanged, so a test can build values that arithmetic or literals do not
// give, such as a NaN with a chosen sign and payload.
double from_bits(uint64_t u) {
  double d;
  std::memcpy(&d, &u, sizeof d);
  return d;
}

// A new stream for each value keeps the default flags and precision of 6, so no earlier formatting
// can leak into the expected text.
std::string by_stream(double value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

// write_general's result is used as the length of the text, so the buffer needs no terminating
// null.
std::string by_formatter(double value) {
  char text[kNumberTextBytes];
  return std::string(text, write_general(text, value));
}

// Values whose text is decided at a rounding boundary or by a special
// spelling, and the shapes that models hold.
std::vector<double> chosen_values() {
  // At six digits 999999.4 stays 999999, while 999999.5 carries into a seventh digit and turns to
  // 1e+06.
  std::vector<double> v = {0.0,
                           -0.0,
                           1,
                           -1,
                           0.5,
                           1e-5,
                           -1e-5,
                           1e-4,
                           0.0001,
                           0.00009999995,
                           123.4567,
                           -123.4567,
                           999999,
                           999999.4,
                           999999.5,
                           1e6,
                           9.999995,
                           9.9999949,
                           0.333333333333,
                           2.5e-7,
                           1234567,
                           100000,
                           4294967295.0,
                           std::numeric_limits<double>::max(),
                           -std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::min(),
                           std::numeric_limits<double>::denorm_min(),
                           -std::numeric_limits<double>::denorm_min(),
                           1e-310,
                           -2.2250738585072e-309,
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::quiet_NaN(),
                           from_bits(0x7ff0000000000001ULL),
                           from_bits(0xfff8000000000123ULL)};
  // The range overruns the doubles at both ends: pow gives 0 at -330 and infinity at 310, with the
  // subnormal powers on the way.
  for (int e = -330; e <= 310; ++e) {
    const double p = std::pow(10.0, e);
    // The neighbours one step either side of a power test the choice of exponent; the two factors
    // put a 5 in the seventh digit, where rounding decides the sixth.
    v.insert(v.end(), {p, -p, std::nextafter(p, 0.0), std::nextafter(p, 2 * p),
                       p * 9.999995, p * 1.000005});
  }
  for (long long i = -2000; i <= 2000; ++i) v.push_back(static_cast<double>(i));
  return v;
}

TEST(ModelTextTest, NumbersAreTheStreamsCharacters) {
  for (const double value : chosen_values())
    ASSERT_EQ(by_formatter(value), by_stream(value)) << "bits of " << value;
  // The fixed seed makes a failure repeat on the next run.
  std::mt19937_64 bits(24);
  std::uniform_real_distribution<double> weights(-3.0, 3.0);
  for (int i = 0; i < 300000; ++i) {
    // Uniform bits spread over all exponents, and about one in 2048 is an infinity or a NaN.
    const double any = from_bits(bits());
    ASSERT_EQ(by_formatter(any), by_stream(any));
    // The exponent runs from -8 to 4, which covers both sides of the switch to scientific notation
    // below 1e-4.
    const double weight = weights(bits) * std::pow(10.0, i % 13 - 8);
    ASSERT_EQ(by_formatter(weight), by_stream(weight));
  }
}

TEST(ModelTextTest, ModelFilesAreTheStreamsText) {
  // A vector with every kind of stored value, written both ways.
  const std::vector<double> values = chosen_values();
  // The values start at index 2 and end one short of the last, so the loop below leaves entries
  // unset at both ends.
  WeightVector w(static_cast<uint32_t>(values.size() + 3));
  for (size_t i = 0; i < values.size(); ++i) w.values[i + 2] = values[i];
  // With 1e-300 a stored 1e-30 gives a product of 0, yet its entry is still written: the stored
  // value, not the product, decides what is skipped.
  for (const double multiplier : {1.0, -0.37, 1e-300}) {
    w.multiplier = multiplier;
    std::ostringstream fast;
    w.print(fast);
    std::ostringstream stream;
    for (uint32_t i = 0; i < w.dimension; ++i)
      if (w.values[i] != 0)
        stream << i << ":" << w.multiplier * w.values[i] << " ";
    stream << "\n";
    ASSERT_EQ(fast.str(), stream.str());

    // A model's file holds what its readers read back: no infinity or NaN.
    std::ostringstream model_text;
    // The same stream takes the finite model below and must then hold that text alone, so the
    // refusal has to come before anything is written.
    EXPECT_THROW(print_model(model_text, Model(w)), BrisvelError);
    WeightVector finite(w.dimension);
    finite.multiplier = w.multiplier;
    std::ostringstream finite_stream;
    for (uint32_t i = 0; i < w.dimension; ++i) {
      // Finiteness is judged on the product, since that is the number written.
      const double value = w.multiplier * w.values[i];
      if (w.values[i] != 0 && std::isfinite(value)) {
        finite.values[i] = w.values[i];
        finite_stream << i << ":" << value << " ";
      }
    }
    finite_stream << "\n";
    print_model(model_text, Model(finite));
    EXPECT_EQ(model_text.str(), finite_stream.str());
  }
}

TEST(ModelTextTest, AStreamOfItsOwnFormatsItsOwnNumbers) {
  std::ostringstream wide;
  wide.precision(12);
  std::ostringstream shown;
  shown << std::showpos;
  // Each stream departs from the defaults in one way, precision or sign, and the writer must
  // follow it.
  for (std::ostringstream* os : {&wide, &shown}) {
    EXPECT_FALSE(writes_default_numbers(*os));
    ModelTextWriter writer(*os);
    writer.entry(3, 1.0 / 3);
    writer.entry(7, -2.5e-7);
    writer.finish();
  }
  EXPECT_EQ(wide.str(), "3:0.333333333333 7:-2.5e-07 \n");
  EXPECT_EQ(shown.str(), "3:+0.333333 7:-2.5e-07 \n");
  EXPECT_TRUE(writes_default_numbers(std::ostringstream()));
}

}  // namespace
