// The one-pass readers of indices and decimals must give exactly what the
// general conversions give, bit for bit and position for position, on every
// text, and the general conversions what the stream extraction gives on the
// numbers that writers produce.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "data/formats/text_number.h"

using namespace brisvel;

namespace {

using namespace detail;

struct DoubleResult {
  bool ok;
  long consumed;
  uint64_t bits;
};

uint64_t bits_of(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

template <class Parse>
DoubleResult run_double(const std::string& text, Parse parse) {
  const char* p = text.data();
  double v = 0;
  const bool ok = parse(p, text.data() + text.size(), v);
  return {ok, ok ? static_cast<long>(p - text.data()) : -1,
          ok ? bits_of(v) : 0};
}

void expect_same_as_general(const std::string& text) {
  const DoubleResult fast = run_double(text, parse_double);
  const DoubleResult general = run_double(text, parse_double_in_full);
  EXPECT_EQ(fast.ok, general.ok) << '"' << text << '"';
  EXPECT_EQ(fast.consumed, general.consumed) << '"' << text << '"';
  EXPECT_EQ(fast.bits, general.bits) << '"' << text << '"';
}

// Each text alone (the short paths that go a byte at a time) and followed by
// more of a data line (the paths that read eight bytes ahead).
const char* const kContexts[] = {"", " 12:0.5 7:0.25", "e5 1:0.5 2:0.25",
                                 ".5 17:0.125 9:1", "0123456789012345"};

TEST(TextNumberFastPath, DecimalsMatchTheGeneralConversion) {
  const char* const texts[] = {
      // the common shape and its edges: one to eight fraction digits
      "0.1", "0.5", "0.0642034", "0.395345", "0.1234567", "0.12345678",
      "0.123456789", "1.5", "9.9999999", "-0.25", "+0.25", "-0.0", "0.0000",
      "0.", "1.", ".5", "-.5", "0.5.3",
      // integers and leading zeros
      "0", "-0", "+0", "7", "17", "12345678", "123456789", "000000000012.5",
      "00000000000000000000000000001",
      // exponents, within and beyond the short path's scale of 22
      "1e5", "1E5", "1.5e-3", "2.5e-07", "1.23457e+06", "1e22", "1e23", "1e-22",
      "1e-23", "123456789e-22", "9.999999999999999e22", "0e999999",
      "-0e-99999999", "1e0000000000000000000000001", "1e-99999999999999",
      "1.5e+2x", "1e5e6", "1e5.3",
      // digit counts around 19 and mantissas around 2^53
      "9007199254740991", "9007199254740992", "9007199254740993",
      "9007199254740992.0", "1234567890123456789", "12345678901234567890",
      "0.12345678901234567890123", "4503599627370497.5", "0.30000000000000004",
      "0.000000000000000000000000001234",
      // range limits and subnormals, left to the general conversion
      "4.9e-324", "2.4703282292062327e-324", "2.2250738585072014e-308",
      "1.7976931348623157e308", "1.7976931348623159e308", "1e400", "1e-400",
      // not numbers, or numbers that stop early
      "", "-", "+", ".", "e5", "1e", "1e+", "1e-", "--1", "+-1", "nan", "inf",
      "0x1p3", "12abc", ":5", " 5"};
  for (const char* text : texts)
    for (const char* context : kContexts)
      expect_same_as_general(std::string(text) + context);
}

TEST(TextNumberFastPath, DecimalsHaveTheExpectedValues) {
  struct Case {
    const char* text;
    double value;
    long consumed;
  };
  const Case cases[] = {{"0.1 ", 0.1, 3},
                        {"0.0642034:", 0.0642034, 9},
                        {"-1.5#", -1.5, 4},
                        {"1e-5 1:2 3:4 5:6", 1e-5, 4},
                        {"123456", 123456.0, 6},
                        {"1234567", 1234567.0, 7},
                        {"9007199254740993", 9007199254740992.0, 16},
                        {"0.30000000000000004 1:2 3:4", 0.1 + 0.2, 19}};
  for (const Case& c : cases) {
    const DoubleResult r = run_double(c.text, parse_double);
    EXPECT_TRUE(r.ok) << c.text;
    EXPECT_EQ(r.consumed, c.consumed) << c.text;
    EXPECT_EQ(r.bits, bits_of(c.value)) << c.text;
  }
  const DoubleResult negative_zero =
      run_double("-0.000 1:2 3:4 5:6", parse_double);
  EXPECT_TRUE(negative_zero.ok);
  EXPECT_EQ(negative_zero.bits, bits_of(-0.0));
}

// What writers produce: printf's general, fixed and exponent forms of random
// doubles at every precision, and the 6-digit form of the model files. The
// fast paths must agree with the general conversion, and the result with the
// stream's extraction.
TEST(TextNumberFastPath, WrittenDoublesMatchTheStreamAndTheGeneralConversion) {
  std::mt19937_64 random(20261220);
  const char* const formats[] = {"%.*g", "%.*e", "%.*f"};
  char text[512];
  for (int i = 0; i < 60000; ++i) {
    double x;
    switch (i % 3) {
      case 0:  // any finite bit pattern
        do {
          const uint64_t b = random();
          std::memcpy(&x, &b, sizeof x);
        } while (!std::isfinite(x));
        break;
      case 1:  // a feature value of a normalised row
        x = std::ldexp(static_cast<double>(random() >> 11), -53);
        break;
      default:  // a weight of any moderate magnitude
        x = (std::ldexp(static_cast<double>(random() >> 11), -53) - 0.5) *
            std::pow(10.0, static_cast<int>(random() % 40) - 20);
    }
    const int precision = static_cast<int>(random() % 18);
    std::snprintf(text, sizeof text, formats[i % 3 == 0 ? 0 : random() % 3],
                  precision, x);
    const std::string number = text;
    for (const char* context : kContexts)
      expect_same_as_general(number + context);

    std::istringstream stream(number);
    double from_stream = 0;
    stream >> from_stream;
    const DoubleResult parsed = run_double(number, parse_double);
    ASSERT_EQ(parsed.ok, !stream.fail()) << number;
    if (parsed.ok) {
      ASSERT_EQ(parsed.bits, bits_of(from_stream)) << number;
    }
  }
}

// An index as the C library reads it: strtoul on text that starts with a
// digit or "+" and a digit (so no blank, no "-"), kept when it fits 32 bits.
bool parse_index_by_bytes(const char*& p, const char* end, uint32_t& out) {
  const std::string text(p, end);
  const size_t digit = text.size() > 1 && text[0] == '+' ? 1 : 0;
  if (digit >= text.size() || !is_decimal_digit(text[digit])) return false;
  errno = 0;
  char* stop = nullptr;
  const unsigned long value = strtoul(text.c_str(), &stop, 10);
  if (errno == ERANGE || value > UINT32_MAX) return false;
  out = static_cast<uint32_t>(value);
  p += stop - text.c_str();
  return true;
}

TEST(TextNumberFastPath, IndicesMatchTheByteReader) {
  std::vector<std::string> texts = {
      "0",          "7",          "+7",          "-7",          "+",
      "",           "x1",         "1234567",     "12345678",    "123456789",
      "4294967295", "4294967296", "99999999999", "00000000012", "0000000",
      "12:0.5",     "3 0.5",      "5#"};
  std::mt19937_64 random(5);
  for (int i = 0; i < 20000; ++i)
    texts.push_back(std::to_string(random() >> (random() % 64)));
  for (const std::string& text : texts) {
    for (const char* context : kContexts) {
      const std::string line = text + context;
      const char* fast_p = line.data();
      const char* byte_p = line.data();
      uint32_t fast = 0, by_bytes = 0;
      const bool fast_ok = parse_index(fast_p, line.data() + line.size(), fast);
      const bool bytes_ok =
          parse_index_by_bytes(byte_p, line.data() + line.size(), by_bytes);
      ASSERT_EQ(fast_ok, bytes_ok) << '"' << line << '"';
      if (!fast_ok) continue;
      EXPECT_EQ(fast, by_bytes) << '"' << line << '"';
      EXPECT_EQ(fast_p, byte_p) << '"' << line << '"';
    }
  }
}

TEST(TextNumberFastPath, IndicesHaveTheExpectedValues) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t value;
  };
  const Case cases[] = {{"0:1", true, 0},
                        {"+17:1 2:3 4:5", true, 17},
                        {"1234567:1 2:3", true, 1234567},
                        {"12345678:1 2:3", true, 12345678},
                        {"4294967295:1 2:3", true, 4294967295u},
                        {"4294967296:1 2:3", false, 0},
                        {"-3:1 2:3 4:5", false, 0},
                        {"+:1 2:3 4:5", false, 0}};
  for (const Case& c : cases) {
    const char* p = c.text;
    uint32_t value = 0;
    const bool ok = parse_index(p, c.text + std::strlen(c.text), value);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

}  // namespace
