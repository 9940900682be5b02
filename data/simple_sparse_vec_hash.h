// A sparse example (the feature pairs of one data line, without its label)
// and a labelled set of them, as the reader delivers it.
#ifndef BRISVEL_DATA_SIMPLE_SPARSE_VEC_HASH_H
#define BRISVEL_DATA_SIMPLE_SPARSE_VEC_HASH_H

#include <cstdint>
#include <iosfwd>
#include <sstream>
#include <vector>

namespace brisvel {

// One stored feature: a 0-based coordinate and its value.
class IndexValuePair {
 public:
  uint32_t index;
  double value;
};

// The pairs stay in reading order; repeated indices and zero values are kept
// as they were read, so every operation sees the example exactly as written.
class simple_sparse_vector {
 public:
  simple_sparse_vector() = default;

  // Reads a signed count n, then n (index, value) pairs.
  explicit simple_sparse_vector(std::istream& is);

  // Reads n (index, value) pairs from the stream's current position; the
  // numbers may be separated by any white space. Reading ends early at the
  // first pair that cannot be extracted (a missing or non-numeric number, a
  // negative or out-of-range index): the pairs before it are kept.
  simple_sparse_vector(std::istringstream& is, int n);

  void scale(double s);
  uint32_t max_index() const;
  double snorm() const;
  void make_binary();
  void print(std::ostream& os) const;
  void zero();

  std::vector<IndexValuePair> pairs;

 private:
  void read_pairs(std::istream& is, int n);
};

// A labelled example set.
struct DataSet {
  std::vector<simple_sparse_vector> examples;
  std::vector<int> labels;  // 1 or -1, parallel to examples
  uint32_t dimension = 0;   // one more than the largest index; 0 when empty
};

}  // namespace brisvel

#endif
