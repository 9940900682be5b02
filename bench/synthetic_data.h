// A deterministic synthetic sparse data set that looks like text: skewed
// feature frequencies, tf-idf-like values, L2-normalised rows, labels from a
// planted separator with a few of them flipped. make_data writes it for the
// end-to-end bench; the micro-benchmarks write smaller ones of their own.
//
// The same arguments give the same file on every machine: the generator and
// every conversion from random bits to numbers are written out here.
#ifndef BRISVEL_BENCH_SYNTHETIC_DATA_H
#define BRISVEL_BENCH_SYNTHETIC_DATA_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace synthetic {

// splitmix64: small, fast and fully specified.
struct Random {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1) with 53 random bits.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

struct Feature {
  uint32_t index;
  double value;
};

// Zipf-like: low indices are frequent, high ones rare.
inline uint32_t draw_feature(Random& random, uint32_t features) {
  const double u = random.uniform();
  return 1 + static_cast<uint32_t>(features * std::pow(u, 2.5));
}

inline std::vector<Feature> draw_row(Random& random, uint32_t features,
                                     int nnz) {
  const int count = nnz / 2 + static_cast<int>(random.next() % (nnz + 1));
  std::vector<Feature> row;
  for (int i = 0; i < count; ++i) {
    const uint32_t index = std::min(draw_feature(random, features), features);
    const double idf = std::log(static_cast<double>(features) / index) + 1;
    const double tf = 1 + static_cast<double>(random.next() % 3);
    row.push_back({index, tf * idf});
  }
  std::sort(row.begin(), row.end(), [](const Feature& a, const Feature& b) {
    return a.index < b.index;
  });
  std::vector<Feature> merged;
  for (const Feature& f : row) {
    if (!merged.empty() && merged.back().index == f.index)
      merged.back().value += f.value;
    else
      merged.push_back(f);
  }
  double norm = 0;
  for (const Feature& f : merged) norm += f.value * f.value;
  norm = std::sqrt(norm);
  for (Feature& f : merged) f.value /= norm;
  return merged;
}

// Writes rows lines of the data file format to out; returns false when
// writing fails.
inline bool write_data(std::FILE* out, long rows, uint32_t features, int nnz,
                       double flip, uint64_t seed) {
  Random random{seed};
  // The most frequent features carry no signal, as stop words in text.
  std::vector<double> separator(features + 1);
  for (double& s : separator) s = random.uniform() * 2 - 1;
  for (uint32_t i = 0; i <= features / 50; ++i) separator[i] = 0;

  for (long r = 0; r < rows; ++r) {
    const std::vector<Feature> row = draw_row(random, features, nnz);
    double margin = 0;
    for (const Feature& f : row) margin += separator[f.index] * f.value;
    int label = margin > 0 ? 1 : -1;
    if (random.uniform() < flip) label = -label;
    std::fprintf(out, "%d", label);
    for (const Feature& f : row)
      std::fprintf(out, " %u:%.6g", f.index, f.value);
    std::fputc('\n', out);
  }
  return std::ferror(out) == 0;
}

}  // namespace synthetic

#endif
