/*
 * Collects parsed examples into compressed sparse rows, and turns such rows back into a data set.
 * On the way in, rows gather in current until close_current moves them to the end of pieces, whose
 * order is the row order; take_rows then joins the pieces, each thread writing to its own range of
 * the result. On the way out, the examples_of_rows overloads all run convert, which checks the row
 * starts before it uses them to place or copy pairs. Index errors show up only during the copy,
 * and the set is then emptied again.
 */
#include "data/readers/csr.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "data/formats/data_parser.h"
#include "data/system/threads.h"

namespace brisvel {

void CsrSink::add(const ParsedExample& example) {
  for (size_t i = 0; i < example.size; ++i) {
    const IndexValuePair pair = example.pairs[i];
    current.indices.push_back(pair.index);
    current.values.push_back(pair.value);
  }
  // The end of this row is also the start of the next, so an example without pairs repeats the
  // previous value and still counts as a row.
  current.row_starts.push_back(current.indices.size());
  current.labels.push_back(example.label);
  if (example.dimension >= current.dimension)
    current.dimension = example.dimension;
}

// The part has the sink's own type, which the cast in append_part relies on.
std::unique_ptr<ExampleSink> CsrSink::new_part() {
  return std::make_unique<CsrSink>();
}

void CsrSink::close_current() {
  // No piece without rows is ever stored, so take_rows can treat an empty list as no rows at all.
  if (current.rows() == 0) return;
  pieces.push_back(std::move(current));
  // A fresh CsrRows brings back the leading 0 of row_starts, which the next add builds on and the
  // move took away.
  current = CsrRows();
}

void CsrSink::append_part(ExampleSink& part) {
  CsrSink& from = static_cast<CsrSink&>(part);
  from.close_current();
  // This sink's open rows must be closed before the part's pieces are added, or they would end up
  // after the later rows.
  close_current();
  for (CsrRows& piece : from.pieces) pieces.push_back(std::move(piece));
  from.pieces.clear();
}

namespace {

template <class T>
void copy_into(T* to, const CsrArray<T>& from) {
  // An empty array may have a null data(), which memcpy must not be given even for zero bytes.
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
  // Running totals: pieces of 2 and 3 rows with 5 and 4 pairs give first_row 0, 2, 5 and
  // first_pair 0, 5, 9. The last entries are the joined sizes.
  std::vector<size_t> first_row(count + 1, 0);
  std::vector<uint64_t> first_pair(count + 1, 0);
  CsrRows joined;
  for (size_t p = 0; p < count; ++p) {
    first_row[p + 1] = first_row[p] + pieces[p].rows();
    first_pair[p + 1] = first_pair[p] + pieces[p].indices.size();
    joined.dimension = std::max(joined.dimension, pieces[p].dimension);
  }
  joined.row_starts.resize(first_row[count] + 1);
  joined.indices.resize(first_pair[count]);
  joined.values.resize(first_pair[count]);
  joined.labels.resize(first_row[count]);
  parallel_for(count, worker_threads(), [&](size_t p, int) {
    const CsrRows& piece = pieces[p];
    copy_into(joined.indices.data() + first_pair[p], piece.indices);
    copy_into(joined.values.data() + first_pair[p], piece.values);
    copy_into(joined.labels.data() + first_row[p], piece.labels);
    uint64_t* starts = joined.row_starts.data() + first_row[p];
    // Begins at 1 because entry 0 of a piece is the end of the piece before, which that piece's
    // task writes; the very first 0 is kept by the resize. With 5 pairs before it, a piece's
    // starts 0, 1, 3, 4 add 6, 8, 9.
    for (size_t r = 1; r <= piece.rows(); ++r)
      starts[r] = first_pair[p] + piece.row_starts[r];
  });
  pieces.clear();
  return joined;
}

namespace {

// A thread is worth waking for this many rows; they are copied in blocks.
constexpr size_t kParallelRows = 4096;
constexpr size_t kRowsPerBlock = 1024;
// Pairs from which the rows' copy goes to an arena (a few huge pages).
constexpr size_t kArenaPairs = size_t(1) << 20;

template <class Index, class Value>
std::optional<std::string> starts_problem(const CsrArrays<Index, Value>& a) {
  if (a.columns > uint64_t(kLargestIndex) + 1)
    return "the matrix has " + std::to_string(a.columns) +
           " columns; a model holds at most " +
           std::to_string(uint64_t(kLargestIndex) + 1);
  if (a.row_starts[0] != 0) return "the first row does not start at 0";
  // Together with the first start of 0 and the bound on the last, this puts every start within the
  // arrays, so copy_row needs no range checks of its own. Equal neighbours are an empty row.
  for (size_t r = 0; r < a.rows; ++r)
    if (a.row_starts[r + 1] < a.row_starts[r])
      return "row " + std::to_string(r) + " ends before it starts";
  if (static_cast<uint64_t>(a.row_starts[a.rows]) > a.pairs)
    return "the rows hold more pairs than the index and value arrays";
  return std::nullopt;
}

// Copies row r into out; false when an index is outside the columns.
template <class Index, class Value>
bool copy_row(const CsrArrays<Index, Value>& a, size_t r, IndexValuePair* out) {
  const size_t begin = static_cast<size_t>(a.row_starts[r]);
  const size_t end = static_cast<size_t>(a.row_starts[r + 1]);
  for (size_t i = begin; i < end; ++i) {
    const Index index = a.indices[i];
    // The sign is tested before the cast, which would turn a negative index into a huge one. On
    // false, out may be partly filled.
    if (index < 0 || static_cast<uint64_t>(index) >= a.columns) return false;
    out[i - begin].index = static_cast<uint32_t>(index);
    out[i - begin].value = static_cast<double>(a.values[i]);
  }
  return true;
}

template <class Index, class Value>
std::optional<std::string> convert(const CsrArrays<Index, Value>& a,
                                   DataSet& examples, double bias) {
  examples = DataSet();
  if (std::optional<std::string> problem = starts_problem(a)) return problem;
  // With a bias each row holds one pair more, its bias feature, last.
  const size_t added = bias != 0 ? 1 : 0;
  const size_t first = static_cast<size_t>(a.row_starts[0]);
  // Starts 0, 2, 3 with a bias need 3 + 2 = 5 pairs: row 0 takes places 0 to 2 and row 1 places 3
  // and 4, each ending with its bias pair.
  const size_t count =
      static_cast<size_t>(a.row_starts[a.rows]) - first + added * a.rows;
  // A large matrix's pairs in an arena, whose pages the threads that copy
  // the rows touch first: a block is zeroed whole on this thread.
  IndexValuePair* pairs = count >= kArenaPairs ? examples.new_arena(count)
                                               : examples.new_block(count);
  examples.examples.resize(a.rows);
  examples.bias = bias;
  const size_t rows = a.rows;
  const int threads = threads_for(rows, kParallelRows);
  // The first bad row of each block of rows, as one thread would find it.
  const size_t blocks = (rows + kRowsPerBlock - 1) / kRowsPerBlock;
  // The value rows, one past the last row, means that a block has found no bad row. Each task
  // writes just its own entry, so no lock is needed.
  std::vector<size_t> bad_rows(blocks, rows);
  parallel_for(blocks, threads, [&](size_t b, int) {
    const size_t last = std::min(rows, (b + 1) * kRowsPerBlock);
    for (size_t r = b * kRowsPerBlock; r < last; ++r) {
      const size_t begin =
          static_cast<size_t>(a.row_starts[r]) - first + added * r;
      const size_t end =
          static_cast<size_t>(a.row_starts[r + 1]) - first + added * r;
      examples.examples[r] = ExampleView(pairs + begin, end - begin + added);
      // A bad row does not stop the block, but only its first one is recorded.
      if (!copy_row(a, r, pairs + begin) && bad_rows[b] == rows)
        bad_rows[b] = r;
      if (added != 0) pairs[end] = IndexValuePair{kUnplacedBias, bias};
    }
  });
  const size_t bad_row = *std::min_element(bad_rows.begin(), bad_rows.end());
  if (bad_row == rows) {
    examples.dimension = static_cast<uint32_t>(a.columns);
    return std::nullopt;
  }
  examples = DataSet();
  return "row " + std::to_string(bad_row) + " holds an index outside the " +
         std::to_string(a.columns) + " columns";
}

}  // namespace

std::optional<std::string> examples_of_rows(const CsrArrays<int32_t>& rows,
                                            DataSet& examples, double bias) {
  return convert(rows, examples, bias);
}

std::optional<std::string> examples_of_rows(const CsrArrays<int64_t>& rows,
                                            DataSet& examples, double bias) {
  return convert(rows, examples, bias);
}

std::optional<std::string> examples_of_rows(
    const CsrArrays<int32_t, float>& rows, DataSet& examples, double bias) {
  return convert(rows, examples, bias);
}

std::optional<std::string> examples_of_rows(
    const CsrArrays<int64_t, float>& rows, DataSet& examples, double bias) {
  return convert(rows, examples, bias);
}

}  // namespace brisvel
