/*
 * Holds a set too large for memory as its labels, its block boundaries and a few totals, and reads
 * the examples again from the block source whenever a pass needs them. Construction works out a
 * block size from the memory limit, then makes a first pass that fixes the boundaries. Later
 * scoring passes hand each block to prepare, which checks it against those boundaries and places
 * the bias feature. The bias index must be set before such a pass, and it can be known only once
 * both sets have been read.
 */
#include "training/blocked_data.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "data/brisvel_error.h"
#include "data/readers/cache_blocks.h"
#include "data/readers/data_cache.h"
#include "data/system/runtime.h"
#include "training/trainer.h"

namespace brisvel {

BlockedSet::BlockedSet(std::unique_ptr<BlockSource> blocks, double bias)
    : source(std::move(blocks)) {
  labels.bias = bias;
  // The leading 0 makes first one longer than the number of blocks: blocks of 3, 4 and 2 examples
  // give 0, 3, 7, 9, so block 1 is [3, 7).
  first.push_back(0);
  double norms = 0;
  // Reads through the member, as the parameter blocks is empty after the move.
  BlockPass pass(*source, bias);
  while (pass.more()) {
    DataSet& block = pass.next();
    // The sum runs on across blocks instead of being totalled per block, so its rounding does not
    // depend on where the set is cut.
    for (size_t i = 0; i < block.examples.size(); ++i)
      norms = norms + squared_norm_of(block.examples[i]);
    labels.labels.insert(labels.labels.end(), block.labels.begin(),
                         block.labels.end());
    labels.dimension = std::max(labels.dimension, block.dimension);
    first.push_back(labels.labels.size());
  }
  const uint64_t n = labels.labels.size();
  // An empty set gets 0 here instead of the NaN of 0 / 0.
  mean_norm = n == 0 ? 0 : norms / static_cast<double>(n);
}

void BlockedSet::prepare(size_t b, DataSet& block) const {
  // The labels of block b are looked up from first[b] on, so a block with more examples than at
  // the first read would be paired with its neighbour's labels.
  if (block.examples.size() != first[b + 1] - first[b])
    throw file_error(source->path(),
                     "changed while it was trained on by blocks: block " +
                         std::to_string(b + 1) + " holds " +
                         std::to_string(block.examples.size()) +
                         " examples, not " +
                         std::to_string(first[b + 1] - first[b]));
  if (labels.bias != 0) block.place_bias(bias_index);
}

// Takes the sum as it stood before the pass and the totals after it, so that accumulate can hand
// the totals back whole. The weights are copied because the training goes on changing w. Each call
// replaces the previous measurement.
void BlockedSet::remember(const WeightVector& w, const TrainingSetSum& before,
                          const double (&sums)[3]) const {
  remembered.valid = true;
  remembered.values.assign(w.values, w.values + w.dimension);
  remembered.multiplier = w.multiplier;
  remembered.norm = w.squared_norm;
  remembered.n = before.n;
  remembered.weights = before.weights;
  std::copy(before.sums, before.sums + 3, remembered.start);
  std::copy(sums, sums + 3, remembered.sums);
}

namespace {

// Stricter than ==: 0.0 and -0.0 differ here, while a NaN matches itself.
bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

void BlockedSet::accumulate(const WeightVector& w, OrderedSum& sum) const {
  // Only a TrainingSetSum carries the count and class weights that the remembered measurement is
  // matched on; another kind of sum takes the full pass.
  if (const auto* asked = dynamic_cast<const TrainingSetSum*>(&sum)) {
    const Remembered& r = remembered;
    bool same = r.valid && r.values.size() == w.dimension &&
                same_bits(r.multiplier, w.multiplier) &&
                same_bits(r.norm, w.squared_norm) && same_bits(r.n, asked->n) &&
                same_bits(r.weights.positive, asked->weights.positive) &&
                same_bits(r.weights.negative, asked->weights.negative);
    // The starting sums belong to the key because floating-point addition depends on where it
    // starts.
    for (int k = 0; same && k < 3; ++k)
      same = same_bits(r.start[k], asked->sums[k]);
    // The longest comparison comes last and is skipped after an earlier mismatch; the size check
    // above keeps it within both arrays.
    same = same && std::memcmp(r.values.data(), w.values,
                               w.dimension * sizeof(double)) == 0;
    if (same) {
      // Replaces the sums and does not add to them, since the remembered totals already include
      // the start.
      std::copy(r.sums, r.sums + 3, sum.sums);
      return;
    }
  }
  std::vector<double> arguments;
  const std::unique_ptr<BlockPass> blocks = pass();
  for (size_t b = 0; blocks->more(); ++b) {
    DataSet& block = blocks->next();
    prepare(b, block);
    const size_t m = block.examples.size();
    // Uses the set's labels, which may have been rewritten for the current problem, not those the
    // block was read with.
    const int* const y = labels.labels.data() + first[b];
    arguments.resize(m);
    hinge_arguments(w, block.examples.data(), y, m, arguments.data());
    sum.add(arguments.data(), y, nullptr, m);
  }
}

uint64_t BlockedSet::misclassified(const Model& model) const {
  uint64_t errors = 0;
  const std::unique_ptr<BlockPass> blocks = pass();
  for (size_t b = 0; blocks->more(); ++b) {
    DataSet& block = blocks->next();
    prepare(b, block);
    // The block arrives with its labels as read; the count must be against the set's current ones.
    std::copy_n(labels.labels.begin() + static_cast<ptrdiff_t>(first[b]),
                block.labels.size(), block.labels.begin());
    errors += brisvel::misclassified(model, block);
  }
  return errors;
}

uint64_t block_bytes_for(uint64_t memory_bytes, uint64_t examples) {
  // Worked in long double so that a set whose kept bytes exceed the limit gives a negative
  // remainder instead of wrapping round. With 100 MiB and 1,000,000 examples, 16,000,000 bytes are
  // kept, 88,857,600 are left and a block gets 29,619,200.
  const long double kept =
      static_cast<long double>(examples) * kKeptBytesPerExample;
  const long double left = static_cast<long double>(memory_bytes) - kept;
  // Also catches a negative remainder, so the final cast only sees a positive value.
  if (left / 3 < static_cast<long double>(kSmallestBlockBytes))
    throw training_error(
        "-memory " + std::to_string(memory_bytes >> 20) + " MiB cannot train " +
        std::to_string(examples) + " examples by blocks: their dual " +
        "variables and labels take " +
        std::to_string(static_cast<uint64_t>(kept) >> 20) + " MiB of it, " +
        "and two blocks of at least " +
        std::to_string(kSmallestBlockBytes >> 10) +
        " KiB and the weights need three times that: give more -memory");
  return static_cast<uint64_t>(left / 3);
}

uint64_t BlockedTrainingData::misclassified_of(const Model& model,
                                               bool of_test) {
  if (of_test) return test ? test->misclassified(model) : 0;
  return train->misclassified(model);
}

void BlockedTrainingData::NoDraws::fetch(const uint32_t*, size_t,
                                         ExampleBlock&) {
  throw training_error("a training by blocks (-memory) draws no examples");
}

namespace {

std::unique_ptr<BlockedSet> blocked_set_of(const std::string& path,
                                           uint64_t memory_bytes, double bias) {
  // A cache is known by its first bytes, as the readers know it.
  if (is_data_cache(path))
    return std::make_unique<BlockedSet>(std::make_unique<CacheBlockSource>(
                                            path,
                                            [&](uint64_t examples) {
                                              return block_bytes_for(
                                                  memory_bytes, examples);
                                            },
                                            bias != 0),
                                        bias);
  // Text gives no example count up front, so its lines are counted first; a cache source supplies
  // the count through the callback above.
  const uint64_t lines = TextBlockSource::count_lines(path);
  const uint64_t block_bytes = block_bytes_for(memory_bytes, lines);
  return std::make_unique<BlockedSet>(
      std::make_unique<TextBlockSource>(path, block_bytes, bias != 0), bias);
}

// Through the file's cache in cache_dir where one is given: a cache that
// fails its checks is made again, once, as the reader of -cache does.
std::unique_ptr<BlockedSet> blocked_set_of(const std::string& path,
                                           const std::string& cache_dir,
                                           uint64_t memory_bytes, double bias) {
  if (cache_dir.empty()) return blocked_set_of(path, memory_bytes, bias);
  const std::string cache = fresh_data_cache(path, cache_dir);
  try {
    return blocked_set_of(cache, memory_bytes, bias);
  } catch (const BrisvelError& error) {
    // Only a file error from a cache made for path leads to a second try. A path that is itself
    // the cache is not remade.
    if (cache == path || error.kind != ErrorKind::kFile) throw;
  }
  // Stands outside the try, so a second failure reaches the caller.
  return blocked_set_of(fresh_data_cache(path, cache_dir, true), memory_bytes,
                        bias);
}

}  // namespace

BlockedTrainingData::BlockedTrainingData(const std::string& train_path,
                                         const std::string& test_path,
                                         uint64_t memory_bytes, double bias,
                                         const std::string& cache_dir)
    : train(blocked_set_of(train_path, cache_dir, memory_bytes, bias)) {
  if (!test_path.empty())
    test = blocked_set_of(test_path, cache_dir, memory_bytes, bias);
  no_draws.n = train->example_count();
  no_test.bias = bias;
  // The index the classifier gives the bias feature: after every feature of
  // both sets.
  if (bias != 0) {
    // Both sets need the same index, or the trained bias weight would not meet the test examples'
    // bias feature: dimensions 10 and 25 put it at 25 in both.
    const uint32_t after = std::max(dimension(), test_dimension());
    train->bias_index = after;
    if (test) test->bias_index = after;
  }
}

}  // namespace brisvel
