/*
 * Checks compressed sparse rows and copies them into one simple_sparse_vector a row. Both index
 * widths go through convert, which runs starts_problem first, because copy_row trusts the row
 * starts to size and read a row. The indices are checked during the parallel copy. An empty string
 * means success, and after any problem examples is empty.
 */
#include "data/csr_examples.h"

#include <string>

#include "data/data_parser.h"
#include "data/worker_threads.h"

namespace {

// Below this many rows one thread copies them.
constexpr size_t kParallelRows = 4096;

template <class Index>
std::string starts_problem(const CsrArrays<Index>& a) {
  if (a.columns > uint64_t(kLargestIndex) + 1)
    return "the matrix has " + std::to_string(a.columns) +
           " columns; a model holds at most " +
           std::to_string(uint64_t(kLargestIndex) + 1);
  if (a.row_starts[0] != 0) return "the first row does not start at 0";
  for (size_t r = 0; r < a.rows; ++r)
    if (a.row_starts[r + 1] < a.row_starts[r])
      return "row " + std::to_string(r) + " ends before it starts";
  // The last start is the largest once the loop above has passed, so it alone bounds every row.
  if (static_cast<uint64_t>(a.row_starts[a.rows]) > a.pairs)
    return "the rows hold more pairs than the index and value arrays";
  return "";
}

// Copies row r; false when an index is outside the columns.
template <class Index>
bool copy_row(const CsrArrays<Index>& a, size_t r, simple_sparse_vector& x) {
  const size_t begin = static_cast<size_t>(a.row_starts[r]);
  const size_t end = static_cast<size_t>(a.row_starts[r + 1]);
  x.pairs.resize(end - begin);
  for (size_t i = begin; i < end; ++i) {
    const Index index = a.indices[i];
    // The check uses the index at its full width: narrowed first, 4294967296 would become 0 and
    // pass.
    if (index < 0 || static_cast<uint64_t>(index) >= a.columns) return false;
    x.pairs[i - begin].index = static_cast<uint32_t>(index);
    x.pairs[i - begin].value = a.values[i];
  }
  return true;
}

template <class Index>
std::string convert(const CsrArrays<Index>& a,
                    std::vector<simple_sparse_vector>& examples) {
  examples.clear();
  const std::string problem = starts_problem(a);
  if (!problem.empty()) return problem;
  examples.resize(a.rows);
  const long rows = static_cast<long>(a.rows);
  const int threads = a.rows < kParallelRows ? 1 : worker_threads();
  // The first bad row, as one thread would find it.
  long bad_row = rows;
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1024) \
    reduction(min                                                     \
              : bad_row)
  // Each thread keeps its own lowest bad row and the reduction takes the least of them, so the
  // message does not depend on the schedule. The loop goes on after a bad row, since another
  // thread may still find a lower one.
  for (long r = 0; r < rows; ++r)
    if (!copy_row(a, static_cast<size_t>(r), examples[r]) && r < bad_row)
      bad_row = r;
  if (bad_row == rows) return "";
  examples.clear();
  return "row " + std::to_string(bad_row) + " holds an index outside the " +
         std::to_string(a.columns) + " columns";
}

}  // namespace

std::string examples_of_rows(const CsrArrays<int32_t>& rows,
                             std::vector<simple_sparse_vector>& examples) {
  return convert(rows, examples);
}

std::string examples_of_rows(const CsrArrays<int64_t>& rows,
                             std::vector<simple_sparse_vector>& examples) {
  return convert(rows, examples);
}
