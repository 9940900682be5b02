/*
 * Adds partial results in a fixed order and keeps the whole training set in one process. hold
 * comes first: it fills held_ with copies of the labels and weights, and the later calls use
 * held_.index to return from held order to the set's order. Where threads share work, each writes
 * a range of coordinates or places of examples that no other writes, so the split does not reach
 * the bits.
 */
#include "training/partitions.h"

#include <algorithm>

#include "data/system/threads.h"

namespace brisvel {

void add_changes_in_order(const WeightChange* changes, size_t count,
                          uint32_t begin, uint32_t end, double* to) {
  // A caller may cut the coordinates into ranges: each coordinate still meets the changes in the
  // order 0, 1, 2 and so on, which fixes its rounding.
  for (size_t k = 0; k < count; ++k) {
    const WeightChange& c = changes[k];
    if (c.dense) {
      const double* v = c.values.data();
      for (uint32_t j = begin; j < end; ++j) to[j] = to[j] + v[j];
      continue;
    }
    // The pairs' indices increase, so the search finds where the range starts: of pairs at 2, 5
    // and 9, the range [4, 9) adds 5 alone.
    auto p = std::lower_bound(
        c.pairs.begin(), c.pairs.end(), begin,
        [](const IndexValuePair& pair, uint32_t i) { return pair.index < i; });
    for (; p != c.pairs.end() && p->index < end; ++p)
      to[p->index] = to[p->index] + p->value;
  }
}

void PartitionedSet::add_blocks_in_order(const double* own, uint64_t count,
                                         size_t length, double* out) {
  for (uint64_t b = 0; b < count; ++b) {
    const double* block = own + b * length;
    for (size_t j = 0; j < length; ++j) out[j] = out[j] + block[j];
  }
}

void held_hinge_arguments(const WeightVector& w, const HeldExamples& held,
                          uint64_t pairs, double* out) {
  for_each_held(held, pairs, [&](uint64_t h) {
    out[h] = hinge_argument(w, held.examples[h], held.labels[h]);
  });
}

void InMemoryPartitionedSet::hold(const PartitionPlan& plan,
                                  const ClassWeights& classes) {
  run = PartitionRun{0, plan.partitions};
  const double* weights = own_weights.empty() ? nullptr : own_weights.data();
  hold_examples(
      plan, run, set.labels.size(), [](uint64_t e) { return e; },
      [&](uint64_t e, ExampleView& x, int& label, double& weight) {
        x = set.examples[e];
        label = set.labels[e];
        weight = hinge_weight(classes, label, weights, e);
      },
      held_);
}

void InMemoryPartitionedSet::sum_changes(
    const std::vector<WeightChange>& changes, uint32_t d,
    std::vector<double>& sum) {
  // resize keeps the last round's values, so each range is zeroed before the changes are added to
  // it.
  sum.resize(d);
  double* const s = sum.data();
  const WeightChange* const c = changes.data();
  const size_t count = changes.size();
  for_coordinates(d, [=](uint32_t begin, uint32_t end) {
    std::fill(s + begin, s + end, 0.0);
    add_changes_in_order(c, count, begin, end, s);
  });
}

void InMemoryPartitionedSet::sum_in_set_order(const WeightVector&,
                                              const double* hinge_arguments,
                                              OrderedSum& sum) {
  const uint64_t n = held_.size();
  arguments.resize(n);
  // In memory order, which is the set's: the writes go in order.
  double* const to = arguments.data();
  // held_.index is a permutation of 0 to n - 1 here, so no two threads write one place and none
  // stays unfilled.
  for_each_held(held_, n,
                [&](uint64_t h) { to[held_.index[h]] = hinge_arguments[h]; });
  sum.add(arguments.data(), set.labels.data(),
          own_weights.empty() ? nullptr : own_weights.data(), n);
}

template <class T>
std::vector<T> InMemoryPartitionedSet::scattered(
    const std::vector<T>& own) const {
  // own needs one value per held example: with index {2, 0, 1}, own {a, b, c} becomes {b, c, a}.
  std::vector<T> all(own.size());
  for (size_t h = 0; h < own.size(); ++h) all[held_.index[h]] = own[h];
  return all;
}

std::vector<double> InMemoryPartitionedSet::in_set_order(
    const std::vector<double>& own) {
  return scattered(own);
}

std::vector<uint8_t> InMemoryPartitionedSet::in_set_order(
    const std::vector<uint8_t>& own) {
  return scattered(own);
}

}  // namespace brisvel
