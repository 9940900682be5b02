#include "data/pair_arena.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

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
