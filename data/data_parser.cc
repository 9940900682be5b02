#include "data/data_parser.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "data/brisvel_error.h"
#include "data/text_number.h"

namespace brisvel {

using detail::is_stream_space;
using detail::parse_double;
using detail::parse_index;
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
bool read_label(const char* p, const char* end, LabelRule rule, int& label) {
  double value = 0;
  if (!parse_double(p, end, value) || p != end) return false;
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

ParseStop DataParser::parse_lines(const char* p, const char* end) {
  while (const char* nl = find_char(p, end, '\n')) {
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
