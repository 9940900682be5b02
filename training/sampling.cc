/*
 * Draws generator values, turns them into sample indices and checkpoint iterations, and gathers
 * examples held in memory by index. A repeatable run rests on how many values are taken and in
 * what order, so one draw more or fewer here shifts all that follow.
 */
#include "training/sampling.h"

#include "data/brisvel_error.h"

namespace brisvel {

OwnRandGenerator::OwnRandGenerator(unsigned int seed) {
  if (initstate_r(seed, state, sizeof state, &data) != 0)
    throw BrisvelError(ErrorKind::kParams, "the generator cannot start");
}

// Reuses the state buffer that the constructor set up, and leaves draws as it was: the count runs
// on across seeds.
void OwnRandGenerator::seed(unsigned int seed) { srandom_r(seed, &data); }

int OwnRandGenerator::next() {
  int32_t value = 0;
  random_r(&data, &value);
  ++draws;
  return value;
}

std::vector<uint32_t> draw_validation_sample(RandomGenerator& generator,
                                             int num_valid, uint32_t n) {
  std::vector<uint32_t> sample(num_valid);
  draw_indices(generator, n, sample.data(), sample.size());
  return sample;
}

std::vector<long long> draw_checkpoints(RandomGenerator& generator,
                                        int num_iters) {
  const int period = num_iters / 5;
  std::vector<long long> checkpoints;
  for (int i = 0; i < 4; ++i) {
    const int draw = generator.next();
    // With num_iters 12 the period is 2: the four fall in 0-1, 2-3, 4-5 and 6-7, and the last is
    // 11.
    if (period > 0) checkpoints.push_back(i * period + draw % period);
  }
  generator.next();
  if (period > 0) {
    checkpoints.push_back(num_iters - 1);
  } else {
    for (int i = 0; i < num_iters; ++i) checkpoints.push_back(i);
  }
  return checkpoints;
}

const std::vector<double>& no_example_weights() {
  static const std::vector<double> none;
  return none;
}

void InMemorySource::fetch(const uint32_t* indices, size_t count,
                           ExampleBlock& block) {
  block.examples.resize(count);
  block.labels.resize(count);
  for (size_t i = 0; i < count; ++i) {
    block.examples[i] = data.examples[indices[i]];
    block.labels[i] = data.labels[indices[i]];
  }
  if (data.weights.empty()) {
    // A reused block may still hold the weights of an earlier fetch.
    block.weights.clear();
    return;
  }
  block.weights.resize(count);
  for (size_t i = 0; i < count; ++i)
    block.weights[i] = data.weights[indices[i]];
}

}  // namespace brisvel
