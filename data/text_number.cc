#include "data/text_number.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

// from_chars takes a "-" but refuses a "+", which the stream accepts.
static const char* skip_plus(const char* p, const char* end) {
  if (p < end && *p == '+' && p + 1 < end && is_digit(p[1])) return p + 1;
  return p;
}

bool parse_int(const char*& p, const char* end, int& out) {
  const std::from_chars_result r = std::from_chars(skip_plus(p, end), end, out);
  if (r.ec != std::errc()) return false;
  p = r.ptr;
  return true;
}

bool parse_index(const char*& p, const char* end, uint32_t& out) {
  const char* q = skip_plus(p, end);
  if (q == end || !is_digit(*q)) return false;
  const std::from_chars_result r = std::from_chars(q, end, out);
  if (r.ec != std::errc()) return false;
  p = r.ptr;
  return true;
}
// The extent that the stream's extraction gathers before converting: a sign,
// digits with at most one point, then an exponent mark (after a digit) with
// an optional sign and digits.
static const char* double_extent(const char* p, const char* end) {
  if (p < end && (*p == '+' || *p == '-')) ++p;
  bool mantissa = false, point = false, exponent = false;
  while (p < end) {
    const char c = *p;
    if (is_digit(c)) {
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

// from_chars reports underflow as out of range; strtod gives the value that
// the stream would, and overflow stays a failure as in the stream.
static bool convert_out_of_range(const char* first, const char* last,
                                 double& out) {
  const std::string text(first, last);
  const double v = strtod(text.c_str(), nullptr);
  if (std::isinf(v)) return false;
  out = v;
  return true;
}

bool parse_double(const char*& p, const char* end, double& out) {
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
