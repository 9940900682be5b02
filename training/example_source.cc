/*
 * Answers a block of draws from memory: pointers into the source's vector, which must outlive
 * their use, and copied labels.
 */
#include "training/example_source.h"

void InMemorySource::fetch(const uint32_t* indices, size_t count,
                           ExampleBlock& block) {
  block.examples.resize(count);
  block.labels.resize(count);
  for (size_t i = 0; i < count; ++i) {
    block.examples[i] = &examples[indices[i]];
    block.labels[i] = labels[indices[i]];
  }
}
