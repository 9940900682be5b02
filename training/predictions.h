// Predicted labels for a data set: 1 when <w, x> > 0, else -1.
#ifndef BRISVEL_TRAINING_PREDICTIONS_H
#define BRISVEL_TRAINING_PREDICTIONS_H

#include <cstddef>
#include <string>
#include <vector>

#include "data/WeightVector.h"

// Writes one line per example to output_path: the predicted label, followed
// by the decision value <w, x> when write_values. correct counts the
// examples with y <w, x> > 0. Throws file_error(output_path) when the file
// cannot be written.
void Predict(const WeightVector& w,
             const std::vector<simple_sparse_vector>& examples,
             const std::vector<int>& labels, const std::string& output_path,
             bool write_values, size_t& correct);

#endif
