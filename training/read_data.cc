#include <algorithm>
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

// Parses one line (without its "\n") into a new example and label. Pairs are
// counted by colons and taken in order; reading stops at the first pair that
// cannot be parsed. Returns the example's largest index plus one, wrapping to
// 0 only for the index 4294967295.
uint32_t parse_line(const char* p, const char* end,
                    std::vector<simple_sparse_vector>& examples,
                    std::vector<int>& labels) {
  const char* hash = static_cast<const char*>(memchr(p, '#', end - p));
  if (hash != nullptr) end = hash;
  const long n = std::count(p, end, ':');

  int label = 0;
  p = skip_pair_space(p, end);
  if (!parse_int(p, end, label) || (label != 1 && label != -1))
    exit_format_error();
  labels.push_back(label);
  examples.emplace_back();
  std::vector<IndexValuePair>& pairs = examples.back().pairs;
  pairs.reserve(n);

  uint32_t max_index = 0;
  for (long i = 0; i < n; ++i) {
    IndexValuePair pair;
    p = skip_pair_space(p, end);
    if (!parse_index(p, end, pair.index)) break;
    p = skip_pair_space(p, end);
    if (!parse_double(p, end, pair.value)) break;
    pairs.push_back(pair);
    max_index = std::max(max_index, pair.index);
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
