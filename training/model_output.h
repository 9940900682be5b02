// Writing a trained vector as a model file, in the model text format.
#ifndef BRISVEL_TRAINING_MODEL_OUTPUT_H
#define BRISVEL_TRAINING_MODEL_OUTPUT_H

#include <string>

#include "data/WeightVector.h"

// Creates or truncates the file and writes w; throws file_error(path) when
// it cannot be opened, written or closed.
void write_model_file(const WeightVector& w, const std::string& path);

#endif
