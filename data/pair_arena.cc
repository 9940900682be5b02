#include "data/pair_arena.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <utility>

#include "data/brisvel_error.h"

namespace brisvel {

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

}  // namespace

PairArena::PairArena(size_t pairs) : count(pairs) {
  if (pairs == 0) return;
  const size_t bytes = pairs * sizeof(IndexValuePair);
  if (bytes / sizeof(IndexValuePair) != pairs) throw std::bad_alloc();
  // One huge page more than needed, so that the pairs can start at a huge
  // page's boundary; the part not used is never touched, so never resident.
  mapped_bytes = bytes + kHugePage;
  mapping = mmap(nullptr, mapped_bytes, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) {
    mapping = nullptr;
    throw std::bad_alloc();
  }
  const uintptr_t start = reinterpret_cast<uintptr_t>(mapping);
  const uintptr_t aligned =
      (start + kHugePage - 1) & ~(uintptr_t(kHugePage) - 1);
  first = reinterpret_cast<IndexValuePair*>(aligned);
#ifdef MADV_HUGEPAGE
  const size_t whole = bytes / kHugePage * kHugePage;
  // Advice only: where the system gives no huge pages, plain ones serve.
  if (whole > 0) madvise(first, whole, MADV_HUGEPAGE);
#endif
}

PairArena PairArena::mapped_file(int fd, const std::string& path,
                                 uint64_t file_bytes, uint64_t pairs_offset,
                                 size_t count) {
  PairArena arena;
  if (file_bytes == 0) return arena;
  const size_t bytes = static_cast<size_t>(file_bytes);
  // At a huge page's boundary, in room reserved for it, so that the kernel
  // can map the file's cached pages a huge page at a time.
  void* room = mmap(nullptr, bytes + kHugePage, PROT_NONE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) throw system_file_error(path, errno);
  const uintptr_t start = reinterpret_cast<uintptr_t>(room);
  char* const aligned = reinterpret_cast<char*>((start + kHugePage - 1) &
                                                ~(uintptr_t(kHugePage) - 1));
  void* mapping =
      mmap(aligned, bytes, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0);
  if (mapping == MAP_FAILED) {
    const int error = errno;
    munmap(room, bytes + kHugePage);
    throw system_file_error(path, error);
  }
  // The room around the file is given back.
  char* const end = aligned + bytes;
  if (aligned > static_cast<char*>(room))
    munmap(room, static_cast<size_t>(aligned - static_cast<char*>(room)));
  munmap(end, static_cast<size_t>(static_cast<char*>(room) + bytes + kHugePage -
                                  end));
#ifdef MADV_HUGEPAGE
  // Advice only: where the page cache holds the file in huge pages, each is
  // mapped whole (a fault and a table entry for 2 MiB instead of 512).
  madvise(mapping, bytes, MADV_HUGEPAGE);
#endif
  arena.mapping = mapping;
  arena.mapped_bytes = bytes;
  arena.first = reinterpret_cast<IndexValuePair*>(static_cast<char*>(mapping) +
                                                  pairs_offset);
  arena.count = count;
  return arena;
}

PairArena::~PairArena() { release(); }

void PairArena::release() {
  if (mapping != nullptr) munmap(mapping, mapped_bytes);
  mapping = nullptr;
}

PairArena::PairArena(PairArena&& other) noexcept
    : mapping(std::exchange(other.mapping, nullptr)),
      mapped_bytes(std::exchange(other.mapped_bytes, 0)),
      first(std::exchange(other.first, nullptr)),
      count(std::exchange(other.count, 0)) {}

PairArena& PairArena::operator=(PairArena&& other) noexcept {
  if (this != &other) {
    release();
    mapping = std::exchange(other.mapping, nullptr);
    mapped_bytes = std::exchange(other.mapped_bytes, 0);
    first = std::exchange(other.first, nullptr);
    count = std::exchange(other.count, 0);
  }
  return *this;
}

}  // namespace brisvel
