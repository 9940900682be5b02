/*
 * Turns "index:value" text into a linear model that can be scored against examples, and writes
 * models back as text. Loading reads the whole file, parses it into a list of entries and hands
 * that list to the constructor, which splits it into a dense array for low indices and a sorted
 * table for the rest. Lookups and products read those two structures, while printing goes back to
 * the entry list, so repeated entries and file order survive a round trip. Saving goes through the
 * atomic file writer.
 */
#include "data/model_file.h"

#include <algorithm>
#include <map>
#include <ostream>

#include "data/atomic_file.h"
#include "data/brisvel_error.h"
#include "data/model_text.h"
#include "data/text_file.h"
#include "data/text_number.h"

namespace brisvel {

using detail::is_stream_space;
using detail::parse_double;
using detail::parse_index;
using detail::skip_stream_space;

namespace {

// The dense array covers indices below the larger of 2^24 and four times
// the entry count: a model written from training data is dense enough for
// that, and a lone large index goes to the table.
uint64_t dense_bound(size_t entries) {
  // The floor of 2^24 holds up to 4,194,304 entries; 5,000,000 entries raise the bound to
  // 20,000,000.
  return std::max<uint64_t>(uint64_t(1) << 24, uint64_t(4) * entries);
}

const char* token_end(const char* p, const char* end) {
  while (p < end && !is_stream_space(*p)) ++p;
  return p;
}

// The entry at first, for the message: its token, and the next one on the
// same line when it has no colon (so "0 -2" shows as written).
std::string entry_text(const char* first, const char* end) {
  const char* last = token_end(first, end);
  if (std::find(first, last, ':') == last) {
    const char* next = last;
    while (next < end && (*next == ' ' || *next == '\t')) ++next;
    if (next < end && *next != '\n' && *next != '\r')
      last = token_end(next, end);
  }
  return quoted(first, last);
}

// The zero test looks at the stored value, before the multiplier is applied. Indices come out
// ascending and unique.
std::vector<IndexValuePair> entries_of(const WeightVector& w) {
  std::vector<IndexValuePair> entries;
  for (uint32_t i = 0; i < w.dimension; ++i)
    if (w.values[i] != 0) entries.push_back({i, w.multiplier * w.values[i]});
  return entries;
}

}  // namespace

Model::Model(std::vector<IndexValuePair> model_entries)
    : entries(std::move(model_entries)) {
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
  // The array ends at the largest index present below the bound, not at the bound: indices 3 and 7
  // give 8 slots. The sum is taken in 64 bits so that the + 1 cannot wrap.
  if (any_dense) dense.assign(uint64_t(largest_dense) + 1, 0.0);
  // The map keeps the last value of a repeated index and yields ascending indices, the order that
  // the binary search in weight() relies on.
  std::map<uint32_t, double> beyond;
  for (const IndexValuePair& e : entries) {
    if (e.index < bound)
      dense[e.index] = e.value;
    else
      beyond[e.index] = e.value;
  }
  for (const auto& [index, value] : beyond) far.push_back({index, value});
}

Model::Model(const WeightVector& w) : Model(entries_of(w)) {}

// An index past the dense array but below the bound is not in the table either, so the search
// misses and gives 0.
double Model::weight(uint32_t index) const {
  if (index < dense.size()) return dense[index];
  const auto it = std::lower_bound(
      far.begin(), far.end(), index,
      [](const IndexValuePair& e, uint32_t i) { return e.index < i; });
  return it != far.end() && it->index == index ? it->value : 0;
}

double Model::dot(ExampleView x) const {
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

std::vector<double> Model::dense_weights(uint32_t dimension) const {
  std::vector<double> weights(dimension, 0.0);
  for (uint32_t i = 0; i < dimension; ++i) weights[i] = weight(i);
  return weights;
}

Model parse_model(const std::string& text, const std::string& path) {
  std::vector<IndexValuePair> entries;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* problem = nullptr;
  const char* p = skip_byte_order_mark(begin, end, problem);
  if (problem != nullptr) throw file_error(path, problem, 1);
  for (p = skip_stream_space(p, end); p < end; p = skip_stream_space(p, end)) {
    const char* const first = p;
    uint32_t index = 0;
    double value = 0;
    // Nothing may separate the parts, and white space or the end of the text must follow the
    // value: "3: 0.5" and "3:0.5x" both fail. A failure can leave p inside the entry, hence the
    // message starts from first.
    const bool ok = parse_index(p, end, index) && p < end && *p++ == ':' &&
                    parse_double(p, end, value) &&
                    (p == end || is_stream_space(*p));
    if (!ok) {
      // Lines are counted only once an entry has failed, which keeps the loop free of line
      // tracking.
      const uint64_t line = 1 + std::count(begin, first, '\n');
      throw file_error(
          path, "entry " + entry_text(first, end) + " is not index:value",
          line);
    }
    entries.push_back(IndexValuePair{index, value});
  }
  return Model(std::move(entries));
}

Model load_model(const std::string& path) {
  return parse_model(read_whole_file(path), path);
}

void print_model_entry(std::ostream& os, uint32_t index, double value) {
  os << index << ":" << value << " ";
}

void print_model(std::ostream& os, const Model& model) {
  ModelTextWriter writer(os);
  for (const IndexValuePair& e : model.entries) writer.entry(e.index, e.value);
  writer.finish();
}

void save_model(const Model& model, const std::string& path) {
  write_file_atomically(path,
                        [&](std::ostream& out) { print_model(out, model); });
}

void save_model(const WeightVector& w, const std::string& path) {
  write_file_atomically(path, [&](std::ostream& out) { w.print(out); });
}

}  // namespace brisvel
