#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>

#include "data/text_number.h"
#include "training/brisvel_optimize.h"

namespace {

[[noreturn]] void exit_format_error() {
  std::cerr << "Error reading SVM-light format. Abort." << std::endl;
  exit(1);
}

const char* skip_pair_space(const char* p, const char* end) {
  while (p < end && is_pair_space(*p)) ++p;
  return p;
}

// The number of ":" in [p, end). Blocks of 32 bytes go through a loop of
// fixed length that compilers turn into vector compares; the rest goes
// eight bytes at a time: a zero byte of word ^ "::::::::" marks a colon,
// found exactly (no carries between bytes) and summed into the top byte by
// one multiplication.
long count_colons(const char* p, const char* end) {
  long count = 0;
  for (; end - p >= 32; p += 32) {
    unsigned char block_count = 0;  // at most 32
    for (int i = 0; i < 32; ++i) block_count += p[i] == ':';
    count += block_count;
  }
  const uint64_t ones = 0x0101010101010101ULL;
  const uint64_t low7 = 0x7f7f7f7f7f7f7f7fULL;
  for (; end - p >= 8; p += 8) {
    const uint64_t x = load_eight_bytes(p) ^ (ones * ':');
    const uint64_t nonzero = ((x & low7) + low7) | x;
    const uint64_t zero_marks = (~nonzero >> 7) & ones;
    count += static_cast<long>((zero_marks * ones) >> 56);
  }
  for (; p < end; ++p) count += *p == ':';
  return count;
}

// Parses one line (without its "\n") into a new example and label. Pairs are
// counted by colons and taken in order; reading stops at the first pair that
// cannot be parsed. Returns the example's largest index plus one, wrapping to
// 0 only for the index 4294967295.
uint32_t parse_line(const char* p, const char* end,
                    std::vector<simple_sparse_vector>& examples,
                    std::vector<int>& labels) {
  const char* hash = static_cast<const char*>(memchr(p, '#', end - p));
  if (hash != nullptr) end = hash;
  const long n = count_colons(p, end);

  int label = 0;
  p = skip_pair_space(p, end);
  if (!through_copies(parse_int, p, end, label) ||
      (label != 1 && label != -1))
    exit_format_error();
  labels.push_back(label);
  examples.emplace_back();
  std::vector<IndexValuePair>& pairs = examples.back().pairs;
  pairs.reserve(n);

  uint32_t max_index = 0;
  for (long i = 0; i < n; ++i) {
    uint32_t index;
    double value;
    p = skip_pair_space(p, end);
    if (!parse_index(p, end, index)) break;
    p = skip_pair_space(p, end);
    if (!parse_double(p, end, value)) break;
    // Field by field into the vector: a whole pair assembled on the stack
    // and copied in one 16-byte load stalls on store-to-load forwarding.
    IndexValuePair& pair = pairs.emplace_back();
    pair.index = index;
    pair.value = value;
    max_index = std::max(max_index, index);
  }
  return max_index + 1;
}

// Feeds every line of the file to consume, reading in large blocks; a line
// longer than the buffer grows it. A read error ends the process.
template <class Consume>
void for_each_line(const std::string& path, Consume consume) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) exit_file_error(path);
  std::vector<char> buffer(size_t(1) << 22);
  size_t held = 0;
  for (bool at_end = false; !at_end;) {
    const size_t wanted = buffer.size() - held;
    const size_t got = std::fread(buffer.data() + held, 1, wanted, file);
    if (got < wanted && std::ferror(file)) {
      std::fclose(file);
      exit_file_error(path);
    }
    at_end = got < wanted;
    held += got;
    const char* p = buffer.data();
    const char* end = p + held;
    while (const char* nl =
               static_cast<const char*>(memchr(p, '\n', end - p))) {
      consume(p, nl);
      p = nl + 1;
    }
    if (at_end) {
      if (p < end) consume(p, end);
      break;
    }
    held = end - p;
    std::memmove(buffer.data(), p, held);
    if (held == buffer.size()) buffer.resize(buffer.size() * 2);
  }
  std::fclose(file);
}

}  // namespace

void ReadData(const std::string& data_path,
              std::vector<simple_sparse_vector>& examples,
              std::vector<int>& labels, uint32_t& dimension,
              long& read_seconds) {
  dimension = 0;
  const clock_t t0 = clock();
  for_each_line(data_path, [&](const char* line, const char* end) {
    if (line < end && *line == '#') return;
    const uint32_t m = parse_line(line, end, examples, labels);
    if (m == 0) exit_format_error();
    if (m >= dimension) dimension = m;
  });
  const clock_t t1 = clock();
  read_seconds = static_cast<long>(t1 / 1000000) - static_cast<long>(t0 / 1000000);
}
