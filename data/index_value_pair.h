// One stored feature of an example, the unit of every store of pairs (a
// data set's arena, a vector, a block brought from other processes).
#ifndef BRISVEL_DATA_INDEX_VALUE_PAIR_H
#define BRISVEL_DATA_INDEX_VALUE_PAIR_H

#include <cstdint>

namespace brisvel {

// One stored feature: a 0-based coordinate and its value. Packed to 12
// bytes (the value 4-aligned), so that examples take the memory of a
// compressed sparse row matrix; a member is read and written by value (the
// compiler copies a packed member that a const reference would bind).
class __attribute__((packed, aligned(4))) IndexValuePair {
 public:
  uint32_t index;
  double value;
};
static_assert(sizeof(IndexValuePair) == 12, "a pair is 12 bytes");

}  // namespace brisvel

#endif
