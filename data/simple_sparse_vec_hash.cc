#include "data/simple_sparse_vec_hash.h"

#include <istream>
#include <ostream>

namespace brisvel {

simple_sparse_vector::simple_sparse_vector(std::istream& is) {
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
    IndexValuePair pair;
    if (!read_index(is, pair.index) || !(is >> pair.value)) return;
    pairs.push_back(pair);
  }
}

void simple_sparse_vector::scale(double s) {
  for (IndexValuePair& p : pairs) p.value = p.value * s;
}

uint32_t simple_sparse_vector::max_index() const {
  uint32_t largest = 0;
  for (const IndexValuePair& p : pairs)
    if (p.index > largest) largest = p.index;
  return largest;
}

double simple_sparse_vector::snorm() const {
  double sum = 0;
  for (const IndexValuePair& p : pairs) sum = sum + p.value * p.value;
  return sum;
}

void simple_sparse_vector::make_binary() {
  for (IndexValuePair& p : pairs) p.value = 1.0;
}

void simple_sparse_vector::print(std::ostream& os) const {
  for (const IndexValuePair& p : pairs)
    os << "(" << p.index << "," << p.value << ") ";
  os << "\n" << std::flush;
}

void simple_sparse_vector::zero() { pairs.clear(); }

}  // namespace brisvel
