#include "data/formats/data_parser.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "data/brisvel_error.h"
#include "data/formats/text_number.h"

namespace brisvel {

using detail::is_decimal_digit;
using detail::is_stream_space;
using detail::kDigitBytesXor;
using detail::leading_digit_count;
using detail::leading_digit_value;
using detail::load_eight_bytes;
using detail::parse_common_decimal;
using detail::parse_double;
using detail::parse_index;
using detail::parse_short_decimal;
using detail::skip_stream_space;

namespace {

// memchr over [p, end); nullptr when c is not there.
const char* find_char(const char* p, const char* end, char c) {
  if (p >= end) return nullptr;
  return static_cast<const char*>(memchr(p, c, static_cast<size_t>(end - p)));
}

// The end of the token at p: the next white space, or end.
const char* token_end(const char* p, const char* end) {
  while (p < end && !is_stream_space(*p)) ++p;
  return p;
}

// A label is a whole number token, in any decimal spelling (common tools
// write "1.0"): of value 1 or -1, or any whole number of an int. The number
// reader is inline and takes a copy of the position, so that the address of
// the caller's position is never taken and it stays in a register through
// the pair loop.
// Whether a decimal's text (sign, digits, ".", digits, exponent) is a whole
// number exactly: its digits' trailing zeros cover the places the point and
// the exponent leave after it. The double it reads as may be whole where the
// text is not ("1.00000000000000000001", "1e-400").
bool is_whole_text(const char* p, const char* end) {
  if (p < end && (*p == '+' || *p == '-')) ++p;
  long long places = 0, trailing_zeros = 0;  // places after the point
  bool after_point = false, nonzero = false;
  for (; p < end && *p != 'e' && *p != 'E'; ++p) {
    if (*p == '.') {
      after_point = true;
      continue;
    }
    places += after_point;
    trailing_zeros = *p == '0' ? trailing_zeros + 1 : 0;
    nonzero = nonzero || *p != '0';
  }
  long long exponent = 0;
  if (p < end) {
    ++p;
    const bool negative = p < end && *p == '-';
    if (p < end && (*p == '+' || *p == '-')) ++p;
    // Beyond a few hundred places no double is read anyway.
    for (; p < end; ++p)
      exponent = std::min(exponent * 10 + (*p - '0'), 100000LL);
    if (negative) exponent = -exponent;
  }
  return !nonzero || trailing_zeros + exponent - places >= 0;
}

bool read_label(const char* p, const char* end, LabelRule rule, int& label) {
  double value = 0;
  const char* const text = p;
  if (!parse_double(p, end, value) || p != end || !is_whole_text(text, end))
    return false;
  if (rule == LabelRule::kSigns) {
    if (value != 1 && value != -1) return false;
    label = value == 1 ? 1 : -1;
    return true;
  }
  // The range test comes first, so that the conversion is defined.
  if (!(value >= INT_MIN && value <= INT_MAX)) return false;
  label = static_cast<int>(value);
  return static_cast<double>(label) == value;
}

const char* label_needs(LabelRule rule) {
  return rule == LabelRule::kSigns
             ? " is not 1 or -1"
             : " is not a whole number from -2147483648 to 2147483647";
}

// "qid:" and a whole unsigned number, as ranking files write after the label.
bool is_qid(const char* p, const char* end) {
  return end - p >= 4 && std::memcmp(p, "qid:", 4) == 0;
}

bool read_qid(const char* p, const char* end) {
  p += 4;
  uint32_t qid = 0;
  return parse_index(p, end, qid) && p == end;
}

}  // namespace

// Blocks of 32 bytes go through a loop of fixed length that compilers turn
// into vector compares.
long count_colons(const char* p, const char* end) {
  long count = 0;
  for (; end - p >= 32; p += 32) {
    unsigned char block_count = 0;  // at most 32
    for (int i = 0; i < 32; ++i) block_count += p[i] == ':';
    count += block_count;
  }
  for (; p < end; ++p) count += *p == ':';
  return count;
}

long count_lines(const char* p, const char* end) {
  long count = 0;
  for (; end - p >= 32; p += 32) {
    unsigned char block_count = 0;
    for (int i = 0; i < 32; ++i) block_count += p[i] == '\n';
    count += block_count;
  }
  for (; p < end; ++p) count += *p == '\n';
  return count + 1;
}

bool DataParser::fail(const std::string& why) {
  problem = why;
  return false;
}

bool DataParser::parse_line(const char* p, const char* end) {
  if (p < end && *p == '#') return true;
  const char* hash = find_char(p, end, '#');
  if (hash != nullptr) end = hash;

  p = skip_stream_space(p, end);
  const char* token = token_end(p, end);
  if (p == token) return fail("the line holds no label");
  int label = 0;
  if (!read_label(p, token, labels, label))
    return fail("label " + quoted(p, token) + label_needs(labels));
  p = skip_stream_space(token, end);
  if (p < end && is_qid(p, end)) {
    token = token_end(p, end);
    if (!read_qid(p, token))
      return fail(quoted(p, token) + " is not qid:<number>");
    p = skip_stream_space(token, end);
  }

  // Every pair holds one colon, so their count bounds the pairs.
  const size_t most = static_cast<size_t>(count_colons(p, end));
  if (pairs.size() < most) pairs.resize(most);
  IndexValuePair* const out = pairs.data();
  size_t count = 0;
  uint32_t max_index = 0;
  while (p < end) {
    const char* const first = p;
    uint32_t index;
    double value;
    if (!parse_index(p, end, index) || p == end || *p != ':')
      return fail(quoted(first, token_end(first, end)) + " is not index:value");
    ++p;
    if (!parse_double(p, end, value) || (p < end && !is_stream_space(*p)))
      return fail(quoted(first, token_end(first, end)) + " is not index:value");
    if (index > kLargestIndex)
      return fail("index 4294967295 is beyond the largest, 4294967294");
    // Field by field: a whole pair assembled on the stack and copied in one
    // 16-byte load stalls on store-to-load forwarding.
    out[count].index = index;
    out[count].value = value;
    ++count;
    max_index = std::max(max_index, index);
    p = skip_stream_space(p, end);
  }
  sink.add(ParsedExample{label, out, count, max_index + 1});
  return true;
}

namespace {

// The white space between tokens of a line.
inline bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

inline const char* skip_blanks(const char* p, const char* end) {
  while (p < end && is_blank(*p)) ++p;
  return p;
}

// Bytes a line's next token may read past its start: the longest token of
// the common line and the eight bytes its numbers load at a time.
constexpr long kTokenReach = 48;

}  // namespace

// The lines of large files, in one pass over their bytes: "1" or "-1", then
// index:value pairs whose index has at most seven digits and whose value
// reads in the fast decimal forms, separated by blanks, up to "\n" or "#".
// Such a line gives what parse_line gives (the same numbers, read by the
// same functions; no token of it can cross "\n" or "#", so where the line
// ends does not change them). Anything else, and any line that comes within
// kTokenReach of the end of the text, returns nullptr before the sink sees
// anything: parse_line then decides, with its messages.
const char* DataParser::parse_common_line(const char* p, const char* end) {
  if (end - p < kTokenReach) return nullptr;
  if (*p == '#') {
    const char* nl = find_char(p, end, '\n');
    if (nl == nullptr) return nullptr;
    ++lines;
    return nl + 1;
  }
  int label;
  if (p[0] == '1') {
    label = 1;
    ++p;
  } else if ((p[0] == '-' || p[0] == '+') && p[1] == '1') {
    label = p[0] == '-' ? -1 : 1;
    p += 2;
  } else {
    return nullptr;
  }
  if (*p != '\n') {
    if (!is_blank(*p)) return nullptr;
    p = skip_blanks(p, end);
    if (p < end && *p == 'q') return nullptr;  // qid:<n>
  }
  size_t capacity = 0;
  IndexValuePair* out = sink.pair_room(capacity);
  if (out == nullptr) {
    if (pairs.size() < 256) pairs.resize(256);
    out = pairs.data();
    capacity = pairs.size();
  }
  size_t count = 0;
  uint32_t max_index = 0;
  for (;;) {
    if (end - p < kTokenReach) return nullptr;
    if (*p == '\n') break;
    if (*p == '#') {
      p = find_char(p, end, '\n');
      if (p == nullptr) return nullptr;
      break;
    }
    const uint64_t digits = load_eight_bytes(p) ^ kDigitBytesXor;
    const int k = leading_digit_count(digits);
    if (k == 0 || k == 8 || p[k] != ':') return nullptr;
    const uint32_t index =
        static_cast<uint32_t>(leading_digit_value(digits, k));
    const char* q = p + k + 1;
    double value;
    if ((!parse_common_decimal(q, end, value) &&
         !parse_short_decimal(q, end, value)) ||
        q == end)
      return nullptr;
    if (count == capacity) return nullptr;
    out[count].index = index;
    out[count].value = value;
    ++count;
    max_index = std::max(max_index, index);
    if (is_blank(*q)) {
      p = skip_blanks(q + 1, end);
    } else if (*q == '\n' || *q == '#') {
      p = q;
    } else {
      return nullptr;
    }
  }
  sink.add(ParsedExample{label, out, count, max_index + 1});
  ++lines;
  return p + 1;
}

ParseStop DataParser::parse_lines(const char* p, const char* end) {
  for (;;) {
    if (const char* next = parse_common_line(p, end)) {
      p = next;
      continue;
    }
    const char* nl = find_char(p, end, '\n');
    if (nl == nullptr) break;
    if (!parse_line(p, nl)) return ParseStop{p, problem};
    ++lines;
    p = nl + 1;
  }
  return ParseStop{p, std::nullopt};
}

std::optional<std::string> DataParser::parse_last_line(const char* p,
                                                       const char* end) {
  if (p == end) return std::nullopt;
  if (!parse_line(p, end)) return problem;
  ++lines;
  return std::nullopt;
}

}  // namespace brisvel
