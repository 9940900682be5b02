// A labelled example set as the reader delivers it.
#ifndef BRISVEL_DATA_DATA_SET_H
#define BRISVEL_DATA_DATA_SET_H

#include <cstdint>
#include <vector>

#include "data/simple_sparse_vec_hash.h"

struct DataSet {
  std::vector<simple_sparse_vector> examples;
  std::vector<int> labels;  // 1 or -1, parallel to examples
  uint32_t dimension = 0;   // one more than the largest index; 0 when empty
};

#endif
