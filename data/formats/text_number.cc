#include "data/formats/text_number.h"

#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <locale>
#include <ostream>
#include <string>

namespace brisvel {

bool whole_token(const std::string& text, long long& out) {
  const size_t digits = !text.empty() && (text[0] == '-' || text[0] == '+');
  if (digits >= text.size() || !detail::is_decimal_digit(text[digits]))
    return false;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  out = value;
  return true;
}

bool whole_token(const std::string& text, long long low, long long high,
                 long long& out) {
  long long value = 0;
  if (!whole_token(text, value) || value < low || value > high) return false;
  out = value;
  return true;
}

bool finite_token(const std::string& text, double& out) {
  const char* p = text.data();
  const char* end = p + text.size();
  double value = 0;
  if (!detail::parse_double(p, end, value) || p != end || !std::isfinite(value))
    return false;
  out = value;
  return true;
}

// to_chars in the general format with a precision converts as printf's
// "%.6g" does, which is what the stream's default formatting calls.
char* write_general(char* out, double value) {
  return std::to_chars(out, out + kNumberTextBytes, value,
                       std::chars_format::general, 6)
      .ptr;
}

bool writes_default_numbers(const std::ostream& os) {
  const std::ios_base::fmtflags defaults =
      std::ios_base::dec | std::ios_base::skipws;
  return os.flags() == defaults && os.precision() == 6 && os.width() == 0 &&
         os.getloc() == std::locale::classic();
}

namespace detail {

const uint64_t kSmallPowersOfTen[9] = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

const char* take_digits_by_bytes(const char* q, const char* end,
                                 uint64_t& mantissa) {
  for (; q < end && is_decimal_digit(*q); ++q)
    mantissa = mantissa * 10 + static_cast<uint64_t>(*q - '0');
  return q;
}

// Exponents beyond any double's range only need to stay beyond it, so the
// digits stop counting at a bound that cannot overflow.
const char* take_exponent(const char* q, const char* end, long& scale) {
  ++q;
  const bool negative = q < end && *q == '-';
  if (q < end && (*q == '+' || *q == '-')) ++q;
  if (q == end || !is_decimal_digit(*q)) return nullptr;
  long exponent = 0;
  for (; q < end && is_decimal_digit(*q); ++q)
    if (exponent < 100000) exponent = exponent * 10 + (*q - '0');
  scale += negative ? -exponent : exponent;
  return q;
}

// The extent that the stream's extraction gathers before converting: a sign,
// digits with at most one point, then an exponent mark (after a digit) with
// an optional sign and digits.
static const char* double_extent(const char* p, const char* end) {
  if (p < end && (*p == '+' || *p == '-')) ++p;
  bool mantissa = false, point = false, exponent = false;
  while (p < end) {
    const char c = *p;
    if (is_decimal_digit(c)) {
      mantissa = true;
    } else if (c == '.' && !point && !exponent) {
      point = true;
    } else if ((c == 'e' || c == 'E') && mantissa && !exponent) {
      exponent = true;
      if (p + 1 < end && (p[1] == '+' || p[1] == '-')) ++p;
    } else {
      break;
    }
    ++p;
  }
  return p;
}

// The C locale, whatever locale the process has set: a program that sets
// one with a decimal comma (the Python interpreter of a German desktop, say)
// must read "1.5e-400" as the files mean it. Made once; never changed.
static locale_t c_numbers() {
  static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
  return c;
}

// from_chars reports underflow as out of range; strtod gives the value that
// the stream would, and overflow stays a failure as in the stream.
static bool convert_out_of_range(const char* first, const char* last,
                                 double& out) {
  const std::string text(first, last);
  const double v = strtod_l(text.c_str(), nullptr, c_numbers());
  if (std::isinf(v)) return false;
  out = v;
  return true;
}

const double kExactPowersOfTen[23] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

bool parse_double_in_full(const char*& p, const char* end, double& out) {
  const char* last = double_extent(p, end);
  const char* first = p < last && *p == '+' ? p + 1 : p;
  double v = 0;
  const std::from_chars_result r = std::from_chars(first, last, v);
  if (r.ptr != last) return false;
  if (r.ec == std::errc::result_out_of_range) {
    if (!convert_out_of_range(first, last, v)) return false;
  } else if (r.ec != std::errc()) {
    return false;
  }
  out = v;
  p = last;
  return true;
}

}  // namespace detail
}  // namespace brisvel
