#include "training/averaging.h"

#include <algorithm>
#include <vector>

#include "data/system/threads.h"
#include "data/system/vector_units.h"

namespace brisvel {

namespace {

// A block ends after this many iterations, or once its violators hold this
// many pairs, so that its record stays small beside the vectors.
constexpr size_t kBlockIterations = 4096;
constexpr size_t kBlockPairs = size_t(1) << 19;

// Coordinates replayed together: the chunk's values and sum (16 KiB) stay
// in the first-level cache through all of the block's iterations.
constexpr size_t kChunkCoordinates = 1024;

// A thread is worth waking for this many additions (about half a
// millisecond of them).
constexpr uint64_t kTermsPerThread = uint64_t(1) << 22;

}  // namespace

RunningAverage::RunningAverage(WeightVector& sum, double weight)
    : sum(sum), weight(weight) {}

void RunningAverage::add(const WeightVector& w, const StepScratch& step) {
  if (step.rewrote_values || !start_known || w.dimension != sum.dimension ||
      sum.multiplier != 1) {
    bring_up_to_date();
    add_at_once(w);
    start_known = !step.rewrote_values && w.dimension == sum.dimension &&
                  sum.multiplier == 1;
    if (start_known) start.assign(w.values, w.values + w.dimension);
    return;
  }
  multipliers.push_back(w.multiplier);
  add_multipliers.push_back(step.add_multiplier);
  first_violator.push_back(violators.size());
  violators.insert(violators.end(), step.violators.begin(),
                   step.violators.end());
  weights.insert(weights.end(), step.weights.begin(), step.weights.end());
  for (const ExampleView& x : step.violators) recorded_pairs += x.size;
  if (multipliers.size() >= kBlockIterations || recorded_pairs >= kBlockPairs)
    replay();
}

void RunningAverage::bring_up_to_date() {
  if (!multipliers.empty()) replay();
}

void RunningAverage::add_at_once(const WeightVector& w) {
  sum.add_values(w, weight);
}

void RunningAverage::replay() {
  const size_t iterations = multipliers.size();
  const size_t chunks =
      (size_t(sum.dimension) + kChunkCoordinates - 1) / kChunkCoordinates;
  const int threads =
      threads_for(uint64_t(sum.dimension) * iterations, kTermsPerThread);
  const size_t slices = static_cast<size_t>(threads);
  first_violator.push_back(violators.size());
  // The lists keep their room from block to block: a block's updates take
  // megabytes, which the system would clear again for every new list.
  if (updates.size() < slices * chunks) updates.resize(slices * chunks);
  for (size_t i = 0; i < slices * chunks; ++i) updates[i].clear();
  parallel_for(slices, threads,
               [&](size_t slice, int) { sort_updates(slice, slices); });
  parallel_for(chunks, threads,
               [&](size_t chunk, int) { replay_chunk(chunk, slices, chunks); });
  multipliers.clear();
  add_multipliers.clear();
  first_violator.clear();
  violators.clear();
  weights.clear();
  recorded_pairs = 0;
}

// The updates of the iterations of one slice, as WeightVector::add makes
// them (a pair beyond the dimension is skipped), put with their chunk.
void RunningAverage::sort_updates(size_t slice, size_t slices) {
  const size_t iterations = multipliers.size();
  const size_t chunks =
      (size_t(sum.dimension) + kChunkCoordinates - 1) / kChunkCoordinates;
  std::vector<Update>* mine = updates.data() + slice * chunks;
  const size_t end = iterations * (slice + 1) / slices;
  for (size_t t = iterations * slice / slices; t < end; ++t) {
    for (size_t v = first_violator[t]; v < first_violator[t + 1]; ++v) {
      const double s = weights[v];
      for (const IndexValuePair& pair : violators[v]) {
        const uint32_t j = pair.index;
        if (j >= sum.dimension) continue;
        mine[j / kChunkCoordinates].push_back(
            Update{static_cast<uint32_t>(t), j, pair.value * s});
      }
    }
  }
}

// The chunk's values from the block's start through each iteration: first
// the iteration's updates, y + t / a as the step made them, then its term
// of the sum.
void RunningAverage::replay_chunk(size_t chunk, size_t slices, size_t chunks) {
  const size_t begin = chunk * kChunkCoordinates;
  const size_t n =
      std::min(size_t(sum.dimension), begin + kChunkCoordinates) - begin;
  double* const values = start.data() + begin;
  double* const a = sum.values + begin;
  const CoordinateKernels& kernels = coordinate_kernels();
  size_t slice = 0, next = 0;
  const std::vector<Update>* list = &updates[chunk];
  for (size_t t = 0; t < multipliers.size(); ++t) {
    for (;;) {
      while (next == list->size() && slice + 1 < slices) {
        ++slice;
        next = 0;
        list = &updates[slice * chunks + chunk];
      }
      if (next == list->size() || (*list)[next].iteration != t) break;
      const Update& u = (*list)[next++];
      double& y = values[u.index - begin];
      y = y + u.term / add_multipliers[t];
    }
    kernels.add_scaled(a, values, multipliers[t], weight, n);
  }
}

}  // namespace brisvel
