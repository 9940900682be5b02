/*
 * Hands w.print to the atomic file writer as its filling callback.
 */
#include "training/model_output.h"

#include <ostream>

#include "data/atomic_file.h"

void write_model_file(const WeightVector& w, const std::string& path) {
  write_file_atomically(path, [&](std::ostream& out) { w.print(out); });
}
