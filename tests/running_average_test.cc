// The running average added a block of iterations at a time gives the bits
// of adding the whole vector after every iteration: over several blocks and
// chunks of coordinates, on several threads, with steps that rewrite every
// value (a fold, a scale by 0) among those that update a few, with
// repeated indices, pairs beyond the dimension, and the sum read in between.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "data/WeightVector.h"
#include "training/averaging.h"

using namespace brisvel;

namespace {

uint64_t bits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

void expect_same_values(const WeightVector& got, const WeightVector& want) {
  ASSERT_EQ(got.multiplier, want.multiplier);
  for (uint32_t i = 0; i < got.dimension; ++i)
    ASSERT_EQ(bits(got.values[i]), bits(want.values[i])) << "coordinate " << i;
}

TEST(RunningAverageTest, BlocksGiveTheBitsOfAnAddAfterEveryIteration) {
  const uint32_t dimension = 5003;  // three chunks, the last one short
  std::mt19937 rng(5);
  // A pool of examples, a few with pairs beyond the dimension or repeated.
  std::vector<std::vector<IndexValuePair>> pool(300);
  for (std::vector<IndexValuePair>& x : pool) {
    const int size = 1 + int(rng() % 60);
    for (int p = 0; p < size; ++p) {
      uint32_t index = rng() % dimension;
      if (rng() % 50 == 0) index = dimension + rng() % 4;
      if (p > 0 && rng() % 10 == 0) index = x.back().index;
      x.push_back({index, std::uniform_real_distribution<double>(-1, 1)(rng)});
    }
  }
  for (const int steps : {7, 5000, 9000}) {
    SCOPED_TRACE(std::to_string(steps) + " steps");
    WeightVector w(dimension), deferred(dimension), at_once(dimension);
    RunningAverage average(deferred, 1.0 / 3000);
    StepScratch step;
    for (int t = 0; t < steps; ++t) {
      step.violators.clear();
      step.weights.clear();
      step.rewrote_values = false;
      const unsigned kind = rng() % 100;
      if (kind == 0) {
        w.fold_multiplier();
        step.rewrote_values = true;
      } else if (kind == 1) {
        w.scale(0.0);
        step.rewrote_values = true;
      }
      w.scale(1 - 1.0 / (t + 2));
      step.add_multiplier = w.multiplier;
      for (unsigned v = rng() % 4; v > 0; --v) {
        const std::vector<IndexValuePair>& x = pool[rng() % pool.size()];
        step.violators.push_back(ExampleView(x.data(), x.size()));
        step.weights.push_back((rng() % 2 ? 1.0 : -1.0) / (t + 2));
      }
      for (size_t v = 0; v < step.violators.size(); ++v)
        w.add(step.violators[v], step.weights[v]);
      average.add(w, step);
      at_once.add_values(w, 1.0 / 3000);
      if (t % 2500 == 1234) {
        average.bring_up_to_date();
        expect_same_values(deferred, at_once);
      }
    }
    average.bring_up_to_date();
    expect_same_values(deferred, at_once);
  }
}

}  // namespace
