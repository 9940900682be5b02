// Writes a deterministic synthetic sparse data set (see synthetic_data.h).
//
//   make_data <rows> <features> <nnz-per-row> <flip-fraction> <seed> <out>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "synthetic_data.h"

// Turns six positional arguments into one synthetic::write_data call and returns 0 only once the
// rows are written and the file is closed.
int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr,
                 "usage: make_data <rows> <features> <nnz-per-row> "
                 "<flip-fraction> <seed> <out>\n");
    return 1;
  }
  const long rows = std::atol(argv[1]);
  const uint32_t features = static_cast<uint32_t>(std::atol(argv[2]));
  const int nnz = std::atoi(argv[3]);
  // A label flips when a draw in [0, 1) is below this: 0 flips none, 1 flips all.
  const double flip = std::atof(argv[4]);
  const uint64_t seed = std::strtoull(argv[5], nullptr, 10);
  std::FILE* out = std::fopen(argv[6], "w");
  if (out == nullptr || rows < 0 || features < 1 || nnz < 1) {
    std::fprintf(stderr, "make_data: cannot write %s\n", argv[6]);
    return 1;
  }
  const bool written =
      synthetic::write_data(out, rows, features, nnz, flip, seed);
  // fclose stands first so that it runs even after a failed write; it also flushes buffered rows,
  // whose write error shows only here.
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "make_data: cannot write %s\n", argv[6]);
    return 1;
  }
  return 0;
}
