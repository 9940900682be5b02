/*
 * Holds sparse examples as index-value pairs, either one vector at a time or gathered in a
 * DataSet. The DataSet copies pairs into blocks or hands out blocks and arenas to be filled, and
 * its examples are views that point into that storage. Those views stay valid because a block is
 * not grown past its capacity and storage changes hands by moves. A bias pair gets its real index
 * late, through place_bias.
 */
#include "data/simple_sparse_vec_hash.h"

#include <istream>
#include <ostream>
#include <utility>

#include "data/pair_arena.h"

namespace brisvel {

simple_sparse_vector::simple_sparse_vector(std::istream& is) {
  // If no count can be read, n is 0 and the vector stays empty; so it does for a negative count.
  int n = 0;
  is >> n;
  read_pairs(is, n);
}

simple_sparse_vector::simple_sparse_vector(std::istringstream& is, int n) {
  read_pairs(is, n);
}

// The stream would take "-3" as an unsigned index of 2^32 - 3; a sign on an
// index is refused instead, like any other text that is not an index.
static bool read_index(std::istream& is, uint32_t& index) {
  is >> std::ws;
  if (is.peek() == '-') return false;
  unsigned int u = 0;
  if (!(is >> u)) return false;
  index = u;
  return true;
}

void simple_sparse_vector::read_pairs(std::istream& is, int n) {
  for (int i = 0; i < n; ++i) {
    uint32_t index = 0;
    double value = 0;
    // Reading stops at the first bad or missing pair and keeps those before it, so the vector may
    // hold fewer than n.
    if (!read_index(is, index) || !(is >> value)) return;
    pairs.push_back(IndexValuePair{index, value});
  }
}

void simple_sparse_vector::scale(double s) {
  for (IndexValuePair& p : pairs) p.value = p.value * s;
}

uint32_t simple_sparse_vector::max_index() const {
  // An empty vector also gives 0, the same as one whose largest index is 0.
  uint32_t largest = 0;
  for (const IndexValuePair& p : pairs)
    if (p.index > largest) largest = p.index;
  return largest;
}

double simple_sparse_vector::snorm() const { return squared_norm_of(*this); }

void simple_sparse_vector::make_binary() {
  for (IndexValuePair& p : pairs) p.value = 1.0;
}

void simple_sparse_vector::print(std::ostream& os) const {
  for (const IndexValuePair& p : pairs)
    os << "(" << p.index << "," << p.value << ") ";
  os << "\n" << std::flush;
}

void simple_sparse_vector::zero() { pairs.clear(); }

double squared_norm_of(ExampleView x) {
  double sum = 0;
  for (const IndexValuePair& p : x) sum = sum + p.value * p.value;
  return sum;
}

std::vector<ExampleView> views_of(const std::vector<simple_sparse_vector>& x) {
  // The views point into the vectors of x, which must outlive them and not gain pairs meanwhile.
  return std::vector<ExampleView>(x.begin(), x.end());
}

namespace {

// The pairs of a block that is not sized ahead: large enough that the
// blocks are few, small enough that the last one's slack does not matter.
constexpr size_t kBlockPairs = size_t(1) << 16;

}  // namespace

void DataSet::reserve_pairs(size_t count) {
  // Room left in the last block is enough; otherwise a block of at least count pairs is opened,
  // and later adds fill it without moving it.
  if (!blocks.empty() &&
      blocks.back().capacity() - blocks.back().size() >= count)
    return;
  blocks.emplace_back().reserve(count);
}

void DataSet::add(const IndexValuePair* pairs, size_t count, int label,
                  uint32_t example_dimension) {
  // Growing a full block would move its pairs and leave earlier views dangling, so a new block is
  // opened instead. With 10 places free, an example of 12 pairs starts a block of 65536 and the 10
  // stay unused; one of 100000 pairs gets a block of its own size.
  if (blocks.empty() || blocks.back().capacity() - blocks.back().size() < count)
    blocks.emplace_back().reserve(count > kBlockPairs ? count : kBlockPairs);
  std::vector<IndexValuePair>& block = blocks.back();
  const size_t first = block.size();
  block.insert(block.end(), pairs, pairs + count);
  examples.emplace_back(block.data() + first, count);
  labels.push_back(label);
  if (example_dimension >= dimension) dimension = example_dimension;
}

void DataSet::add_with_bias(const IndexValuePair* pairs, size_t count,
                            int label, uint32_t example_dimension,
                            double bias_value) {
  const size_t held = count + 1;
  if (blocks.empty() || blocks.back().capacity() - blocks.back().size() < held)
    blocks.emplace_back().reserve(held > kBlockPairs ? held : kBlockPairs);
  std::vector<IndexValuePair>& block = blocks.back();
  const size_t first = block.size();
  block.insert(block.end(), pairs, pairs + count);
  // The bias goes last, where place_bias looks for it, and is part of the view: held is count + 1.
  block.push_back(IndexValuePair{kUnplacedBias, bias_value});
  examples.emplace_back(block.data() + first, held);
  labels.push_back(label);
  if (example_dimension >= dimension) dimension = example_dimension;
}

// The set owns the pairs its views point to, so it may write them.
void DataSet::place_bias(uint32_t index) {
  if (bias == 0) return;
  // Overwrites the last pair of every example, so with a nonzero bias each must end in a bias
  // pair.
  for (const ExampleView& x : examples)
    const_cast<IndexValuePair*>(x.pairs)[x.size - 1].index = index;
}

IndexValuePair* DataSet::new_block(size_t count) {
  // The block starts at its full size, so the caller can write all count pairs through the
  // pointer.
  std::vector<IndexValuePair>& block = blocks.emplace_back(count);
  return block.data();
}

// Defined here, where pair_arena.h makes PairArena complete, as unique_ptr needs in order to
// delete one.
DataSet::DataSet() = default;
DataSet::~DataSet() = default;
DataSet::DataSet(DataSet&&) noexcept = default;
DataSet& DataSet::operator=(DataSet&&) noexcept = default;

IndexValuePair* DataSet::new_arena(size_t count) {
  return arenas.emplace_back(std::make_unique<PairArena>(count))->pairs();
}

const IndexValuePair* DataSet::hold_arena(PairArena&& arena) {
  return arenas.emplace_back(std::make_unique<PairArena>(std::move(arena)))
      ->pairs();
}

void DataSet::append(DataSet&& other) {
  // Blocks and arenas are tested too, so that storage reserved before the first example is not
  // thrown away.
  if (labels.empty() && examples.empty() && blocks.empty() && arenas.empty()) {
    *this = std::move(other);
    other = DataSet();
    return;
  }
  for (std::unique_ptr<PairArena>& arena : other.arenas)
    arenas.push_back(std::move(arena));
  // A set without examples has no say in the dimension.
  if (!other.labels.empty() && other.dimension >= dimension)
    dimension = other.dimension;
  // The copied views remain right, because moving a block or an arena's unique_ptr leaves the
  // pairs where they are.
  examples.insert(examples.end(), other.examples.begin(), other.examples.end());
  labels.insert(labels.end(), other.labels.begin(), other.labels.end());
  for (std::vector<IndexValuePair>& block : other.blocks)
    blocks.push_back(std::move(block));
  other = DataSet();
}

}  // namespace brisvel
