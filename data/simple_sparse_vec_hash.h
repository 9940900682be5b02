// A sparse example (the feature pairs of one data line, without its label),
// a view of one wherever its pairs are stored, and a labelled set of them,
// as the reader delivers it: one arena of pairs, not a vector per example.
#ifndef BRISVEL_DATA_SIMPLE_SPARSE_VEC_HASH_H
#define BRISVEL_DATA_SIMPLE_SPARSE_VEC_HASH_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <sstream>
#include <vector>

#include "data/index_value_pair.h"

namespace brisvel {

class PairArena;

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

// The pairs of one example where they are stored: a data set's arena, a
// simple_sparse_vector, a block of examples brought from other processes.
struct ExampleView {
  ExampleView() = default;
  ExampleView(const IndexValuePair* pairs, size_t size)
      : pairs(pairs), size(size) {}
  ExampleView(const simple_sparse_vector& x)  // NOLINT: a vector is a view
      : pairs(x.pairs.data()), size(x.pairs.size()) {}
  const IndexValuePair* begin() const { return pairs; }
  const IndexValuePair* end() const { return pairs + size; }

  const IndexValuePair* pairs = nullptr;
  size_t size = 0;
};

// The sum of the values' squares in pair order, from 0.
double squared_norm_of(ExampleView x);

// Views of these examples, in order.
std::vector<ExampleView> views_of(const std::vector<simple_sparse_vector>& x);

// Where a data set's examples hold their bias feature until its index is
// known (the data's dimension, once they are all read): beyond the largest
// index a data file may hold, so that a weight vector never meets it.
constexpr uint32_t kUnplacedBias = 4294967295u;

// A labelled example set. The pairs live in blocks that are filled once and
// never moved, so the views stay valid when the set is moved; nothing is
// freed example by example.
class DataSet {
 public:
  DataSet();
  ~DataSet();
  DataSet(DataSet&&) noexcept;
  DataSet& operator=(DataSet&&) noexcept;
  DataSet(const DataSet&) = delete;
  DataSet& operator=(const DataSet&) = delete;

  // Appends an example, its pairs copied into the set's storage; the
  // dimension grows to cover it.
  void add(const IndexValuePair* pairs, size_t count, int label,
           uint32_t example_dimension);
  // The same, the example then ending with the bias feature: the pair
  // (kUnplacedBias, bias), which does not count in the dimension.
  void add_with_bias(const IndexValuePair* pairs, size_t count, int label,
                     uint32_t example_dimension, double bias);
  // Moves every example's bias feature (its last pair, added by
  // add_with_bias) to this index.
  void place_bias(uint32_t index);
  // Room for this many more pairs in one block, so that a set whose size
  // is known ahead holds no slack.
  void reserve_pairs(size_t count);
  // Takes over another set's examples and storage, after its own.
  void append(DataSet&& other);
  // A block of count pairs for the caller to fill and to point views at
  // (examples made elsewhere, a matrix's rows); it is never moved.
  IndexValuePair* new_block(size_t count);
  // The same in a mapping of its own (pair_arena.h), for the pairs of a
  // large file: its pages are touched only where the caller writes.
  IndexValuePair* new_arena(size_t count);
  // Takes over an arena made elsewhere, for the caller to point views at:
  // a file mapped read-only (a cache's), whose set holds no bias feature,
  // so that place_bias never writes it.
  const IndexValuePair* hold_arena(PairArena&& arena);

  std::vector<ExampleView> examples;
  // Parallel to examples: as read (1 or -1 in the data format, any int
  // where the reader takes them), or those of the binary problem trained.
  std::vector<int> labels;
  // One more than the largest index, the bias feature not counted; 0 when
  // empty.
  uint32_t dimension = 0;
  // The value of the bias feature that every example ends with; 0: none.
  double bias = 0;

 private:
  std::vector<std::vector<IndexValuePair>> blocks;
  std::vector<std::unique_ptr<PairArena>> arenas;
};

}  // namespace brisvel

#endif
