// Room for a known number of pairs in one mapping of the address space, the
// storage of a data set read from a large file: its whole 2 MiB stretches
// are asked for as huge pages, so that filling it takes a few page faults
// instead of one per 4 KiB and the training's random reads of examples miss
// the address translation caches rarely; the rest of it, under 2 MiB, is
// plain pages, so that it holds no more memory than its pairs need.
// An arena may instead be a file's bytes mapped read-only (a data set's
// binary cache, data_cache.h): its pairs are then the page cache's, shared
// with every process that maps the file, and are never written.
#ifndef BRISVEL_DATA_PAIR_ARENA_H
#define BRISVEL_DATA_PAIR_ARENA_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "data/index_value_pair.h"

namespace brisvel {

class PairArena {
 public:
  // Room for count pairs; throws std::bad_alloc when it cannot be mapped.
  explicit PairArena(size_t count);
  // The first file_bytes of the file at path, open as fd, mapped read-only,
  // its count pairs starting at byte pairs_offset (a multiple of 4); throws
  // file_error(path) when it cannot be mapped.
  static PairArena mapped_file(int fd, const std::string& path,
                               uint64_t file_bytes, uint64_t pairs_offset,
                               size_t count);
  ~PairArena();
  PairArena(PairArena&& other) noexcept;
  PairArena& operator=(PairArena&& other) noexcept;
  PairArena(const PairArena&) = delete;
  PairArena& operator=(const PairArena&) = delete;

  IndexValuePair* pairs() const { return first; }
  size_t size() const { return count; }
  // The mapping's first byte: the file's, for a mapped file.
  const char* mapped() const { return static_cast<const char*>(mapping); }

 private:
  PairArena() = default;
  void release();

  void* mapping = nullptr;
  size_t mapped_bytes = 0;
  IndexValuePair* first = nullptr;
  size_t count = 0;
};

}  // namespace brisvel

#endif
