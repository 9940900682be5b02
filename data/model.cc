/*
 * Builds linear functions from index and value pairs and scores examples with them. A function's
 * constructor divides its entries between a dense array and a sorted table, and dot and weight
 * look in the array first. Model turns the functions' values into a label, and starting_weights
 * lays the entries out as one vector for further training. The array and the table are filled only
 * at construction, so a later change to entries does not reach dot.
 */
#include "data/model.h"

#include <algorithm>
#include <map>

namespace brisvel {

namespace {

// The dense array covers indices below the larger of 2^24 and four times
// the entry count: a model written from training data is dense enough for
// that, and a lone large index goes to the table.
uint64_t dense_bound(size_t entries) {
  // The second term takes over above 2^22 entries: 5,000,000 of them give a bound of 20,000,000.
  return std::max<uint64_t>(uint64_t(1) << 24, uint64_t(4) * entries);
}

std::vector<IndexValuePair> entries_of(const WeightVector& w) {
  std::vector<IndexValuePair> entries;
  for (uint32_t i = 0; i < w.dimension; ++i)
    if (w.values[i] != 0) entries.push_back({i, w.multiplier * w.values[i]});
  return entries;
}

}  // namespace

LinearFunction::LinearFunction(std::vector<IndexValuePair> function_entries)
    : entries(std::move(function_entries)) {
  const uint64_t bound = dense_bound(entries.size());
  uint32_t largest_dense = 0;
  bool any_dense = false;
  for (const IndexValuePair& e : entries) {
    // A replaced entry still counts here: 3:1 followed by 3:2 gives a squared norm of 5 but a
    // weight of 2.
    squared_norm = e.value * e.value + squared_norm;
    if (e.index < bound) {
      largest_dense = std::max(largest_dense, e.index);
      any_dense = true;
    }
  }
  // The array ends at the largest index held, not at the bound. The sum is taken in 64 bits so
  // that it cannot wrap to 0.
  if (any_dense) dense.assign(uint64_t(largest_dense) + 1, 0.0);
  // The map sorts by index, which the binary search in weight needs, and keeps the last value of a
  // repeated index.
  std::map<uint32_t, double> beyond;
  for (const IndexValuePair& e : entries) {
    if (e.index < bound)
      dense[e.index] = e.value;
    else
      beyond[e.index] = e.value;
  }
  for (const auto& [index, value] : beyond) far.push_back({index, value});
}

double LinearFunction::weight(uint32_t index) const {
  if (index < dense.size()) return dense[index];
  const auto it = std::lower_bound(
      far.begin(), far.end(), index,
      [](const IndexValuePair& e, uint32_t i) { return e.index < i; });
  return it != far.end() && it->index == index ? it->value : 0;
}

double LinearFunction::dot(ExampleView x) const {
  const IndexValuePair* const pairs = x.pairs;
  const size_t count = x.size;
  const double* const values = dense.data();
  const size_t size = dense.size();
  double sum = 0;
  for (size_t i = 0; i < count; ++i) {
    const IndexValuePair& pair = pairs[i];
    double coordinate = 0;
    if (pair.index < size)
      coordinate = values[pair.index];
    else if (!far.empty())
      coordinate = weight(pair.index);
    sum = sum + pair.value * coordinate;
  }
  return sum;
}

std::vector<double> LinearFunction::dense_weights(uint32_t dimension) const {
  std::vector<double> weights(dimension, 0.0);
  for (uint32_t i = 0; i < dimension; ++i) weights[i] = weight(i);
  return weights;
}

Model::Model(std::vector<IndexValuePair> entries)
    : functions{LinearFunction(std::move(entries))} {}

Model::Model(const WeightVector& w) : Model(entries_of(w)) {}

int Model::label_of(const double* values) const {
  // A value of exactly 0 takes labels[0], and so does a NaN, which compares false.
  if (functions.size() == 1) return values[0] > 0 ? labels[1] : labels[0];
  size_t best = 0;
  for (size_t f = 1; f < functions.size(); ++f)
    if (values[f] > values[best]) best = f;
  return labels[best];
}

bool Model::knows(int label) const {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

bool Model::is_plain() const {
  return functions.size() == 1 && labels.size() == 2 && labels[0] == -1 &&
         labels[1] == 1 && bias == 0;
}

std::vector<double> starting_weights(const Model& model, size_t f,
                                     uint32_t features, uint32_t size) {
  std::vector<double> weights(size, 0.0);
  const LinearFunction& function = model.functions[f];
  for (const IndexValuePair& e : function.entries)
    if (e.index < features && e.index < size) weights[e.index] = e.value;
  // Written after the features, so that the last slot holds the bias weight even if an entry had
  // landed there.
  if (model.bias != 0 && size > 0) weights[size - 1] = function.bias_weight;
  return weights;
}

}  // namespace brisvel
