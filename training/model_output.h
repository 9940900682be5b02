// Writing a trained vector as a model file, in the model text format.
#ifndef BRISVEL_TRAINING_MODEL_OUTPUT_H
#define BRISVEL_TRAINING_MODEL_OUTPUT_H

#include <string>

#include "data/WeightVector.h"

// Writes w to the file whole or not at all (AtomicFile); throws
// file_error(path) when it cannot be written.
void write_model_file(const WeightVector& w, const std::string& path);

#endif
