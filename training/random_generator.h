// Where a training's random draws come from. The default is the C library's
// rand(), which the library never seeds, so runs repeat to the last bit; a
// caller may pass another generator (seeded, recorded, replayed).
#ifndef BRISVEL_TRAINING_RANDOM_GENERATOR_H
#define BRISVEL_TRAINING_RANDOM_GENERATOR_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

class RandomGenerator {
 public:
  virtual ~RandomGenerator() = default;
  // A non-negative value, as rand() gives.
  virtual int next() = 0;
};

class CRandGenerator : public RandomGenerator {
 public:
  int next() override { return rand(); }
};

// A draw from n examples: the generator's value modulo n, both as unsigned
// 32-bit integers.
inline uint32_t draw_index(RandomGenerator& generator, uint32_t n) {
  return static_cast<uint32_t>(generator.next()) % n;
}

inline void draw_indices(RandomGenerator& generator, uint32_t n, uint32_t* out,
                         size_t count) {
  for (size_t i = 0; i < count; ++i) out[i] = draw_index(generator, n);
}

#endif
