// The number syntax of the project's text files: read straight from a buffer,
// and written for programs.
// Each function accepts exactly what the standard stream extraction of the
// same type accepts (an optional sign, decimal digits; for doubles a decimal
// point and an exponent), so "nan", "inf" and hexadecimal text are not
// numbers. None of them skips white space: the callers skip their own
// separators first. On success p moves past the number; on failure p stays
// and the caller stops reading at that point.
//
// The common decimal forms are read inline, their digits eight bytes at a
// time: the data reader calls these functions twice per pair, tens of
// millions of times for a large file.
//
// The readers are internal to the readers of the data, model and parameter
// files (namespace detail).
#ifndef BRISVEL_DATA_FORMATS_TEXT_NUMBER_H
#define BRISVEL_DATA_FORMATS_TEXT_NUMBER_H

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace brisvel {

// The shortest text that reads back to the same double, so that nothing is
// lost between a table and its reader.
inline std::string exact_text(double value) {
  char text[32];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
  return std::string(text, r.ptr);
}

// A whole token of text as a number, for the project's small text inputs
// (options, model headers): a whole number with an optional sign, or a
// finite number in any decimal notation; false (out untouched) for
// anything else, text after the number included.
bool whole_token(const std::string& text, long long& out);
bool finite_token(const std::string& text, double& out);
// A whole token in [low, high].
bool whole_token(const std::string& text, long long low, long long high,
                 long long& out);
// Room for any text of write_general or write_decimal.
constexpr size_t kNumberTextBytes = 32;

// The characters that a stream in its default state writes for value: the
// general notation with 6 significant digits ("%g": 0.5, 2.5e-07,
// 1.23457e+06), and "nan", "-nan", "inf", "-inf". Writes at out, which
// must hold kNumberTextBytes, and returns the end.
char* write_general(char* out, double value);

// An unsigned integer in decimal, as the stream writes it.
inline char* write_decimal(char* out, uint64_t value) {
  return std::to_chars(out, out + kNumberTextBytes, value).ptr;
}

// Whether os writes numbers as a stream in its default state does (no
// precision, field, flag or locale of its own), so that write_general gives
// its characters.
bool writes_default_numbers(const std::ostream& os);

namespace detail {

// The white space of stream extraction: blank, \t, \n, \v, \f, \r.
inline bool is_stream_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The position after the white space at p (model text, parameter lines).
inline const char* skip_stream_space(const char* p, const char* end) {
  while (p < end && is_stream_space(*p)) ++p;
  return p;
}

inline bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

// The eight bytes at p, the first one lowest, whatever the machine's byte
// order (compilers turn this into one load).
inline uint64_t load_eight_bytes(const char* p) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
  return uint64_t(b[0]) | uint64_t(b[1]) << 8 | uint64_t(b[2]) << 16 |
         uint64_t(b[3]) << 24 | uint64_t(b[4]) << 32 | uint64_t(b[5]) << 40 |
         uint64_t(b[6]) << 48 | uint64_t(b[7]) << 56;
}

// Eight bytes xor-ed with '0' in every byte, so that a digit byte holds its
// value.
const uint64_t kDigitBytesXor = 0x3030303030303030ULL;

// How many of the eight bytes of x, from the lowest, are digits. A byte is
// one exactly when it is below 10, which is tested without carries between
// bytes.
inline int leading_digit_count(uint64_t x) {
  const uint64_t high_bits = 0x8080808080808080ULL;
  const uint64_t low7 = 0x7f7f7f7f7f7f7f7fULL;
  const uint64_t not_digit =
      (((x & low7) + 0x7676767676767676ULL) | x) & high_bits;
  // All bits below the lowest non-digit mark (all bits when there is none);
  // their byte high bits, one per leading digit, are summed in the top byte.
  const uint64_t below = (not_digit & (~not_digit + 1)) - 1;
  return static_cast<int>(
      (((below & high_bits) >> 7) * 0x0101010101010101ULL) >> 56);
}

// The value of eight digit values, the lowest byte the most significant:
// pairs, then quadruples, then the whole, each step one multiplication.
inline uint64_t eight_digit_value(uint64_t x) {
  x = (x * 10) + (x >> 8);
  x = (((x & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
       (((x >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
      32;
  return x & 0xFFFFFFFFULL;
}

// The value of the first k (0 to 8) digit values of x; the other bytes are
// shifted out, in two steps so that no shift reaches 64 bits.
inline uint64_t leading_digit_value(uint64_t x, int k) {
  const int half_shift = 32 - 4 * k;
  return eight_digit_value((x << half_shift) << half_shift);
}

// 10^k for k = 0 ... 8.
extern const uint64_t kSmallPowersOfTen[9];

// The digits at q appended to mantissa one byte at a time, for the last
// bytes of a buffer.
const char* take_digits_by_bytes(const char* q, const char* end,
                                 uint64_t& mantissa);

// An unsigned 32-bit index with an optional "+". A "-" sign or a value beyond
// 32 bits fails: the stream would wrap a negative index around 2^32.
inline bool parse_index(const char*& p, const char* end, uint32_t& out) {
  const char* q = p;
  if (q < end && *q == '+') ++q;
  if (q == end || !is_decimal_digit(*q)) return false;
  uint64_t value = 0;
  for (; q < end && is_decimal_digit(*q); ++q) {
    value = value * 10 + static_cast<uint64_t>(*q - '0');
    if (value > UINT32_MAX) return false;
  }
  out = static_cast<uint32_t>(value);
  p = q;
  return true;
}

// Appends the digits at q to mantissa, which wraps when they are too many
// (the caller counts them), and returns the position after them.
inline const char* take_digits(const char* q, const char* end,
                               uint64_t& mantissa) {
  while (end - q >= 8) {
    const uint64_t x = load_eight_bytes(q) ^ kDigitBytesXor;
    const int k = leading_digit_count(x);
    mantissa = mantissa * kSmallPowersOfTen[k] + leading_digit_value(x, k);
    q += k;
    if (k < 8) return q;
  }
  return take_digits_by_bytes(q, end, mantissa);
}

// The exponent after the "e" or "E" at q, added to scale; returns the
// position after it, or nullptr when no digit follows the mark and sign.
const char* take_exponent(const char* q, const char* end, long& scale);

// Any decimal double: the general conversion, exactly rounded. Overflow
// fails; underflow gives the nearest representable value, as the stream does.
bool parse_double_in_full(const char*& p, const char* end, double& out);

// Powers of ten that a double holds exactly (5^22 < 2^53).
extern const double kExactPowersOfTen[23];

// Plain decimal text such as "-0.0642034", "17" or "1.5e-3", in one pass.
// When the significant digits form an integer m of at most 2^53 and the
// decimal scale s lies within 22, m and 10^|s| are exact doubles, so one
// correctly rounded multiplication or division gives the correctly rounded
// value of the text: the same bits as the general conversion. Anything else
// (more digits, a larger scale, text that is not a complete number) returns
// false with p unchanged, and the general conversion decides.
inline bool parse_short_decimal(const char*& p, const char* end, double& out) {
  const char* q = p;
  const bool negative = q < end && *q == '-';
  if (q < end && (*q == '+' || *q == '-')) ++q;
  const char* const digits = q;
  while (q < end && *q == '0') ++q;  // leading zeros are not significant
  uint64_t mantissa = 0;
  const char* const integer = q;
  // Values below 1 ("0.25") have no significant integer digit to take.
  if (q < end && is_decimal_digit(*q)) q = take_digits(q, end, mantissa);
  long significant = q - integer;
  bool any_digit = q > digits;
  long scale = 0;
  if (q < end && *q == '.') {
    // Zeros after the point count as significant here: text with so many
    // of them that this matters goes to the general conversion.
    const char* const fraction = ++q;
    q = take_digits(q, end, mantissa);
    significant += q - fraction;
    scale = fraction - q;
    any_digit = any_digit || q > fraction;
  }
  if (!any_digit || significant > 19) return false;
  if (q < end && (*q == 'e' || *q == 'E')) {
    q = take_exponent(q, end, scale);
    if (q == nullptr) return false;
  }
  double value = 0;
  if (mantissa != 0) {
    if (mantissa > (uint64_t(1) << 53) || scale < -22 || scale > 22)
      return false;
    const double m = static_cast<double>(mantissa);
    value = scale >= 0 ? m * kExactPowersOfTen[scale]
                       : m / kExactPowersOfTen[-scale];
  }
  out = negative ? -value : value;
  p = q;
  return true;
}

// The shape that most values of large files take, one digit, a point and one
// to seven digits ("0.0642034", "-1.5"), when eight bytes can be read after
// the point: one load for the fraction and no loop. The digits form m below
// 10^8 and the scale is minus the fraction's length, so this is the
// computation of parse_short_decimal, m / 10^k, without its general steps.
// Anything else returns false with p unchanged.
__attribute__((always_inline)) inline bool parse_common_decimal(const char*& p,
                                                                const char* end,
                                                                double& out) {
  if (end - p < 11) return false;
  const char* q = p;
  const bool negative = *q == '-';
  if (*q == '-' || *q == '+') ++q;
  if (!is_decimal_digit(q[0]) || q[1] != '.') return false;
  const uint64_t x = load_eight_bytes(q + 2) ^ kDigitBytesXor;
  const int k = leading_digit_count(x);
  if (k == 0 || k == 8 || q[2 + k] == 'e' || q[2 + k] == 'E') return false;
  const uint64_t mantissa =
      static_cast<uint64_t>(q[0] - '0') * kSmallPowersOfTen[k] +
      leading_digit_value(x, k);
  const double value = static_cast<double>(mantissa) / kExactPowersOfTen[k];
  out = negative ? -value : value;
  p = q + 2 + k;
  return true;
}

// A decimal double, exactly rounded, as the stream extraction reads it.
inline bool parse_double(const char*& p, const char* end, double& out) {
  return parse_common_decimal(p, end, out) ||
         parse_short_decimal(p, end, out) || parse_double_in_full(p, end, out);
}

}  // namespace detail
}  // namespace brisvel

#endif
