#include "training/scoring_set.h"

#include <algorithm>

#include "training/hinge.h"

namespace {

// Hinge arguments are computed a chunk at a time, so that the buffer stays
// small whatever the size of the set.
constexpr size_t kScoringChunk = 4096;

}  // namespace

void InMemoryScoringSet::accumulate(const WeightVector& w,
                                    OrderedSum& sum) const {
  const size_t count = std::min(examples.size(), labels.size());
  std::vector<double> arguments(std::min(count, kScoringChunk));
  for (size_t first = 0; first < count; first += kScoringChunk) {
    const size_t size = std::min(kScoringChunk, count - first);
    for (size_t i = 0; i < size; ++i)
      arguments[i] = hinge_argument(w, examples[first + i], labels[first + i]);
    sum.add(arguments.data(), size);
  }
}
