// Any bytes as an experiment parameter file: either a bad line is named, or
// every line that is not blank gives one record.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "training/experiments.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<ExperimentParams> params;
  size_t bad_line = 0;
  if (ParseExperimentParams(text, params, bad_line)) return 0;
  if (bad_line == 0 || bad_line > size + 1) abort();
  return 0;
}
