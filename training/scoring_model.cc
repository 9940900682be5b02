#include "training/scoring_model.h"

#include <algorithm>
#include <map>

namespace {

// The dense array covers indices below the larger of 2^24 and four times
// the entry count: a model written from training data is dense enough for
// that, and a lone large index goes to the table.
uint64_t dense_bound(size_t entries) {
  return std::max<uint64_t>(uint64_t(1) << 24, uint64_t(4) * entries);
}

}  // namespace

ScoringModel::ScoringModel(const std::vector<IndexValuePair>& entries) {
  const uint64_t bound = dense_bound(entries.size());
  uint32_t largest_dense = 0;
  bool any_dense = false;
  for (const IndexValuePair& e : entries) {
    squared_norm = e.value * e.value + squared_norm;
    if (e.index < bound) {
      largest_dense = std::max(largest_dense, e.index);
      any_dense = true;
    }
  }
  if (any_dense) dense.assign(uint64_t(largest_dense) + 1, 0.0);
  std::map<uint32_t, double> beyond;
  for (const IndexValuePair& e : entries) {
    if (e.index < bound)
      dense[e.index] = e.value;
    else
      beyond[e.index] = e.value;
  }
  for (const auto& [index, value] : beyond) far.push_back({index, value});
}

double ScoringModel::far_value(uint32_t index) const {
  const auto it = std::lower_bound(
      far.begin(), far.end(), index,
      [](const IndexValuePair& e, uint32_t i) { return e.index < i; });
  return it != far.end() && it->index == index ? it->value : 0;
}

double ScoringModel::dot(const IndexValuePair* pairs, size_t count) const {
  const double* const values = dense.data();
  const size_t size = dense.size();
  double sum = 0;
  for (size_t i = 0; i < count; ++i) {
    const IndexValuePair& pair = pairs[i];
    double coordinate = 0;
    if (pair.index < size)
      coordinate = values[pair.index];
    else if (!far.empty())
      coordinate = far_value(pair.index);
    sum = sum + pair.value * coordinate;
  }
  return sum;
}
