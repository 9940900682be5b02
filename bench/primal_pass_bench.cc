// The dual solver's measurement of P (the hinge arguments of every held
// example) as bytes of pairs a second, beside a memory triad on the same
// threads (OMP_NUM_THREADS): how near the pass runs to memory speed. A set
// of 400,000 rows of 76 pairs on average (480 MB of pairs, in one arena as
// a file's are read) held in K partitions; the held order of K > 1 is a
// permutation of memory order. Micro-benchmarks: the data are built in
// memory, no file is read.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "data/system/threads.h"
#include "synthetic_data.h"
#include "training/partitions.h"

using namespace brisvel;

namespace {

constexpr long kPassRows = 400000;
constexpr uint32_t kPassFeatures = 47000;
constexpr int kPassPairsPerRow = 76;
// Rows drawn once and repeated: the pass's speed depends on the pairs'
// count and place, not on their values.
constexpr long kDrawnRows = 4096;

const DataSet& pass_set() {
  static const DataSet set = [] {
    synthetic::Random random{1};
    std::vector<std::vector<IndexValuePair>> rows(kDrawnRows);
    for (auto& row : rows)
      for (const synthetic::Feature& f :
           synthetic::draw_row(random, kPassFeatures, kPassPairsPerRow))
        row.push_back(IndexValuePair{f.index, f.value});
    size_t pairs = 0;
    for (long r = 0; r < kPassRows; ++r) pairs += rows[r % kDrawnRows].size();
    DataSet s;
    IndexValuePair* at = s.new_arena(pairs);
    s.examples.resize(kPassRows);
    s.labels.resize(kPassRows);
    for (long r = 0; r < kPassRows; ++r) {
      const auto& row = rows[r % kDrawnRows];
      std::memcpy(static_cast<void*>(at), row.data(),
                  row.size() * sizeof(IndexValuePair));
      s.examples[r] = ExampleView(at, row.size());
      s.labels[r] = random.next() % 2 ? 1 : -1;
      at += row.size();
    }
    s.dimension = kPassFeatures + 1;
    return s;
  }();
  return set;
}

uint64_t pairs_of(const DataSet& set) {
  uint64_t pairs = 0;
  for (const ExampleView& x : set.examples) pairs += x.size;
  return pairs;
}

void set_weights(WeightVector& w) {
  for (uint32_t j = 0; j < w.dimension; ++j)
    w.values[j] = 1e-3 * (j % 7) - 2e-3;
  w.recompute_norm();
}

// held_hinge_arguments: in memory order, several examples at a time.
void BM_PrimalPass(benchmark::State& state) {
  const DataSet& set = pass_set();
  InMemoryPartitionedSet parts(set);
  parts.hold(PartitionPlan(set.labels.size(), static_cast<int>(state.range(0))),
             ClassWeights());
  const HeldExamples& held = parts.examples();
  const uint64_t pairs = pairs_of(set);
  WeightVector w(set.dimension);
  set_weights(w);
  std::vector<double> out(held.size());
  for (auto _ : state) {
    held_hinge_arguments(w, held, pairs, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(pairs * sizeof(IndexValuePair)));
  state.counters["threads"] = worker_threads();
}
BENCHMARK(BM_PrimalPass)->Arg(1)->Arg(8)->Arg(64)->UseRealTime();

// The same arguments in held order, one example at a time, as the pass
// was written before: the reference that the order and the blocks beat.
void BM_PrimalPassHeldOrder(benchmark::State& state) {
  const DataSet& set = pass_set();
  InMemoryPartitionedSet parts(set);
  parts.hold(PartitionPlan(set.labels.size(), static_cast<int>(state.range(0))),
             ClassWeights());
  const HeldExamples& held = parts.examples();
  const uint64_t pairs = pairs_of(set);
  WeightVector w(set.dimension);
  set_weights(w);
  std::vector<double> out(held.size());
  const uint64_t n = held.size();
  const int threads = threads_for(pairs, kPairsPerThread);
  const uint64_t chunks = threads == 1 ? 1 : uint64_t(threads) * 4;
  for (auto _ : state) {
    parallel_for(chunks, threads, [&](size_t c, int) {
      const uint64_t end = n * (c + 1) / chunks;
      for (uint64_t h = n * c / chunks; h < end; ++h)
        out[h] = hinge_argument(w, held.examples[h], held.labels[h]);
    });
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(pairs * sizeof(IndexValuePair)));
  state.counters["threads"] = worker_threads();
}
BENCHMARK(BM_PrimalPassHeldOrder)->Arg(1)->Arg(64)->UseRealTime();

// a = b + s c over arrays of 2^24 doubles (128 MiB each) on every thread
// of the pool; bytes counted as STREAM counts them, 24 an element.
void BM_Triad(benchmark::State& state) {
  constexpr size_t kElements = size_t(1) << 24;
  std::vector<double> a(kElements), b(kElements, 1.0), c(kElements, 2.0);
  const int threads = worker_threads();
  const size_t chunks = static_cast<size_t>(threads);
  for (auto _ : state) {
    parallel_for(chunks, threads, [&](size_t k, int) {
      const size_t begin = kElements * k / chunks;
      const size_t end = kElements * (k + 1) / chunks;
      double* const x = a.data();
      const double* const y = b.data();
      const double* const z = c.data();
      for (size_t i = begin; i < end; ++i) x[i] = y[i] + 3.0 * z[i];
    });
    benchmark::DoNotOptimize(a.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kElements * 3 * sizeof(double)));
  state.counters["threads"] = threads;
}
BENCHMARK(BM_Triad)->UseRealTime();

}  // namespace
