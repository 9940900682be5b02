// The iteration's cost per non-zero: sgd_iteration on the generated set,
// with the sparse dot product alone as the floor. A draw costs one dot
// product over the drawn example's pairs, and a margin violator one update
// over them again, so the cost is reported per pair of the drawn examples.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_data.h"
#include "training/brisvel_optimize.h"
#include "training/terminal_progress.h"

namespace {

struct TrainingSet {
  std::vector<simple_sparse_vector> examples;
  std::vector<int> labels;
  uint32_t dimension = 0;
  double mean_pairs = 0;
};

const TrainingSet& training_set() {
  static const TrainingSet set = [] {
    TrainingSet s;
    long seconds = 0;
    ReadData(bench_data_path(), s.examples, s.labels, s.dimension, seconds);
    size_t pairs = 0;
    for (const simple_sparse_vector& x : s.examples) pairs += x.pairs.size();
    s.mean_pairs = static_cast<double>(pairs) / s.examples.size();
    return s;
  }();
  return set;
}

// Iterations of eta rule 0 and projection rule 0 at lambda 1e-4, the
// defaults of train, continuing t across the benchmark's repetitions so that
// the iterate stays in its steady state.
void BM_SgdIteration(benchmark::State& state) {
  const TrainingSet& set = training_set();
  const int batch_size = static_cast<int>(state.range(0));
  WeightVector w(set.dimension);
  int t = 2;
  for (auto _ : state) {
    sgd_iteration(w, set.examples, set.labels, t++, 1e-4, batch_size, 0, 1.0,
                  0, 1.0, true);
  }
  const double pairs = static_cast<double>(state.iterations()) * batch_size *
                       set.mean_pairs;
  state.counters["time_per_pair"] = benchmark::Counter(
      pairs, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SgdIteration)->Arg(1)->Arg(16)->Arg(256);

void BM_DotProduct(benchmark::State& state) {
  const TrainingSet& set = training_set();
  WeightVector w(set.dimension);
  for (uint32_t i = 0; i < set.dimension; ++i) w.values[i] = 1.0 / (i + 1);
  size_t r = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(w * set.examples[r]);
    r = (r + 7919) % set.examples.size();  // a stride that visits them all
  }
  const double pairs = static_cast<double>(state.iterations()) * set.mean_pairs;
  state.counters["time_per_pair"] = benchmark::Counter(
      pairs, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DotProduct);

}  // namespace

namespace {

// The cost of progress reporting: whole trainings of train's defaults
// without a reporter (0) and with the terminal line drawn to /dev/null (1),
// its quiet first second skipped so that every due update is drawn.
void BM_TrainingProgress(benchmark::State& state) {
  const TrainingSet& set = training_set();
  std::FILE* sink = std::fopen("/dev/null", "w");
  TerminalProgress progress(sink);
  long train_seconds, eval_seconds;
  double obj, norm, loss, zero_one, test_loss, test_zero_one;
  for (auto _ : state) {
    progress.start -= std::chrono::seconds(2);
    progress.last_drawn = progress.start;
    training_progress = state.range(0) == 1 ? &progress : nullptr;
    LearnReturnLast(set.examples, set.labels, set.dimension, {}, {}, 1e-4,
                    100000, 1, "noModelFile", train_seconds, eval_seconds, obj,
                    norm, loss, zero_one, test_loss, test_zero_one, 0, 1.0, 0,
                    1.0);
    training_progress = nullptr;
  }
  std::fclose(sink);
}
BENCHMARK(BM_TrainingProgress)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
