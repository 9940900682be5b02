// The iteration's cost per non-zero: the trainers' step on the generated set,
// with the sparse dot product alone as the floor. A draw costs one dot
// product over the drawn example's pairs, and a margin violator one update
// over them again, so the cost is reported per pair of the drawn examples.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_data.h"
#include "tools/train_outputs.h"
#include "training/brisvel_optimize.h"
#include "training/training.h"

using namespace brisvel;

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

// Trainings of eta rule 0 and projection rule 0 at lambda 1e-4, the
// defaults of train, as the trainers run them: the draws made a block
// ahead, the drawn examples fetched and prefetched, the steps. Reported per
// pair of the drawn examples.
void BM_SgdIteration(benchmark::State& state) {
  const TrainingSet& set = training_set();
  TrainParams params = contract_params(1e-4, 1, 1, 0, 1.0, 0, 1.0);
  params.batch_size = static_cast<int>(state.range(0));
  params.num_iters = std::max(20, 40000 / params.batch_size);
  InMemorySource source(set.examples, set.labels);
  CRandGenerator generator;
  for (auto _ : state) {
    Training training(source, set.dimension, params);
    training.run(generator, nullptr);
    benchmark::DoNotOptimize(training.w.squared_norm);
  }
  const double pairs = static_cast<double>(state.iterations()) *
                       params.num_iters * params.batch_size * set.mean_pairs;
  state.counters["time_per_pair"] = benchmark::Counter(
      pairs, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SgdIteration)
    ->Arg(1)
    ->Arg(16)
    ->Arg(256)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond);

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

// The cost of progress reporting: whole trainings of train's defaults,
// alternately without a reporter and with the terminal line drawn to
// /dev/null (its quiet first second skipped, so every due update is drawn).
// The fastest run of each kind is kept, which the machine's noise disturbs
// least; on_over_off is their ratio.
double train_once_ms(const TrainingSet& set, TrainingProgress* reporter) {
  InMemorySource source(set.examples, set.labels);
  const std::vector<simple_sparse_vector> no_examples;
  const std::vector<int> no_labels;
  const InMemoryScoringSet train(set.examples, set.labels);
  const InMemoryScoringSet test(no_examples, no_labels);
  CRandGenerator generator;
  const auto start = std::chrono::steady_clock::now();
  run_training(source, train, test, set.dimension,
               contract_params(1e-4, 100000, 1, 0, 1.0, 0, 1.0), generator,
               reporter, nullptr);
  const auto stop = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(stop - start).count();
}

void BM_TrainingProgress(benchmark::State& state) {
  const TrainingSet& set = training_set();
  std::FILE* sink = std::fopen("/dev/null", "w");
  TerminalProgress progress(sink);
  double fastest_off = 1e300, fastest_on = 1e300;
  for (auto _ : state) {
    fastest_off = std::min(fastest_off, train_once_ms(set, nullptr));
    progress.start -= std::chrono::seconds(2);
    progress.last_drawn = progress.start;
    fastest_on = std::min(fastest_on, train_once_ms(set, &progress));
  }
  std::fclose(sink);
  state.counters["off_ms"] = fastest_off;
  state.counters["on_ms"] = fastest_on;
  state.counters["on_over_off"] = fastest_on / fastest_off;
}
BENCHMARK(BM_TrainingProgress)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
