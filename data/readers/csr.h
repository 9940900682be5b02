// Compressed sparse rows, the layout of the sparse matrices of the numerical
// libraries, both ways: the reader fills them on every thread (CsrSink), and
// the rows that another library holds (a Python matrix) become examples
// (examples_of_rows, one block of pairs). The rows from outside are checked
// first, and each row's pairs are copied in their order, so that a matrix
// the reader made gives back exactly the examples that it read.
#ifndef BRISVEL_DATA_READERS_CSR_H
#define BRISVEL_DATA_READERS_CSR_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "data/readers/example_sinks.h"

namespace brisvel {

// Leaves the new elements of a resize uninitialised, so that the joined
// arrays are written once, by the threads that copy into them: zeroing them
// first on one thread took longer than the whole parallel read.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

template <class T>
using CsrArray = std::vector<T, UninitialisedAllocator<T>>;

// Row r holds the pairs row_starts[r] ... row_starts[r + 1] - 1 of indices
// and values, in the order they were written: repeated indices and zero
// values are kept, as in a DataSet.
struct CsrRows {
  CsrArray<uint64_t> row_starts{0};  // one more entry than rows
  CsrArray<uint32_t> indices;
  CsrArray<double> values;
  CsrArray<int> labels;    // any whole numbers, one a row
  uint32_t dimension = 0;  // as a DataSet's; 0 when there is no row

  size_t rows() const { return labels.size(); }
};

// Takes examples in file order. The rows of parallel parts are kept as
// they come and joined once, when they are taken: one copy on every
// thread instead of a copy a part on the joining one.
class CsrSink : public ExampleSink {
 public:
  void add(const ParsedExample& example) override;
  std::unique_ptr<ExampleSink> new_part() override;
  void append_part(ExampleSink& part) override;
  LabelRule label_rule() const override { return LabelRule::kIntegers; }

  // Every row taken so far, in order, in one piece; the sink is then empty.
  CsrRows take_rows();

 private:
  // Ends the rows that add has filled, so that later rows follow them.
  void close_current();

  CsrRows current;
  std::vector<CsrRows> pieces;
};

// Compressed sparse rows as another library lays them out: row r holds
// the pairs row_starts[r] ... row_starts[r + 1] - 1 of indices and values,
// whose arrays hold `pairs` entries each; values of float or double (a
// float becomes the double that holds it exactly).
template <class Index, class Value = double>
struct CsrArrays {
  const Index* row_starts;  // rows + 1 entries
  size_t rows;
  const Index* indices;
  const Value* values;
  size_t pairs;
  uint64_t columns;
};

// The rows as the examples of `examples` (an empty set: its labels are left
// to the caller, its dimension is the columns'), or why the arrays are not
// rows of `columns` columns that an example can hold: row starts that do
// not rise from 0 within the arrays, an index outside the columns, more
// columns than a weight vector's dimension can count (then examples is
// left empty). The pairs are copied on every thread, rows in fixed blocks; with
// a bias other than 0 each row ends with the bias feature, as the reader gives
// it.
std::optional<std::string> examples_of_rows(const CsrArrays<int32_t>& rows,
                                            DataSet& examples, double bias = 0);
std::optional<std::string> examples_of_rows(const CsrArrays<int64_t>& rows,
                                            DataSet& examples, double bias = 0);
std::optional<std::string> examples_of_rows(
    const CsrArrays<int32_t, float>& rows, DataSet& examples, double bias = 0);
std::optional<std::string> examples_of_rows(
    const CsrArrays<int64_t, float>& rows, DataSet& examples, double bias = 0);

}  // namespace brisvel

#endif
