// A training draws and fetches its examples a block at a time; a source may
// ask for smaller blocks (one that copies the examples it brings holds a
// block of them). The size of the blocks changes no draw and no bit of any
// trainer's result.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/readers/data_reader.h"
#include "training/brisvel.h"
#include "training/training.h"

using namespace brisvel;

namespace {

class SmallBlocks : public InMemorySource {
 public:
  SmallBlocks(const DataSet& set, size_t draws)
      : InMemorySource(set.examples, set.labels), draws(draws) {}
  size_t block_draws() const override { return draws; }
  size_t draws;
};

struct Outcome {
  std::vector<double> values;
  double multiplier = 0, norm = 0;
  TrainResults results;
};

Outcome train(ExampleSource& source, const DataSet& set,
              const TrainParams& params) {
  srand(1);
  CRandGenerator generator;
  const InMemoryScoringSet scores(set.examples, set.labels);
  Outcome outcome;
  outcome.results =
      run_training(source, scores, scores, set.dimension, params, generator,
                   nullptr, [&](const WeightVector& w) {
                     outcome.values.assign(w.values, w.values + w.dimension);
                     outcome.multiplier = w.multiplier;
                     outcome.norm = w.squared_norm;
                   });
  return outcome;
}

bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(BlockDraws, TheBlockSizeChangesNoResult) {
  const DataSet set =
      read_data_set(std::string(BRISVEL_SOURCE_DIR) + "/samples/train.txt");
  std::vector<TrainParams> trainings(4);
  trainings[1].batch_size = 5;
  trainings[2].trainer = TrainerKind::kAverage;
  trainings[2].num_avg = 30000;
  trainings[3].trainer = TrainerKind::kValidate;
  trainings[3].num_valid = 2500;  // a sample larger than a block
  trainings[3].batch_size = 3;
  for (TrainParams& p : trainings) use_draws(p, 50000);
  for (const TrainParams& params : trainings) {
    InMemorySource whole(set.examples, set.labels);
    const Outcome expected = train(whole, set, params);
    for (size_t draws : {1, 4, 1000}) {
      SCOPED_TRACE(std::to_string(params.batch_size) + " a batch, blocks of " +
                   std::to_string(draws));
      SmallBlocks small(set, draws);
      const Outcome got = train(small, set, params);
      ASSERT_EQ(got.values.size(), expected.values.size());
      for (size_t i = 0; i < got.values.size(); ++i)
        ASSERT_TRUE(same_bits(got.values[i], expected.values[i])) << i;
      EXPECT_TRUE(same_bits(got.multiplier, expected.multiplier));
      EXPECT_TRUE(same_bits(got.norm, expected.norm));
      EXPECT_TRUE(same_bits(got.results.obj_value, expected.results.obj_value));
      EXPECT_TRUE(
          same_bits(got.results.loss_value, expected.results.loss_value));
    }
  }
}

}  // namespace
