#include "data/data_parser.h"

#include <algorithm>
#include <cstring>

#include "data/text_number.h"

using detail::parse_double;
using detail::parse_index;
using detail::parse_int;
using detail::skip_pair_space;

namespace {

// memchr over [p, end); nullptr when c is not there.
const char* find_char(const char* p, const char* end, char c) {
  if (p >= end) return nullptr;
  return static_cast<const char*>(memchr(p, c, static_cast<size_t>(end - p)));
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

// A line without a label of 1 or -1 is bad, and so is one with the index
// 4294967295, whose dimension would wrap to 0.
bool DataParser::parse_line(const char* p, const char* end) {
  if (p < end && *p == '#') return true;
  const char* hash = find_char(p, end, '#');
  if (hash != nullptr) end = hash;
  const long n = count_colons(p, end);

  // parse_int is out of line: it works on a copy, so that the address of p
  // is never taken and p stays in a register through the pair loop (taking
  // it costs a tenth of the reader's speed).
  int label = 0;
  p = skip_pair_space(p, end);
  const char* label_end = p;
  if (!parse_int(label_end, end, label) || (label != 1 && label != -1))
    return false;
  p = label_end;
  if (pairs.size() < static_cast<size_t>(n)) pairs.resize(n);

  IndexValuePair* const out = pairs.data();
  size_t count = 0;
  uint32_t max_index = 0;
  for (long i = 0; i < n; ++i) {
    uint32_t index;
    double value;
    p = skip_pair_space(p, end);
    if (!parse_index(p, end, index)) break;
    p = skip_pair_space(p, end);
    if (!parse_double(p, end, value)) break;
    // Field by field: a whole pair assembled on the stack and copied in one
    // 16-byte load stalls on store-to-load forwarding.
    out[count].index = index;
    out[count].value = value;
    ++count;
    max_index = std::max(max_index, index);
  }
  const uint32_t dimension = max_index + 1;
  if (dimension == 0) return false;
  sink.add(ParsedExample{label, out, count, dimension});
  return true;
}

const char* DataParser::parse_lines(const char* p, const char* end) {
  while (const char* nl = find_char(p, end, '\n')) {
    if (!parse_line(p, nl)) {
      bad_line_start = p;
      return nullptr;
    }
    ++lines;
    p = nl + 1;
  }
  return p;
}

bool DataParser::parse_last_line(const char* p, const char* end) {
  if (p == end) return true;
  if (!parse_line(p, end)) {
    bad_line_start = p;
    return false;
  }
  ++lines;
  return true;
}
