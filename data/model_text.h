// The model text format: "index:value" entries separated by white space, as
// WeightVector::print writes them on one line.
#ifndef BRISVEL_DATA_MODEL_TEXT_H
#define BRISVEL_DATA_MODEL_TEXT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/WeightVector.h"

// Loads the text of a model file into w's values, adding the square of every
// value read to w.squared_norm; a repeated index keeps its last value. An
// entry whose index is not below w.dimension keeps its square in the norm
// but stores no coordinate. Anything that is not an index:value entry throws
// a BrisvelError: "error w/ <path>", then "<path>:<line>: <what>".
void LoadModel(const std::string& model_text, WeightVector& w,
               const std::string& path = "model");

// The entries of a model text in file order; throws as LoadModel does.
std::vector<IndexValuePair> parse_model_text(const std::string& model_text,
                                             const std::string& path);

// Stores the entries into w's values and adds their squares to its norm.
void apply_model(const std::vector<IndexValuePair>& entries, WeightVector& w);

// Reads and checks the model file, then builds a vector of this dimension
// and loads it, so that a model file that cannot be read or used is reported
// before a dimension that cannot be allocated.
std::unique_ptr<WeightVector> load_model_file(const std::string& path,
                                              uint32_t dimension);

#endif
