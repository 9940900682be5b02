// The buffer number parsers must accept exactly what the stream extraction of
// the same type accepts, give the same value bit for bit and stop at the same
// character; the index parser refuses a sign that the stream would wrap.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "data/text_number.h"

using namespace brisvel;

namespace {

using namespace detail;

template <class T>
struct Parsed {
  bool ok = false;
  T value{};
  size_t used = 0;
};

template <class T>
Parsed<T> by_stream(const std::string& text) {
  std::istringstream is(text);
  Parsed<T> r;
  r.ok = static_cast<bool>(is >> r.value);
  if (r.ok) r.used = is.eof() ? text.size() : static_cast<size_t>(is.tellg());
  return r;
}

template <class T, class Parser>
Parsed<T> by_parser(const std::string& text, Parser parse) {
  // The parser gets the number alone, with nothing after the buffer's end.
  const char* begin = text.data();
  const char* p = begin;
  Parsed<T> r;
  r.ok = parse(p, begin + text.size(), r.value);
  r.used = p - begin;
  return r;
}

uint64_t bits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

TEST(TextNumberTest, ParseIndexMatchesStreamExceptForASign) {
  const char* const same[] = {
      "0",   "3",   "+5",         "0005",       "12abc",
      "3.7", "3e2", "4294967295", "4294967296", "99999999999999999999",
      "",    "+",   "x",          "+-3",        ".5",
  };
  for (const char* text : same) {
    const Parsed<unsigned int> want = by_stream<unsigned int>(text);
    const Parsed<uint32_t> got = by_parser<uint32_t>(text, parse_index);
    EXPECT_EQ(got.ok, want.ok) << "text: \"" << text << "\"";
    if (!want.ok || !got.ok) continue;
    EXPECT_EQ(got.value, want.value) << "text: \"" << text << "\"";
    EXPECT_EQ(got.used, want.used) << "text: \"" << text << "\"";
  }
  // The stream takes these as 2^32 - 5 and 0.
  for (const char* text : {"-5", "-0", "-4294967295"}) {
    uint32_t value = 7;
    const char* p = text;
    EXPECT_FALSE(parse_index(p, text + std::strlen(text), value)) << text;
    EXPECT_EQ(p, text) << text;
  }
}

TEST(TextNumberTest, ParseDoubleMatchesStreamBitForBit) {
  const char* const texts[] = {
      "0",
      "-0",
      "+0",
      "1",
      "-2.5",
      "+2",
      ".5",
      "5.",
      "-.5",
      "1e-3",
      "1E+3",
      "2.5e-07",
      "0.1",
      "3.14159265358979323846",
      "1.7976931348623157e308",
      "1e308",
      "1e309",
      "-1e400",
      "1e400",
      "1e-400",
      "-1e-400",
      "4.9e-324",
      "2.2250738585072011e-308",
      "1e-310",
      "123456789012345678901234567890",
      "0.30000000000000004",
      "1e",
      "1e+",
      "1e-",
      "1.e5",
      "1.2.3",
      "1e5e3",
      "1e5.3",
      "-3e",
      "00.25",
      "0x10",
      "0x1p3",
      "nan",
      "NAN",
      "inf",
      "-inf",
      "infinity",
      "",
      ".",
      "-",
      "+",
      "+-5",
      "e5",
      ".e5",
      "abc",
      "5abc",
      "1,5",
      "1:2",
      "#1",
      "-0x10",
      "0.e1",
      "00",
      "1e+-5",
      "-e5",
      "1e0000000000000000000005",
      "1e-99999999999999999999",
      "0e99999",
      "1e99999999999999999999",
  };
  for (const char* text : texts) {
    const Parsed<double> want = by_stream<double>(text);
    const Parsed<double> got = by_parser<double>(text, parse_double);
    EXPECT_EQ(got.ok, want.ok) << "text: \"" << text << "\"";
    if (!want.ok || !got.ok) continue;
    EXPECT_EQ(bits(got.value), bits(want.value)) << "text: \"" << text << "\"";
    EXPECT_EQ(got.used, want.used) << "text: \"" << text << "\"";
  }
}

// In a data line the number is followed by more text; the parser must stop at
// the buffer's end even when the characters there could continue the number.
TEST(TextNumberTest, ParsersStopAtTheEndOfTheirRange) {
  const std::string text = "12345e5";
  const char* p = text.data();
  double d = 0;
  ASSERT_TRUE(parse_double(p, text.data() + 3, d));
  EXPECT_EQ(d, 123.0);
  EXPECT_EQ(p, text.data() + 3);

  p = text.data();
  uint32_t index = 0;
  ASSERT_TRUE(parse_index(p, text.data() + 2, index));
  EXPECT_EQ(index, 12u);
}

}  // namespace
