#include "training/scoring_set.h"

#include <algorithm>

#include "data/worker_threads.h"
#include "training/hinge.h"

namespace {

// Hinge arguments are computed a chunk at a time, on every thread, so that
// the buffer stays small whatever the size of the set (2 MiB); each chunk is
// then added to the sums in order. A chunk is large, so that a set of a few
// hundred thousand examples wakes the threads once or twice.
constexpr size_t kScoringChunk = size_t(1) << 18;

// Below this many examples a chunk is scored by one thread.
constexpr size_t kParallelExamples = 2048;

}  // namespace

void InMemoryScoringSet::accumulate(const WeightVector& w,
                                    OrderedSum& sum) const {
  const size_t count = std::min(examples.size(), labels.size());
  std::vector<double> arguments(std::min(count, kScoringChunk));
  const int threads = worker_threads();
  for (size_t first = 0; first < count; first += kScoringChunk) {
    const long size = static_cast<long>(std::min(kScoringChunk, count - first));
    if (threads == 1 || size < static_cast<long>(kParallelExamples)) {
      for (long i = 0; i < size; ++i)
        arguments[i] =
            hinge_argument(w, examples[first + i], labels[first + i]);
    } else {
#pragma omp parallel for num_threads(threads) schedule(static)
      for (long i = 0; i < size; ++i)
        arguments[i] =
            hinge_argument(w, examples[first + i], labels[first + i]);
    }
    sum.add(arguments.data(), static_cast<size_t>(size));
  }
}

double InMemoryScoringSet::mean_squared_norm() const {
  const size_t count = std::min(examples.size(), labels.size());
  double sum = 0;
  for (size_t i = 0; i < count; ++i) sum = sum + examples[i].snorm();
  return count == 0 ? 0 : sum / static_cast<double>(count);
}
