// Reader throughput against the floor of the same bytes: ReadData on a
// generated file, the file read in blocks with lines found but not parsed,
// and a plain memchr scan of the bytes already in memory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_data.h"
#include "data/readers/data_reader.h"
#include "data/readers/text_file.h"
#include "data/system/threads.h"
#include "training/brisvel_optimize.h"

using namespace brisvel;

namespace {

// As the tools do: the allocator's heaps grow in large steps, so that
// threads reading in parallel do not queue on the address-space lock.
const bool heaps_set = (let_heaps_grow_in_large_steps(), true);

size_t count_lines(const char* p, const char* end) {
  size_t lines = 0;
  while (const void* nl = std::memchr(p, '\n', end - p)) {
    ++lines;
    p = static_cast<const char*>(nl) + 1;
  }
  return lines;
}

void BM_ReadData(benchmark::State& state) {
  const std::string& path = bench_data_path();
  const size_t bytes = read_whole_file(path).size();
  for (auto _ : state) {
    std::vector<simple_sparse_vector> examples;
    std::vector<int> labels;
    uint32_t dimension = 0;
    long seconds = 0;
    ReadData(path, examples, labels, dimension, seconds);
    benchmark::DoNotOptimize(examples.data());
    // Releasing the examples is the caller's work, not the reader's.
    state.PauseTiming();
    examples = std::vector<simple_sparse_vector>();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ReadData)->Unit(benchmark::kMillisecond);

// What the reader pays before it parses anything: the file from the page
// cache in 4 MiB blocks, and the line ends.
void BM_ReadBlocksAndFindLines(benchmark::State& state) {
  const std::string& path = bench_data_path();
  std::vector<char> buffer(kReadBlockBytes);
  size_t bytes = 0;
  for (auto _ : state) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    size_t lines = 0, got;
    bytes = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
      lines += count_lines(buffer.data(), buffer.data() + got);
      bytes += got;
    }
    std::fclose(file);
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ReadBlocksAndFindLines)->Unit(benchmark::kMillisecond);

// The plain in-memory scan that the reader's throughput is held against.
void BM_MemchrScan(benchmark::State& state) {
  const std::string text = read_whole_file(bench_data_path());
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        count_lines(text.data(), text.data() + text.size()));
  }
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MemchrScan)->Unit(benchmark::kMillisecond);

}  // namespace
