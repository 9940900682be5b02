#include "support/reference_reader.h"

#include <fstream>
#include <sstream>

namespace {

const char kFormatError[] = "Error reading SVM-light format. Abort.";

// n pairs of (unsigned index, double value). Reading ends at the first pair
// whose index or value cannot be extracted; an index with a "-" sign counts as
// not extractable (the stream would wrap it around 2^32).
simple_sparse_vector read_pairs(std::istringstream& is, int n) {
  simple_sparse_vector example;
  for (int i = 0; i < n; ++i) {
    is >> std::ws;
    if (is.peek() == '-') break;
    unsigned int index = 0;
    double value = 0;
    if (!(is >> index)) break;
    if (!(is >> value)) break;
    example.pairs.push_back(IndexValuePair{index, value});
  }
  return example;
}

uint32_t largest_index(const simple_sparse_vector& example) {
  uint32_t largest = 0;
  for (const IndexValuePair& pair : example.pairs)
    if (pair.index > largest) largest = pair.index;
  return largest;
}

}  // namespace

ReferenceData reference_read_data(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    ReferenceData data;
    data.error = "error w/ " + path;
    return data;
  }
  return reference_read_stream(in);
}

ReferenceData reference_read_text(const std::string& text) {
  std::istringstream in(text);
  return reference_read_stream(in);
}

ReferenceData reference_read_stream(std::istream& in) {
  ReferenceData data;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '#') continue;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    int n = 0;
    for (char& c : line) {
      if (c == ':') {
        c = ' ';
        ++n;
      }
    }
    std::istringstream is(line);
    int label = 0;
    is >> label;
    if (label != 1 && label != -1) {
      data.error = kFormatError;
      return data;
    }
    data.labels.push_back(label);
    data.examples.push_back(read_pairs(is, n));
    const uint32_t m = largest_index(data.examples.back()) + 1;
    // The index 4294967295 would wrap the dimension to 0: a format error.
    if (m == 0) {
      data.error = kFormatError;
      return data;
    }
    if (m >= data.dimension) data.dimension = m;
  }
  return data;
}
