// A hint to bring one cache line into the caches ahead of its use: the
// trainers fetch the examples of their coming steps while the current one
// is computed. A prefetch reads nothing into the computation, so no result
// changes.
#ifndef BRISVEL_DATA_SYSTEM_PREFETCH_H
#define BRISVEL_DATA_SYSTEM_PREFETCH_H

namespace brisvel {

// One cache line at p. GCC's dead code elimination at -O2 drops
// __builtin_prefetch inside the trainers' loops, so on x86 the instruction
// is written out.
inline void prefetch(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 (%0)" : : "r"(p));
#else
  __builtin_prefetch(p);
#endif
}

}  // namespace brisvel

#endif
