// Where a training's drawn examples come from. The training makes the draws
// itself (from its generator, modulo size()) and asks the source for the
// examples of a whole block of draws at once, so that a source can bring
// them from elsewhere (other processes, a memory map) before they are used.
#ifndef BRISVEL_TRAINING_EXAMPLE_SOURCE_H
#define BRISVEL_TRAINING_EXAMPLE_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "data/simple_sparse_vec_hash.h"

// The examples of a block of draws, in draw order.
struct ExampleBlock {
  std::vector<const simple_sparse_vector*> examples;
  std::vector<int> labels;
  // The examples themselves, for sources that had to bring them: examples
  // then points into it.
  std::vector<simple_sparse_vector> storage;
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

// Examples and labels held in this process; the block points into them.
class InMemorySource : public ExampleSource {
 public:
  InMemorySource(const std::vector<simple_sparse_vector>& examples,
                 const std::vector<int>& labels)
      : examples(examples), labels(labels) {}
  uint64_t size() const override { return labels.size(); }
  void fetch(const uint32_t* indices, size_t count,
             ExampleBlock& block) override;

  const std::vector<simple_sparse_vector>& examples;
  const std::vector<int>& labels;
};

#endif
