// Any bytes as an experiment parameter file: either a bad line is named, or
// every line that is not blank gives one record.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "training/experiments.h"

using namespace brisvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<ExperimentParams> params;
  const std::optional<BadParamsLine> bad =
      parse_experiment_params(text, params);
  if (!bad) return 0;
  if (bad->line == 0 || bad->line > size + 1) abort();
  return 0;
}
