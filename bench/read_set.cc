// The whole read of a data file (plain or compressed) into a data set, as
// train and read_data_set do it, and nothing else: the data benchmark times
// it as a process. Prints the examples and pairs read.
#include <cstdio>
#include <iostream>

#include "data/brisvel_error.h"
#include "data/system/threads.h"
#include "training/brisvel.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_set <data-file>\n");
    return 1;
  }
  brisvel::let_heaps_grow_in_large_steps();
  try {
    const brisvel::DataSet set = brisvel::read_data_set(argv[1]);
    size_t pairs = 0;
    for (const brisvel::ExampleView& x : set.examples) pairs += x.size;
    std::printf("%zu examples, %zu pairs\n", set.examples.size(), pairs);
  } catch (const brisvel::BrisvelError& e) {
    brisvel::print_error(std::cerr, e);
    return 1;
  }
  return 0;
}
