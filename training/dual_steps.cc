/*
 * Supplies what a partition's round needs around its steps: the curvature of each example, the
 * random order of the steps, the prefetching ahead of them and the hand-over of the finished
 * change. The sweep shuffles once and then prefetches at every step. take_change empties the
 * thread's scratch, which has to be zero before another partition uses it.
 */
#include "training/dual_steps.h"

#include "data/system/prefetch.h"

namespace brisvel {

double curvature_of(ExampleView x) {
  bool increasing = true;
  for (size_t i = 1; i < x.size && increasing; ++i)
    increasing = x.pairs[i - 1].index < x.pairs[i].index;
  double sum = 0;
  if (increasing) {
    for (const IndexValuePair& pair : x) sum = sum + pair.value * pair.value;
    return sum;
  }
  // Index 3 held twice with values 1 and 2 has to count as (1 + 2)^2 = 9, not 1 + 4 = 5, because a
  // product with w applies both values to one weight.
  std::vector<IndexValuePair> sorted(x.begin(), x.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const IndexValuePair& a, const IndexValuePair& b) {
                     return a.index < b.index;
                   });
  for (size_t i = 0; i < sorted.size();) {
    double v = sorted[i].value;
    size_t j = i + 1;
    for (; j < sorted.size() && sorted[j].index == sorted[i].index; ++j)
      v = v + sorted[j].value;
    sum = sum + v * v;
    i = j;
  }
  return sum;
}

void take_change(ThreadScratch& s, uint32_t d, WeightChange& change) {
  // With d = 10, five noted coordinates choose dense values and four choose pairs; repeats in
  // touched still count here.
  if (2 * static_cast<uint64_t>(s.touched.size()) >= d) {
    change.dense = true;
    change.pairs.clear();
    // Trades buffers instead of copying. The one that comes back may hold older values or another
    // size, hence the clearing below.
    std::swap(change.values, s.change);
    if (s.change.size() != d)
      s.change.assign(d, 0.0);
    else
      std::fill(s.change.begin(), s.change.end(), 0.0);
  } else {
    change.dense = false;
    std::sort(s.touched.begin(), s.touched.end());
    // WithChange::add notes a coordinate again when its change had returned to 0, so it can be
    // listed twice.
    s.touched.erase(std::unique(s.touched.begin(), s.touched.end()),
                    s.touched.end());
    change.pairs.resize(s.touched.size());
    for (size_t i = 0; i < s.touched.size(); ++i) {
      const uint32_t j = s.touched[i];
      change.pairs[i] = IndexValuePair{j, s.change[j]};
      s.change[j] = 0;
    }
  }
  s.touched.clear();
}

namespace {

// SplitMix64: the state advances by the golden gamma, and each value is
// the state's mix64.
uint64_t splitmix64(uint64_t& state) {
  state += 0x9e3779b97f4a7c15ull;
  return mix64(state);
}

}  // namespace

void shuffle_by_splitmix(std::vector<uint32_t>& order, uint64_t seed) {
  uint64_t state = seed;
  const size_t m = order.size();
  for (size_t i = 0; i + 1 < m; ++i)
    std::swap(order[i], order[i + below(splitmix64(state), m - i)]);
}

void prefetch_ahead(const HeldExamples& held, const DualVariables& v,
                    const std::vector<uint32_t>& order, size_t t,
                    uint64_t first) {
  constexpr size_t kViews = 8, kPairs = 4;
  if (t + kViews < order.size())
    prefetch(&held.examples[first + order[t + kViews]]);
  if (t + kPairs < order.size()) {
    const uint64_t i = first + order[t + kPairs];
    // The view read here was itself prefetched four steps earlier.
    const ExampleView x = held.examples[i];
    const char* p = reinterpret_cast<const char*>(x.begin());
    const char* end = reinterpret_cast<const char*>(x.end());
    for (; p < end; p += 64) prefetch(p);
    prefetch(&v.alpha[i]);
    prefetch(&v.bound[i]);
    prefetch(&v.curvature[i]);
    prefetch(&held.labels[i]);
  }
}

}  // namespace brisvel
