// Any bytes as a model file, scored on examples of small dimensions: either
// the loader names the bad entry, or the objective is computable.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/brisvel_error.h"
#include "data/formats/model_file.h"
#include "training/streamed_scoring.h"

using namespace brisvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t dimension = data[0] % 64;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  Model model;
  try {
    model = parse_model(text, "model");
  } catch (const BrisvelError& e) {
    if (e.detail.empty()) abort();
    return 0;
  }
  simple_sparse_vector x;
  for (uint32_t i = 0; i < dimension; ++i) x.pairs.push_back({i, 1.0});
  const std::vector<simple_sparse_vector> examples{x};
  const std::vector<int> labels{1};
  model_objective(model, InMemoryExamples(examples, labels), 1.0);
  return 0;
}
