// A training set read a block at a time (data/readers/block_source.h):
// what a training keeps of all its examples (their labels, as read and then
// a problem's), the blocks' places in the set, and the set scored pass by
// pass; and the training data of train -memory over it, which holds no
// example longer than its block is worked on.
#ifndef BRISVEL_TRAINING_BLOCKED_DATA_H
#define BRISVEL_TRAINING_BLOCKED_DATA_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/readers/block_source.h"
#include "data/simple_sparse_vec_hash.h"
#include "training/classifier.h"
#include "training/scoring.h"

namespace brisvel {

class BlockedSet : public ScoringSet {
 public:
  // Reads every block once for the labels, the dimension, the blocks'
  // places and the examples' mean squared norm; a bad line throws as the
  // reader of the whole file throws for it.
  BlockedSet(std::unique_ptr<BlockSource> source, double bias);

  uint64_t example_count() const override { return labels.labels.size(); }
  uint64_t label_count() const override { return labels.labels.size(); }
  // A pass over the blocks, in the set's order.
  void accumulate(const WeightVector& w, OrderedSum& sum) const override;
  double mean_squared_norm() const override { return mean_norm; }

  size_t blocks() const { return first.size() - 1; }
  // Block b holds the examples [first_of(b), first_of(b + 1)).
  uint64_t first_of(size_t b) const { return first[b]; }
  // The blocks in order, each with its bias feature placed.
  std::unique_ptr<BlockPass> pass() const {
    return std::make_unique<BlockPass>(*source, labels.bias);
  }
  // Places block b's bias feature, and throws where the block is not the
  // one the first read found (its file changed).
  void prepare(size_t b, DataSet& block) const;
  // The measurement of a training set's sum that a training has just made
  // of w over the blocks: accumulate takes it instead of another pass where
  // it is asked the same sum (the same start, count and weights) of the
  // same weights, to the bit.
  void remember(const WeightVector& w, const TrainingSetSum& before,
                const double (&sums)[3]) const;
  // The examples to which the model gives another label than theirs, in a
  // pass.
  uint64_t misclassified(const Model& model) const;

  // Of all the examples: the labels (which the classifier rewrites for a
  // problem), the dimension and the bias; no example.
  DataSet labels;
  // Where the bias feature goes (kUnplacedBias: none, or not yet known).
  uint32_t bias_index = kUnplacedBias;

 private:
  std::unique_ptr<BlockSource> source;
  std::vector<uint64_t> first;
  double mean_norm = 0;
  struct Remembered {
    bool valid = false;
    std::vector<double> values;
    double multiplier = 0, norm = 0, n = 0;
    ClassWeights weights;
    double start[3] = {0, 0, 0}, sums[3] = {0, 0, 0};
  };
  mutable Remembered remembered;
};

// The bytes a block may take under -memory (memory_bytes) for a set of this
// many examples: a third of what their dual variables and labels leave, so
// that the current block, the next one read and the weights fit. Throws
// where a block would get less than kSmallestBlockBytes.
constexpr uint64_t kKeptBytesPerExample = 2 * sizeof(double);
constexpr uint64_t kSmallestBlockBytes = uint64_t(64) << 10;
uint64_t block_bytes_for(uint64_t memory_bytes, uint64_t examples);

// train's sets by blocks: the training file (and the test file, where one
// is given) cut by -memory, read and scored pass by pass; a file that is a
// cache, or a file's cache in cache_dir (-cache) where one is given, is
// read by ranges of its examples. The source of draws refuses to draw:
// only the dual solver trains by blocks.
class BlockedTrainingData : public TrainingData {
 public:
  BlockedTrainingData(const std::string& train_path,
                      const std::string& test_path, uint64_t memory_bytes,
                      double bias, const std::string& cache_dir = "");

  ExampleSource& source() override { return no_draws; }
  const ScoringSet& train_set() override { return *train; }
  const ScoringSet& test_set() override {
    return test ? static_cast<const ScoringSet&>(*test) : no_test_scores;
  }
  DataSet& train_part() override { return train->labels; }
  DataSet& test_part() override { return test ? test->labels : no_test; }
  uint32_t dimension() override { return train->labels.dimension; }
  uint32_t test_dimension() override {
    return test ? test->labels.dimension : 0;
  }
  BlockedSet* blocked_set() override { return train.get(); }
  uint64_t misclassified_of(const Model& model, bool of_test) override;

 private:
  class NoDraws : public ExampleSource {
   public:
    uint64_t size() const override { return n; }
    void fetch(const uint32_t*, size_t, ExampleBlock&) override;
    uint64_t n = 0;
  };

  std::unique_ptr<BlockedSet> train, test;
  NoDraws no_draws;
  DataSet no_test;
  InMemoryScoringSet no_test_scores{no_test};
};

}  // namespace brisvel

#endif
