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

// memchr over [p, end); nullptr when c is not there.
const char* find_char(const char* p, const char* end, char c) {
  if (p >= end) return nullptr;
  return static_cast<const char*>(memchr(p, c, static_cast<size_t>(end - p)));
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

// Appends the example of one line (without its "\n"). Pairs are counted by
// colons and taken in order; reading stops at the first pair that cannot be
// parsed. Returns false for a line without a label of 1 or -1, or with the
// index 4294967295, whose dimension would wrap to 0.
bool add_line(const char* p, const char* end,
              std::vector<simple_sparse_vector>& examples,
              std::vector<int>& labels, uint32_t& dimension) {
  if (p < end && *p == '#') return true;
  const char* hash = find_char(p, end, '#');
  if (hash != nullptr) end = hash;
  const long n = count_colons(p, end);

  int label = 0;
  p = skip_pair_space(p, end);
  if (!through_copies(parse_int, p, end, label) ||
      (label != 1 && label != -1))
    return false;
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
  const uint32_t m = max_index + 1;
  if (m == 0) return false;
  if (m >= dimension) dimension = m;
  return true;
}

// Calls add_line for every line that ends in "\n" within [p, end) and
// returns the start of the unfinished rest, or nullptr after a bad line.
const char* add_complete_lines(const char* p, const char* end,
                               std::vector<simple_sparse_vector>& examples,
                               std::vector<int>& labels, uint32_t& dimension) {
  while (const char* nl = find_char(p, end, '\n')) {
    if (!add_line(p, nl, examples, labels, dimension)) return nullptr;
    p = nl + 1;
  }
  return p;
}

// A last line without "\n" is a line like the others.
bool add_last_line(const char* p, const char* end,
                   std::vector<simple_sparse_vector>& examples,
                   std::vector<int>& labels, uint32_t& dimension) {
  return p == end || add_line(p, end, examples, labels, dimension);
}

// Appends up to `wanted` bytes at `to`; false at the end of the file. A
// read error (a directory, a failing disk) ends the process: it is never
// taken for the end of the file.
bool read_block(std::FILE* file, const std::string& path, char* to,
                size_t wanted, size_t& got) {
  got = std::fread(to, 1, wanted, file);
  if (got < wanted && std::ferror(file)) exit_file_error(path);
  return got == wanted;
}

}  // namespace

bool ParseDataText(const char* begin, const char* end,
                   std::vector<simple_sparse_vector>& examples,
                   std::vector<int>& labels, uint32_t& dimension) {
  dimension = 0;
  const char* rest = add_complete_lines(begin, end, examples, labels, dimension);
  return rest != nullptr &&
         add_last_line(rest, end, examples, labels, dimension);
}

// Reads in large blocks, so that memory holds the examples and one block
// rather than the whole text; a line longer than a block grows it.
void ReadDataFrom(std::FILE* file, const std::string& data_path,
                  std::vector<simple_sparse_vector>& examples,
                  std::vector<int>& labels, uint32_t& dimension) {
  dimension = 0;
  std::vector<char> buffer(size_t(1) << 22);
  size_t held = 0;
  bool more = true;
  while (more) {
    size_t got = 0;
    more = read_block(file, data_path, buffer.data() + held,
                      buffer.size() - held, got);
    const char* end = buffer.data() + held + got;
    const char* rest =
        add_complete_lines(buffer.data(), end, examples, labels, dimension);
    if (rest == nullptr) exit_format_error();
    held = end - rest;
    std::memmove(buffer.data(), rest, held);
    if (held == buffer.size()) buffer.resize(buffer.size() * 2);
  }
  if (!add_last_line(buffer.data(), buffer.data() + held, examples, labels,
                     dimension))
    exit_format_error();
}

void ReadData(const std::string& data_path,
              std::vector<simple_sparse_vector>& examples,
              std::vector<int>& labels, uint32_t& dimension,
              long& read_seconds) {
  dimension = 0;
  const clock_t t0 = clock();
  std::FILE* file = std::fopen(data_path.c_str(), "rb");
  if (file == nullptr) exit_file_error(data_path);
  ReadDataFrom(file, data_path, examples, labels, dimension);
  std::fclose(file);
  const clock_t t1 = clock();
  read_seconds =
      static_cast<long>(t1 / 1000000) - static_cast<long>(t0 / 1000000);
}
