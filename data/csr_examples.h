// Examples from compressed sparse rows that another library holds (a
// Python matrix): the arrays are checked first, since they come from outside,
// and each row's pairs are copied in their order, so that a matrix the
// reader made gives back exactly the examples that it read.
#ifndef BRISVEL_DATA_CSR_EXAMPLES_H
#define BRISVEL_DATA_CSR_EXAMPLES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "data/simple_sparse_vec_hash.h"

// Compressed sparse rows as another library lays them out: row r holds
// the pairs row_starts[r] ... row_starts[r + 1] - 1 of indices and values,
// whose arrays hold `pairs` entries each.
template <class Index>
struct CsrArrays {
  const Index* row_starts;  // rows + 1 entries
  size_t rows;
  const Index* indices;
  const double* values;
  size_t pairs;
  uint64_t columns;
};

// The rows as examples into `examples` (replacing what it held), or why the
// arrays are not rows of `columns` columns that an example can hold: row
// starts that do not rise from 0 within the arrays, an index outside the
// columns, more columns than a weight vector's dimension can count. Then
// "" and examples, else the problem and examples empty.
std::string examples_of_rows(const CsrArrays<int32_t>& rows,
                             std::vector<simple_sparse_vector>& examples);
std::string examples_of_rows(const CsrArrays<int64_t>& rows,
                             std::vector<simple_sparse_vector>& examples);

#endif
