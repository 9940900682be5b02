// Where a training's draws and its drawn examples come from. The draws come
// from a RandomGenerator: the C library's rand() by default, which the
// library never seeds, so that runs repeat to the last bit; a caller may pass
// another generator (seeded, recorded, replayed). The training makes the
// draws itself, a block at a time, and asks an ExampleSource for the
// examples of the whole block at once, so that a source can bring them from
// elsewhere (other processes, a memory map) before they are used.
#ifndef BRISVEL_TRAINING_SAMPLING_H
#define BRISVEL_TRAINING_SAMPLING_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "data/simple_sparse_vec_hash.h"

namespace brisvel {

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

// The draws of srand(seed) and then rand() from a state of its own, so that
// trainings beside each other on threads each make the draws that one alone
// makes with rand(): the C library's rand() is random(), whose state of 128
// bytes (its TYPE_3 generator) random_r keeps here.
class OwnRandGenerator : public RandomGenerator {
 public:
  explicit OwnRandGenerator(unsigned int seed = 1);
  OwnRandGenerator(const OwnRandGenerator&) = delete;
  OwnRandGenerator& operator=(const OwnRandGenerator&) = delete;
  // Starts afresh as srand(seed) starts rand().
  void seed(unsigned int seed);
  int next() override;

  uint64_t draws = 0;  // made since it was made

 private:
  char state[128] = {};
  random_data data = {};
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

// The validating trainer's draws: a sample of num_valid draws modulo n, in
// draw order (indices may repeat).
std::vector<uint32_t> draw_validation_sample(RandomGenerator& generator,
                                             int num_valid, uint32_t n);

// The iterations (0 for the first) after which the validating trainer
// scores its iterate: one in each fifth of the run for the first four, the
// last iteration for the fifth. Five values are drawn whatever num_iters is
// (the fifth is discarded), so the mini-batches always start after
// num_valid + 5 draws; below 5 iterations the fifths are empty and every
// iteration is scored.
std::vector<long long> draw_checkpoints(RandomGenerator& generator,
                                        int num_iters);

// The examples of a block of draws, in draw order.
struct ExampleBlock {
  std::vector<ExampleView> examples;
  std::vector<int> labels;
  // The examples' own weights, where the source holds some; else empty.
  std::vector<double> weights;
  // The pairs themselves, for sources that had to bring them: examples then
  // point into them.
  std::vector<std::vector<IndexValuePair>> storage;
};

// Draws are made this many at a time (fewer when a run needs fewer, and
// one batch when a batch is larger), so the source can fetch a block before
// its iterations and the buffers stay small.
constexpr size_t kBlockDraws = size_t(1) << 14;

class ExampleSource {
 public:
  virtual ~ExampleSource() = default;
  // The number of examples a draw chooses from.
  virtual uint64_t size() const = 0;
  // The draws of a block at the most. A source that copies the examples it
  // brings holds a block of them, and may want smaller blocks. The size of
  // the blocks changes no draw and no result.
  virtual size_t block_draws() const { return kBlockDraws; }
  // Fills block with the examples at these indices, in this order.
  virtual void fetch(const uint32_t* indices, size_t count,
                     ExampleBlock& block) = 0;
};

// No weights of examples: each weighs 1 (or its class's weight).
const std::vector<double>& no_example_weights();

// Examples and labels held in this process, as views: a data set's, or
// views made here of the contract's sequences of examples; and, where they
// are weighted, the examples' own weights, parallel to the labels.
class InMemoryExamples {
 public:
  InMemoryExamples(const std::vector<ExampleView>& examples,
                   const std::vector<int>& labels,
                   const std::vector<double>& weights = no_example_weights())
      : examples(examples), labels(labels), weights(weights) {}
  InMemoryExamples(const std::vector<simple_sparse_vector>& examples,
                   const std::vector<int>& labels)
      : own(views_of(examples)),
        examples(own),
        labels(labels),
        weights(no_example_weights()) {}
  explicit InMemoryExamples(const DataSet& set)
      : InMemoryExamples(set.examples, set.labels) {}
  InMemoryExamples(const InMemoryExamples&) = delete;
  InMemoryExamples& operator=(const InMemoryExamples&) = delete;

 private:
  std::vector<ExampleView> own;

 public:
  const std::vector<ExampleView>& examples;
  const std::vector<int>& labels;
  const std::vector<double>& weights;  // empty: none
};

// A source of examples held in this process; the block points into them.
class InMemorySource : public ExampleSource {
 public:
  template <class... Examples>
  explicit InMemorySource(const Examples&... examples) : data(examples...) {}
  uint64_t size() const override { return data.labels.size(); }
  void fetch(const uint32_t* indices, size_t count,
             ExampleBlock& block) override;

  const InMemoryExamples data;
};

}  // namespace brisvel

#endif
