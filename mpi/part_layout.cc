#include "mpi/part_layout.h"

#include <algorithm>

PartLayout::PartLayout(const std::vector<uint64_t>& counts) : offsets(1, 0) {
  for (uint64_t count : counts) offsets.push_back(offsets.back() + count);
}

// The last part that starts at or before index: an empty part starts where
// the next one does, so it is never the owner.
int PartLayout::owner(uint64_t index) const {
  const auto after = std::upper_bound(offsets.begin(), offsets.end(), index);
  return static_cast<int>(after - offsets.begin()) - 1;
}
