// The passing tests' program across processes: sums vectors along the
// ranks and passes them round (exchange.h) for a table of dimensions and
// densities, and prints on rank 0, for each, how many processes found bits
// other than those of one process adding every rank's terms in rank order,
// and how many sent more than the bound:
//   <d> <density> sum <wrong> <over> pass <wrong> <over>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "mpi/exchange.h"
#include "tools/mpi_edge.h"

using namespace brisvel;

namespace {

// Rank r's terms: about density per mille of the coordinates hold a value
// (among them -0 and NaN, which a sparse chunk must carry as they are), the
// rest +0, of magnitudes far apart so that the order of the additions
// shows in the bits.
std::vector<double> terms(int rank, uint32_t d, int density) {
  std::mt19937 rng(1000u * d + static_cast<unsigned>(rank));
  std::vector<double> t(d, 0.0);
  for (double& x : t) {
    if (static_cast<int>(rng() % 1000) >= density) continue;
    const unsigned kind = rng() % 100;
    if (kind == 0)
      x = -0.0;
    else if (kind == 1)
      x = std::numeric_limits<double>::quiet_NaN();
    else
      x = std::ldexp((static_cast<double>(rng() % 2001) - 1000) / 1000,
                     static_cast<int>(rng() % 60) - 30);
  }
  return t;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() ||
          std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

int probe_main(ProcessGroup& group, int, char**) {
  const int P = group.size(), me = group.rank();
  PassedVectors passing(group);
  const uint32_t dimensions[] = {0,
                                 1,
                                 301,
                                 kPassedCoordinates,
                                 kPassedCoordinates + 1,
                                 3 * kPassedCoordinates + 5};
  for (uint32_t d : dimensions) {
    for (int density : {0, 10, 300, 1000}) {
      const std::vector<double> own = terms(me, d, density);
      std::vector<double> expected(d, 0.0);
      for (int r = 0; r < P; ++r) {
        const std::vector<double> t = terms(r, d, density);
        for (uint32_t j = 0; j < d; ++j) expected[j] = expected[j] + t[j];
      }
      std::vector<double> sum(d, 5.0);
      const uint64_t sum_bytes = passing.sum_along_ranks(
          sum.data(), d, [&](uint32_t begin, uint32_t end) {
            for (uint32_t j = begin; j < end; ++j) sum[j] = sum[j] + own[j];
          });
      const int source = static_cast<int>(d % static_cast<uint32_t>(P));
      std::vector<double> passed =
          me == source ? terms(source, d, density) : std::vector<double>(d, 7);
      const uint64_t pass_bytes = passing.pass_around(source, passed.data(), d);
      const uint64_t vector_bytes = uint64_t(d) * sizeof(double);
      const uint64_t counts[4] = {
          sum_of_all(group, same_bits(sum, expected) ? 0 : 1),
          sum_of_all(group, sum_bytes > 2 * vector_bytes ||
                                    (density == 0 && sum_bytes > 0)
                                ? 1
                                : 0),
          sum_of_all(group,
                     same_bits(passed, terms(source, d, density)) ? 0 : 1),
          sum_of_all(group, pass_bytes > vector_bytes ? 1 : 0)};
      if (me == 0)
        std::printf("%u %d sum %llu %llu pass %llu %llu\n", d, density,
                    static_cast<unsigned long long>(counts[0]),
                    static_cast<unsigned long long>(counts[1]),
                    static_cast<unsigned long long>(counts[2]),
                    static_cast<unsigned long long>(counts[3]));
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return run_mpi_tool_main(probe_main, argc, argv);
}
