/*
 * Scores examples one by one, writing each predicted label and counting the matches.
 */
#include "training/predictions.h"

#include <algorithm>
#include <ostream>

size_t write_predictions(const WeightVector& w,
                         const std::vector<simple_sparse_vector>& examples,
                         const std::vector<int>& labels, std::ostream& out,
                         bool write_values) {
  size_t correct = 0;
  // Stops at the shorter vector: surplus examples get no line.
  const size_t count = std::min(examples.size(), labels.size());
  for (size_t k = 0; k < count; ++k) {
    const double value = w * examples[k];
    // A NaN value is not above 0, so it is labelled -1.
    const int label = predicted_label(value);
    out << label;
    if (write_values) out << " " << value;
    out << "\n";
    if (label == labels[k]) ++correct;
  }
  return correct;
}
