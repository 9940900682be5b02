// Any bytes as a data file: the reader either rejects the text or yields
// parallel examples and labels whose indices all lie below the dimension.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "data/readers/data_reader.h"

using namespace brisvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;  // fmemopen refuses an empty buffer
  std::vector<simple_sparse_vector> examples;
  std::vector<int> labels;
  uint32_t dimension = 0;
  std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (file == nullptr) return 0;
  VectorSink sink(examples, labels, dimension);
  bool good = true;
  try {
    read_data(file, "data", sink);
  } catch (const BrisvelError&) {
    good = false;
  }
  std::fclose(file);
  if (!good) return 0;
  if (examples.size() != labels.size()) abort();
  for (size_t k = 0; k < examples.size(); ++k) {
    if (labels[k] != 1 && labels[k] != -1) abort();
    for (const IndexValuePair& pair : examples[k].pairs)
      if (pair.index >= dimension) abort();
  }
  if (!examples.empty() && dimension == 0) abort();
  return 0;
}
