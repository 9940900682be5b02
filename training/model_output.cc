#include "training/model_output.h"

#include <ostream>

#include "data/text_file.h"

void write_model_file(const WeightVector& w, const std::string& path) {
  write_text_file(path, [&](std::ostream& out) { w.print(out); });
}
