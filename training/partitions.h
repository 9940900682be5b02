// The training set of the dual solver, cut into K logical partitions that do
// not depend on the order of the file: example i belongs to the partition
// that a hash of i picks (PartitionPlan), so that a file sorted by label (or
// by anything) gives every partition a sample of the whole. Each round every
// partition changes its own dual variables against the round's weights, on
// its own; the partitions' changes of the weights are then added, partition
// after partition in order. So a partition is the unit of work, and K alone
// (never the threads or the processes) decides the bits.
//
// A process holds the examples of the partitions it runs, partition after
// partition, each partition's in the set's order: in one process all of
// them; across processes each process's own (mpi/dual_parts.h moves them
// there once).
#ifndef BRISVEL_TRAINING_PARTITIONS_H
#define BRISVEL_TRAINING_PARTITIONS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "data/WeightVector.h"
#include "data/simple_sparse_vec_hash.h"
#include "data/system/prefetch.h"
#include "data/system/threads.h"
#include "options/train_params.h"
#include "training/scoring.h"

namespace brisvel {

// SplitMix64's output function (Steele, Lea and Flood, "Fast Splittable
// Pseudorandom Number Generators", OOPSLA 2014): a bijection of 64-bit
// words whose every output bit depends on every input bit.
inline uint64_t mix64(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// A value below range from a uniform 64-bit word r: the high half of the
// 128-bit product r * range (Lemire, "Fast Random Integer Generation in an
// Interval", 2019, without its rejection step: the bias is below
// range / 2^64).
inline uint64_t below(uint64_t r, uint64_t range) {
  return static_cast<uint64_t>((static_cast<unsigned __int128>(r) * range) >>
                               64);
}

// Example i of the set belongs to partition below(mix64(i), K): the sizes
// differ by about the square root of n / K, whatever the order of the file.
class PartitionPlan {
 public:
  PartitionPlan(uint64_t examples, int partitions)
      : examples(examples), partitions(partitions) {}
  int partition_of(uint64_t i) const {
    return static_cast<int>(below(mix64(i), static_cast<uint64_t>(partitions)));
  }

  uint64_t examples;
  int partitions;
};

// The partitions [first, end) that a process runs.
struct PartitionRun {
  int first = 0, end = 0;
  int count() const { return end - first; }
};

// The examples of the partitions a process runs, partition after partition,
// each partition's in the set's order, with what a step needs of each.
struct HeldExamples {
  std::vector<ExampleView> examples;
  std::vector<int> labels;  // 1 or -1, of the problem trained
  // The weight of each hinge term (hinge_weight: the class's times the
  // example's own): its dual variable lies in [0, C weight].
  std::vector<double> weights;
  std::vector<uint64_t> index;  // each example's place in the set
  // Held partition k (of the run's) holds [starts[k], starts[k + 1]).
  std::vector<uint64_t> starts;
  // The held places in the order of the examples they were taken from (the
  // set's order in one process), which is the order of their pairs in
  // memory: with K > 1 the held order jumps about in it, and a pass in
  // which each example's work is its own reads the pairs as one stream
  // this way.
  std::vector<uint64_t> in_memory_order;
  uint64_t size() const { return labels.size(); }
};

// Each thread of a pass over the held examples gets at least this many
// pairs (about a millisecond of work): below that, waking the threads costs
// more than their work.
constexpr uint64_t kPairsPerThread = uint64_t(1) << 20;

// body(h) for every held example h, `pairs` pairs in all, in memory order,
// in chunks on as many threads as the pairs are worth; each example's work
// is its own, so neither the order nor the split changes a bit.
template <class Body>
void for_each_held(const HeldExamples& held, uint64_t pairs, Body&& body);

// for_each_held fetches the view of the example this many ahead: with K > 1
// the views lie in K streams, too many for the processor to follow.
constexpr uint64_t kHeldAhead = 16;

// out[h] = the hinge argument of held example h with w (hinge_argument's
// bits), for every held example, `pairs` pairs in all.
void held_hinge_arguments(const WeightVector& w, const HeldExamples& held,
                          uint64_t pairs, double* out);

// One partition's change of the weights in a round: dense (a value for
// every coordinate) or sparse (pairs of increasing index), whichever its
// examples make smaller. Either form adds the same bits: a coordinate it
// leaves out changes by +0, which changes no weight.
struct WeightChange {
  bool dense = false;
  std::vector<double> values;         // dense
  std::vector<IndexValuePair> pairs;  // sparse
};

// The running sums that travel over the partitions (sum_over_partitions):
// of the dual variables, and of the gap's estimate.
constexpr int kPartitionSums = 2;

// to[j] = to[j] + change[j] for j in [begin, end), for each change in turn.
void add_changes_in_order(const WeightChange* changes, size_t count,
                          uint32_t begin, uint32_t end, double* to);

// The training set as the dual solver holds it: in one process, or in parts
// across processes. Every process calls each function (but the accessors)
// at the same point of the training.
class PartitionedSet {
 public:
  virtual ~PartitionedSet() = default;
  // The examples of the whole set.
  virtual uint64_t size() = 0;
  // Arranges that this process holds the examples of its partitions of
  // plan with the set's labels as they are now (a problem's), and their
  // hinge terms' weights by these class weights; called once a problem.
  virtual void hold(const PartitionPlan& plan, const ClassWeights& classes) = 0;
  virtual PartitionRun held() const = 0;
  virtual const HeldExamples& examples() const = 0;
  // sum[j] = 0 + the changes of every partition at coordinate j, in
  // partition order; changes are this process's partitions', in order.
  // Every process ends with the same sum, of d coordinates.
  virtual void sum_changes(const std::vector<WeightChange>& changes, uint32_t d,
                           std::vector<double>& sum) = 0;
  // The values of w of the process that runs partition 0, to every process
  // (with one partition, which changes the weights in place).
  virtual void share(WeightVector& w) = 0;
  // Running sums over the partitions in order: sums holds, while add_own
  // adds this process's partitions' terms in order, the sums of the
  // partitions before them; then every process holds the sums over all.
  virtual void sum_over_partitions(double (&sums)[kPartitionSums],
                                   const std::function<void()>& add_own) = 0;
  // Hands sum the hinge arguments of the set's examples with w (which
  // hinge_arguments holds for the held ones, in held order) in the set's
  // order, with the set's labels and weights, as the measurement of the
  // training set hands them: the objective of the gap is the printed one,
  // to the bit. Every process ends with the same sums.
  virtual void sum_in_set_order(const WeightVector& w,
                                const double* hinge_arguments,
                                OrderedSum& sum) = 0;
  // Whether this process writes the run's files (its checkpoints).
  virtual bool writes() const = 0;
  // Values of the held examples (in held order) in the set's order, on the
  // writing process (others get nothing); and values of the run's
  // partitions in partition order.
  virtual std::vector<double> in_set_order(const std::vector<double>& own) = 0;
  virtual std::vector<uint8_t> in_set_order(
      const std::vector<uint8_t>& own) = 0;
  virtual std::vector<double> in_partition_order(
      const std::vector<double>& own) = 0;

  // Newton's method's view of the set (newton_solver.h), whose sums over
  // the examples are taken in blocks, fixed ranges of the set's order
  // (block b of B: [n b / B, n (b + 1) / B)): arranges that this process
  // holds a run of whole blocks in the set's order (one partition), with
  // labels and weights as hold gives them. In one process: all of them.
  virtual void hold_blocks(uint64_t blocks, const ClassWeights& classes) {
    (void)blocks;
    hold(PartitionPlan(size(), 1), classes);
  }
  // sums[0, count) holds, in each process in turn, the running sums of the
  // processes before it while add_own adds its held examples' terms in
  // held order; then every process holds the sums over the whole set.
  virtual void sum_in_held_order(double* sums, int count,
                                 const std::function<void()>& add_own) {
    (void)sums;
    (void)count;
    add_own();
  }
  // out[j] = out[j] + each block's value at j, in block order, over the
  // blocks of every process (own: this process's `count` blocks of `length`
  // values, in order); out enters the same in every process, and leaves so.
  virtual void add_blocks_in_order(const double* own, uint64_t count,
                                   size_t length, double* out);
  // values[j] = the largest of every process's values[j].
  virtual void max_of_all(std::vector<double>& values) { (void)values; }
  // The processes that hold the set.
  virtual int processes() const { return 1; }
};

// Builds the held examples of the partitions [run.first, run.end) of plan
// from count examples in the set's order: index_of(e) gives the place in
// the set of the e-th, and example(e, view, label, weight) its view, label
// and weight (asked for the held ones only): a counting pass, then a
// filling one.
template <class IndexOf, class Example>
void hold_examples(const PartitionPlan& plan, PartitionRun run, uint64_t count,
                   IndexOf index_of, Example example, HeldExamples& held);

// The whole set in this process: a data set's examples and labels (which
// the classifier rewrites for each problem), and their own weights where
// there are some.
class InMemoryPartitionedSet : public PartitionedSet {
 public:
  explicit InMemoryPartitionedSet(
      const DataSet& set,
      const std::vector<double>& weights = no_example_weights())
      : set(set), own_weights(weights) {}
  uint64_t size() override { return set.labels.size(); }
  void hold(const PartitionPlan& plan, const ClassWeights& classes) override;
  PartitionRun held() const override { return run; }
  const HeldExamples& examples() const override { return held_; }
  void sum_changes(const std::vector<WeightChange>& changes, uint32_t d,
                   std::vector<double>& sum) override;
  void share(WeightVector&) override {}
  void sum_over_partitions(double (&)[kPartitionSums],
                           const std::function<void()>& add_own) override {
    add_own();
  }
  void sum_in_set_order(const WeightVector&, const double* hinge_arguments,
                        OrderedSum& sum) override;
  bool writes() const override { return true; }
  std::vector<double> in_set_order(const std::vector<double>& own) override;
  std::vector<uint8_t> in_set_order(const std::vector<uint8_t>& own) override;
  std::vector<double> in_partition_order(
      const std::vector<double>& own) override {
    return own;
  }

  const DataSet& set;
  const std::vector<double>& own_weights;

 private:
  template <class T>
  std::vector<T> scattered(const std::vector<T>& own) const;

  PartitionRun run;
  HeldExamples held_;
  std::vector<double> arguments;  // in the set's order
};

template <class IndexOf, class Example>
void hold_examples(const PartitionPlan& plan, PartitionRun run, uint64_t count,
                   IndexOf index_of, Example example, HeldExamples& held) {
  const size_t partitions = static_cast<size_t>(run.count());
  std::vector<uint64_t> sizes(partitions + 1, 0);
  std::vector<int> of(count);
  for (uint64_t e = 0; e < count; ++e) {
    of[e] = plan.partition_of(index_of(e));
    if (of[e] >= run.first && of[e] < run.end)
      ++sizes[static_cast<size_t>(of[e] - run.first) + 1];
  }
  held.starts.assign(partitions + 1, 0);
  for (size_t k = 0; k < partitions; ++k)
    held.starts[k + 1] = held.starts[k] + sizes[k + 1];
  const uint64_t total = held.starts[partitions];
  held.examples.resize(total);
  held.labels.resize(total);
  held.weights.resize(total);
  held.index.resize(total);
  held.in_memory_order.resize(total);
  std::vector<uint64_t> next(held.starts.begin(), held.starts.end() - 1);
  uint64_t taken = 0;
  for (uint64_t e = 0; e < count; ++e) {
    if (of[e] < run.first || of[e] >= run.end) continue;
    const uint64_t h = next[static_cast<size_t>(of[e] - run.first)]++;
    example(e, held.examples[h], held.labels[h], held.weights[h]);
    held.index[h] = index_of(e);
    held.in_memory_order[taken++] = h;
  }
}

template <class Body>
void for_each_held(const HeldExamples& held, uint64_t pairs, Body&& body) {
  const uint64_t n = held.size();
  const uint64_t* const order = held.in_memory_order.data();
  const int threads = threads_for(pairs, kPairsPerThread);
  const uint64_t chunks = threads == 1 ? 1 : uint64_t(threads) * 4;
  parallel_for(chunks, threads, [&](size_t c, int) {
    const uint64_t end = n * (c + 1) / chunks;
    for (uint64_t e = n * c / chunks; e < end; ++e) {
      if (e + kHeldAhead < end) prefetch(&held.examples[order[e + kHeldAhead]]);
      body(order[e]);
    }
  });
}

}  // namespace brisvel

#endif
