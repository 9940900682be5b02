// The model text format: one line of "index:value " entries, as
// WeightVector::print writes it.
#ifndef BRISVEL_DATA_MODEL_TEXT_H
#define BRISVEL_DATA_MODEL_TEXT_H

#include <cstdint>
#include <memory>
#include <string>

#include "data/WeightVector.h"

// Loads the text of a model file into w's values, adding the square of every
// value read to w.squared_norm. Loading ends at the first entry that cannot
// be read whole. An entry whose index is not below w.dimension keeps its
// square in the norm but stores no coordinate.
void LoadModel(const std::string& model_text, WeightVector& w);

// Reads the model file, then builds a vector of this dimension and loads it;
// the file is read before the vector is allocated, so an unreadable file is
// reported before a dimension that cannot be allocated.
std::unique_ptr<WeightVector> load_model_file(const std::string& path,
                                              uint32_t dimension);

#endif
