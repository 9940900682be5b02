// The buffer number parsers must accept exactly what the stream extraction of
// the same type accepts, give the same value bit for bit and stop at the same
// character; the index parser refuses a sign that the stream would wrap.
#include <gtest/gtest.h>
#include <locale.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "data/formats/text_number.h"
#include "support/test_util.h"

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

namespace {

// A locale whose decimal point is a comma for setlocale, or "" with why
// there is none: an installed one, else one compiled from the system's
// locale sources into the test's folder (LOCPATH).
std::string comma_locale(std::string& why) {
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
    if (locale_t l = newlocale(LC_NUMERIC_MASK, name, locale_t(0))) {
      freelocale(l);
      return name;
    }
  }
  const std::string folder = temp_dir() + "/locales";
  const ToolRun made =
      run_shell("command -v localedef >/dev/null && mkdir -p " +
                shell_quote(folder) + " && localedef -i de_DE -f UTF-8 " +
                shell_quote(folder + "/de_DE.UTF-8"));
  if (made.status != 0 && !file_exists(folder + "/de_DE.UTF-8")) {
    why =
        "no locale with a decimal comma is installed, and localedef cannot "
        "make one here: " +
        made.err;
    return "";
  }
  setenv("LOCPATH", folder.c_str(), 1);
  return "de_DE.UTF-8";
}

// The readers read numbers as the files mean them whatever locale the
// process has set: a program that sets one with a decimal comma (a German
// desktop's interpreter) still reads "1.5e-400", whose underflow the C
// library converts, as 0, not as 1.
TEST(TextNumberTest, NumbersReadTheSameInEveryLocale) {
  std::string why;
  const std::string name = comma_locale(why);
  if (name.empty()) GTEST_SKIP() << why;
  ASSERT_NE(setlocale(LC_ALL, name.c_str()), nullptr) << name;
  const bool comma = std::strcmp(localeconv()->decimal_point, ",") == 0;
  std::vector<std::pair<std::string, double>> read;
  for (const std::string text : {"1.5e-400", "-2.5e-330", "1.25", "3e-320"}) {
    const char* p = text.data();
    double value = -1;
    const bool ok = parse_double(p, text.data() + text.size(), value);
    read.emplace_back(ok && p == text.data() + text.size() ? text : "", value);
  }
  DataSet set;
  const bool parsed = parse_into("1 1:1.5e-400 2:2.5\n", set);
  setlocale(LC_ALL, "C");
  EXPECT_TRUE(comma) << name << " has no decimal comma";
  EXPECT_EQ(read[0], std::make_pair(std::string("1.5e-400"), 0.0));
  EXPECT_FALSE(std::signbit(read[0].second));
  EXPECT_EQ(read[1], std::make_pair(std::string("-2.5e-330"), -0.0));
  EXPECT_TRUE(std::signbit(read[1].second));
  EXPECT_EQ(read[2], std::make_pair(std::string("1.25"), 1.25));
  EXPECT_EQ(read[3].second, 3e-320);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(set.examples.size(), 1u);
  simple_sparse_vector expected;
  expected.pairs = {{1, 0.0}, {2, 2.5}};
  EXPECT_EQ(exact_pairs(set.examples[0]), exact_pairs(expected));
}

}  // namespace
