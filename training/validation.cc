/*
 * Both draws advance the one generator they are given, so the order of the calls decides which
 * numbers each gets and where later draws begin.
 */
#include "training/validation.h"

#include <algorithm>

#include "training/block_scores.h"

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
    // Without the guard a zero period would divide by zero. With num_iters 103 the period is 20,
    // so i = 3 lands in 60 to 79, before the final 102.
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

double validation_objective(const WeightVector& w, const ExampleBlock& sample,
                            double lambda) {
  const size_t m = sample.examples.size();
  std::vector<double> h(m);
  score_block(w, sample, 0, m, h.data());
  double sum = 0;
  // Arguments of 0.5, -2 and 1.5 add 0.5, 0 and 1.5, a mean of 2/3.
  for (size_t j = 0; j < m; ++j) sum = std::max(0.0, h[j]) + sum;
  return sum / static_cast<double>(sample.examples.size()) +
         (lambda * 0.5) * w.squared_norm;
}
