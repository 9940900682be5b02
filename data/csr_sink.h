// Examples as compressed sparse rows, the layout of the sparse matrices of
// the numerical libraries: the reader fills it on every thread, and a
// caller hands the arrays to such a library without converting them.
#ifndef BRISVEL_DATA_CSR_SINK_H
#define BRISVEL_DATA_CSR_SINK_H

#include <cstdint>
#include <memory>
#include <vector>

#include "data/example_sink.h"

// Row r holds the pairs row_starts[r] ... row_starts[r + 1] - 1 of indices
// and values, in the order they were written: repeated indices and zero
// values are kept, as in a DataSet.
struct CsrRows {
  std::vector<uint64_t> row_starts{0};  // one more entry than rows
  std::vector<uint32_t> indices;
  std::vector<double> values;
  std::vector<int> labels;  // 1 or -1, one a row
  uint32_t dimension = 0;   // as a DataSet's; 0 when there is no row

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

  // Every row taken so far, in order, in one piece; the sink is then empty.
  CsrRows take_rows();

 private:
  // Ends the rows that add has filled, so that later rows follow them.
  void close_current();

  CsrRows current;
  std::vector<CsrRows> pieces;
};

#endif
