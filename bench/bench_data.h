// The data file that the micro-benchmarks share: written once per process
// into the temporary directory and removed at exit.
#ifndef BRISVEL_BENCH_BENCH_DATA_H
#define BRISVEL_BENCH_BENCH_DATA_H

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "synthetic_data.h"

// Rows of the shared file: about 28 MB of text, well beyond the caches, with
// the shape of the end-to-end set (47,000 features, about 76 pairs a row).
constexpr long kBenchRows = 25000;
constexpr uint32_t kBenchFeatures = 47000;
constexpr int kBenchPairsPerRow = 76;

inline const std::string& bench_data_path() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    std::string p = std::string(dir != nullptr ? dir : "/tmp") +
                    "/brisvel-micro-bench-" + std::to_string(getpid()) + ".txt";
    std::FILE* out = std::fopen(p.c_str(), "w");
    if (out == nullptr ||
        !synthetic::write_data(out, kBenchRows, kBenchFeatures,
                               kBenchPairsPerRow, 0.05, 1) ||
        std::fclose(out) != 0) {
      std::fprintf(stderr, "cannot write %s\n", p.c_str());
      std::exit(1);
    }
    return p;
  }();
  static const struct Remover {
    ~Remover() { std::remove(path.c_str()); }
  } remover;
  return path;
}

#endif
