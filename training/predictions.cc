#include <algorithm>
#include <ostream>

#include "data/text_file.h"
#include "training/predictions.h"

void Predict(const WeightVector& w,
             const std::vector<simple_sparse_vector>& examples,
             const std::vector<int>& labels, const std::string& output_path,
             bool write_values, size_t& correct) {
  correct = 0;
  const size_t count = std::min(examples.size(), labels.size());
  write_text_file(output_path, [&](std::ostream& out) {
    for (size_t k = 0; k < count; ++k) {
      const double value = w * examples[k];
      out << (value > 0 ? 1 : -1);
      if (write_values) out << " " << value;
      out << "\n";
      if (value * static_cast<double>(labels[k]) > 0) ++correct;
    }
  });
}
