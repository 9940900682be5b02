// Room for a known number of pairs in one mapping of the address space, the
// storage of a data set read from a large file: its whole 2 MiB stretches
// are asked for as huge pages, so that filling it takes a few page faults
// instead of one per 4 KiB and the training's random reads of examples miss
// the address translation caches rarely; the rest of it, under 2 MiB, is
// plain pages, so that it holds no more memory than its pairs need.
#ifndef BRISVEL_DATA_PAIR_ARENA_H
#define BRISVEL_DATA_PAIR_ARENA_H

#include <cstddef>

#include "data/index_value_pair.h"

namespace brisvel {

class PairArena {
 public:
  // Room for count pairs; throws std::bad_alloc when it cannot be mapped.
  explicit PairArena(size_t count);
  ~PairArena();
  PairArena(PairArena&& other) noexcept;
  PairArena& operator=(PairArena&& other) noexcept;
  PairArena(const PairArena&) = delete;
  PairArena& operator=(const PairArena&) = delete;

  IndexValuePair* pairs() const { return first; }
  size_t size() const { return count; }

 private:
  void release();

  void* mapping = nullptr;
  size_t mapped_bytes = 0;
  IndexValuePair* first = nullptr;
  size_t count = 0;
};

}  // namespace brisvel

#endif
