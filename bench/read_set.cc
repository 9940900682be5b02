// A data file read into a data set as train reads its training file (any
// whole-number labels, no bias feature), its counts printed and the wall
// seconds of the read alone: the process that bench/cache_bench.sh times
// for a text against its cache.
//
//   read_set <data-file>
#include <chrono>
#include <cstdio>

#include "data/brisvel_error.h"
#include "data/readers/data_reader.h"
#include "data/system/threads.h"

int main(int argc, char** argv) {
  using namespace brisvel;
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_set <data-file>\n");
    return 1;
  }
  let_heaps_grow_in_large_steps();  // as the tools do
  try {
    DataSet set;
    DataSetSink sink(set, LabelRule::kIntegers);
    const auto start = std::chrono::steady_clock::now();
    read_data_file(argv[1], sink);
    const std::chrono::duration<double> read =
        std::chrono::steady_clock::now() - start;
    size_t pairs = 0;
    for (const ExampleView& x : set.examples) pairs += x.size;
    std::printf("examples %zu pairs %zu dimension %u read_seconds %.6f\n",
                set.examples.size(), pairs, set.dimension, read.count());
  } catch (const BrisvelError& error) {
    std::fprintf(stderr, "%s\n", full_message(error).c_str());
    return 1;
  }
  return 0;
}
