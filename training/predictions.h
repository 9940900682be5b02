// Predicted labels for a data set: 1 when <w, x> > 0, else -1.
#ifndef BRISVEL_TRAINING_PREDICTIONS_H
#define BRISVEL_TRAINING_PREDICTIONS_H

#include <cstddef>
#include <iosfwd>
#include <vector>

#include "data/WeightVector.h"

inline int predicted_label(double decision_value) {
  return decision_value > 0 ? 1 : -1;
}

// Writes one line per example: the predicted label, followed by the
// decision value <w, x> when write_values. Returns how many of the written
// labels are the examples' labels (a decision value of 0 is written as -1,
// and is right for an example labelled -1).
size_t write_predictions(const WeightVector& w,
                         const std::vector<simple_sparse_vector>& examples,
                         const std::vector<int>& labels, std::ostream& out,
                         bool write_values);

#endif
