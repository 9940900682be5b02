// Where each process's part of a set stands in the set's order: part r holds
// the examples [first(r), first(r + 1)), the parts following each other in
// rank order (a process may hold none).
#ifndef BRISVEL_MPI_PART_LAYOUT_H
#define BRISVEL_MPI_PART_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <vector>

class PartLayout {
 public:
  PartLayout() : offsets(1, 0) {}
  // The parts' example counts, in rank order.
  explicit PartLayout(const std::vector<uint64_t>& counts);

  uint64_t total() const { return offsets.back(); }
  uint64_t first(int rank) const { return offsets[static_cast<size_t>(rank)]; }
  // The process whose part holds the example at index (below total()).
  int owner(uint64_t index) const;

  std::vector<uint64_t> offsets;  // one more than the parts
};

#endif
