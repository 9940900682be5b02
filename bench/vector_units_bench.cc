// Micro-benchmarks of the kernels of each vector unit this processor runs,
// on one thread: the add of one vector to another and the fold over 47,000
// coordinates (the vectors in the caches), and the products of every example
// of the shared file with one vector (the examples in memory), per pair.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_data.h"
#include "data/readers/data_reader.h"
#include "data/system/vector_units.h"

using namespace brisvel;

namespace {

const DataSet& examples() {
  static const DataSet set = [] {
    DataSet s;
    DataSetSink sink(s);
    read_data_file(bench_data_path(), sink);
    return s;
  }();
  return set;
}

VectorUnit unit_of(const benchmark::State& state) {
  return static_cast<VectorUnit>(state.range(0));
}

bool skipped(benchmark::State& state) {
  if (runs_on_this_processor(unit_of(state))) {
    state.SetLabel(vector_unit_name(unit_of(state)));
    return false;
  }
  state.SkipWithError("not on this processor");
  return true;
}

void BM_ScaledAdd(benchmark::State& state) {
  if (skipped(state)) return;
  const CoordinateKernels& k = coordinate_kernels(unit_of(state));
  std::vector<double> v(kBenchFeatures, 0.5), o(kBenchFeatures, 0.25);
  for (auto _ : state) {
    k.add_scaled(v.data(), o.data(), 0.999, 1e-6, v.size());
    benchmark::ClobberMemory();
  }
}

void BM_Fold(benchmark::State& state) {
  if (skipped(state)) return;
  const CoordinateKernels& k = coordinate_kernels(unit_of(state));
  std::vector<double> v(kBenchFeatures, 0.5);
  for (auto _ : state) {
    k.scale(v.data(), 1.0000001, v.size());
    benchmark::ClobberMemory();
  }
}

void BM_Products(benchmark::State& state) {
  if (skipped(state)) return;
  const CoordinateKernels& k = coordinate_kernels(unit_of(state));
  const DataSet& set = examples();
  std::vector<double> w(set.dimension, 0.01), out(set.examples.size());
  size_t pairs = 0;
  for (const ExampleView& x : set.examples) pairs += x.size;
  for (auto _ : state) {
    k.products(w.data(), 0.5, set.dimension, set.examples.data(),
               set.examples.size(), out.data());
    benchmark::ClobberMemory();
  }
  state.counters["time_per_pair"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * pairs,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

constexpr int kUnits[] = {int(VectorUnit::kPortable), int(VectorUnit::kAvx2),
                          int(VectorUnit::kAvx512)};

void each_unit(benchmark::internal::Benchmark* b) {
  for (int unit : kUnits) b->Arg(unit);
}

BENCHMARK(BM_ScaledAdd)->Apply(each_unit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fold)->Apply(each_unit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Products)->Apply(each_unit)->Unit(benchmark::kMillisecond);

}  // namespace
