/*
 * Gathers examples as compressed sparse rows, with one sink for each parallel part. add grows
 * current, and append_part closes both sinks' current rows and moves the part's pieces behind its
 * own without copying their arrays. take_rows then computes where each piece goes and copies the
 * pieces in parallel, leaving the sink empty.
 */
#include "data/csr_sink.h"

#include <algorithm>
#include <cstring>

#include "data/worker_threads.h"

void CsrSink::add(const ParsedExample& example) {
  for (size_t i = 0; i < example.size; ++i) {
    current.indices.push_back(example.pairs[i].index);
    current.values.push_back(example.pairs[i].value);
  }
  current.row_starts.push_back(current.indices.size());
  current.labels.push_back(example.label);
  if (example.dimension >= current.dimension)
    current.dimension = example.dimension;
}

std::unique_ptr<ExampleSink> CsrSink::new_part() {
  return std::make_unique<CsrSink>();
}

void CsrSink::close_current() {
  if (current.rows() == 0) return;
  pieces.push_back(std::move(current));
  // row_starts must begin with 0 again before the next add, and the moved-from object no longer
  // guarantees that.
  current = CsrRows();
}

void CsrSink::append_part(ExampleSink& part) {
  CsrSink& from = static_cast<CsrSink&>(part);
  from.close_current();
  // Closing the rows held here first keeps them ahead of the part's rows.
  close_current();
  for (CsrRows& piece : from.pieces) pieces.push_back(std::move(piece));
  from.pieces.clear();
}

namespace {

template <class T>
void copy_into(T* to, const CsrArray<T>& from) {
  if (!from.empty()) std::memcpy(to, from.data(), from.size() * sizeof(T));
}

}  // namespace

CsrRows CsrSink::take_rows() {
  close_current();
  if (pieces.size() <= 1) {
    CsrRows rows = pieces.empty() ? CsrRows() : std::move(pieces.front());
    pieces.clear();
    return rows;
  }
  // Where each piece's rows and pairs go in the joined arrays.
  const size_t count = pieces.size();
  std::vector<size_t> first_row(count + 1, 0);
  std::vector<uint64_t> first_pair(count + 1, 0);
  CsrRows joined;
  for (size_t p = 0; p < count; ++p) {
    // Running sums: pieces of 3 and 2 rows give first_row 0, 3, 5, the last being the total that
    // sizes the arrays.
    first_row[p + 1] = first_row[p] + pieces[p].rows();
    first_pair[p + 1] = first_pair[p] + pieces[p].indices.size();
    joined.dimension = std::max(joined.dimension, pieces[p].dimension);
  }
  joined.row_starts.resize(first_row[count] + 1);
  joined.indices.resize(first_pair[count]);
  joined.values.resize(first_pair[count]);
  joined.labels.resize(first_row[count]);
  const long pieces_count = static_cast<long>(count);
#pragma omp parallel for num_threads(worker_threads()) schedule(dynamic, 1)
  for (long p = 0; p < pieces_count; ++p) {
    const CsrRows& piece = pieces[p];
    copy_into(joined.indices.data() + first_pair[p], piece.indices);
    copy_into(joined.values.data() + first_pair[p], piece.values);
    copy_into(joined.labels.data() + first_row[p], piece.labels);
    uint64_t* starts = joined.row_starts.data() + first_row[p];
    // Starts are relative to their piece, so the pairs before it are added. Counting from 1 leaves
    // the shared boundary entry to the piece before, and for the first piece to the 0 already
    // there.
    for (size_t r = 1; r <= piece.rows(); ++r)
      starts[r] = first_pair[p] + piece.row_starts[r];
  }
  pieces.clear();
  return joined;
}
