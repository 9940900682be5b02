// The trainers behind one interface: the checkpoint fields that each lists
// once for both ways, the one choice of the trainer from the parameters,
// and a draws' checkpoint whose keys its trainer does not use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "data/WeightVector.h"
#include "data/brisvel_error.h"
#include "data/simple_sparse_vec_hash.h"
#include "options/train_params.h"
#include "training/checkpoint.h"
#include "training/partitions.h"
#include "training/resume.h"
#include "training/sampling.h"
#include "training/scoring.h"
#include "training/training.h"

using namespace brisvel;

namespace {

// A state of every kind of field.
struct State {
  long long count = 0;
  bool flag = false;
  double number = 0;
  std::vector<double> doubles;
  std::vector<uint8_t> bytes;
  WeightVector vector{3};
  // Counts the runs of the check below. It is not saved itself, so a parsed copy starts again from
  // 0.
  int checks = 0;

  // One list serves both directions: the members go in by reference, and whether f was made as a
  // writer or a reader decides if they are copied out or filled in. A field added here is thus
  // both written and read back. The lengths 2 and 3 must match what the test stores in the two
  // vectors.
  void fields(CheckpointFields& f) {
    f.tag("solver", "test");
    f.count("count", count);
    f.check([&](const Checkpoint&) { ++checks; });
    f.flag("flag", flag);
    f.number("number", number);
    f.doubles("doubles", doubles, 2);
    f.bytes("bytes", bytes, 3);
    f.vector("vector", vector);
  }
};

TEST(CheckpointFields, ReadBackWhatTheyWriteAndCheckOnlyWhenRead) {
  State a;
  // Too large for 32 bits, so a count narrowed on the way would come back changed.
  a.count = 1234567890123LL;
  a.flag = true;
  // 0.1 has no exact binary form, and the comparison after reading is exact, so the text must
  // carry enough digits to restore the same double.
  a.number = 0.1;
  a.doubles = {1.5, -2.25};
  // Includes both ends of the byte range, 0 and 255.
  a.bytes = {0, 1, 255};
  a.vector.values[1] = 3;
  a.vector.multiplier = 0.5;
  a.vector.squared_norm = 2.25;
  Checkpoint written;
  CheckpointFields writer = CheckpointFields::writer(written);
  a.fields(writer);
  EXPECT_EQ(a.checks, 0);
  // Goes through the text rather than the object, so the formatting and the parsing are both under
  // test.
  const Checkpoint read = Checkpoint::parse(written.text(), "c");
  State b;
  CheckpointFields reader = CheckpointFields::reader(read);
  b.fields(reader);
  EXPECT_EQ(b.checks, 1);
  EXPECT_EQ(b.count, a.count);
  EXPECT_TRUE(b.flag);
  EXPECT_EQ(b.number, 0.1);
  EXPECT_EQ(b.doubles, a.doubles);
  EXPECT_EQ(b.bytes, a.bytes);
  EXPECT_EQ(b.vector.values[1], 3);
  EXPECT_EQ(b.vector.multiplier, 0.5);
  EXPECT_EQ(b.vector.squared_norm, 2.25);
  // Written again, the same bytes.
  Checkpoint again;
  CheckpointFields rewriter = CheckpointFields::writer(again);
  b.fields(rewriter);
  EXPECT_EQ(again.text(), written.text());
}

TEST(CheckpointFields, ATagOfAnotherValueIsAnotherTraining) {
  Checkpoint c;
  // The tag is set by hand to a value other than the one the reader asks for: dual is stored, sgd
  // is expected.
  c.set("solver", "dual");
  c.path = "c";
  CheckpointFields reader = CheckpointFields::reader(c);
  try {
    reader.tag("solver", "sgd");
    FAIL() << "no error";
  } catch (const BrisvelError& e) {
    EXPECT_NE(e.detail.find("the checkpoint continues another "
                            "training: one of the solver dual"),
              std::string::npos)
        << e.detail;
  }
}

struct Data {
  DataSet set;
  // The fixed seed gives equal data for equal n. Example i holds feature i % 5 and feature 5, so
  // the indices ascend and stay below the dimension 6; i = 7 has features 2 and 5. The label is
  // the sign of the first value.
  explicit Data(int n) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> value(-1, 1);
    for (int i = 0; i < n; ++i) {
      const IndexValuePair pairs[2] = {
          {static_cast<uint32_t>(i % 5), value(rng)}, {5, value(rng)}};
      set.add(pairs, 2, pairs[0].value > 0 ? 1 : -1, 6);
    }
  }
};

// What the trained problem's checkpoints say of their trainer, and its
// weights.
struct Trained {
  std::vector<Checkpoint> checkpoints;
  std::vector<double> weights;
};

Trained train(Data& data, const TrainParams& params,
              const Checkpoint* resume = nullptr) {
  // Restarts the C generator, so that runs on the same data and parameters can be compared bit for
  // bit.
  srand(1);
  InMemorySource source(data.set.examples, data.set.labels);
  InMemoryPartitionedSet parts(data.set);
  InMemoryScoringSet scores(data.set.examples, data.set.labels);
  CRandGenerator generator;
  Trained run;
  TrainerCheckpoints checkpoints;
  checkpoints.every = 1;
  checkpoints.write = [&](const Checkpoint& c) {
    // Keeps a copy parsed from the text, so a later resume starts from what the written form
    // holds.
    run.checkpoints.push_back(Checkpoint::parse(c.text(), "c"));
  };
  checkpoints.resume = resume;
  // Three views of the same examples, so that whichever trainer is chosen finds its kind of input.
  const TrainerInputs inputs{&source, &parts, &scores, 6};
  run_trainer(choose_trainer(inputs, params), scores, scores, params, generator,
              nullptr, checkpoints,
              TrainingEnd{true, [&](const WeightVector& w) {
                            // A weight is the product of the shared multiplier and the stored
                            // value; the values alone would not be comparable between runs.
                            for (uint32_t j = 0; j < w.dimension; ++j)
                              run.weights.push_back(w.multiplier * w.values[j]);
                          }});
  return run;
}

TEST(ChooseTrainer, TakesTheSolverAndTrainerOfTheParameters) {
  struct Case {
    Solver solver;
    bool passes;
    TrainerKind trainer;
    const char* solver_key;
    const char* trainer_key;  // none for the dual solver
  };
  // The dual rows differ in passes and trainer yet expect the same keys, so neither setting
  // matters there. In the first sgd row, passes win over the average trainer.
  const Case cases[] = {
      {Solver::kDual, true, TrainerKind::kLastIterate, "dual", nullptr},
      {Solver::kDual, false, TrainerKind::kAverage, "dual", nullptr},
      {Solver::kSgd, true, TrainerKind::kAverage, "sgd", "passes"},
      {Solver::kSgd, false, TrainerKind::kLastIterate, "sgd", "last"},
      {Solver::kSgd, false, TrainerKind::kAverage, "sgd", "average"},
      {Solver::kSgd, false, TrainerKind::kValidate, "sgd", "validate"},
  };
  Data data(40);
  for (const Case& c : cases) {
    // Every row gets the same counts, including those its trainer has no use for, so only the
    // solver, passes and trainer settings differ.
    TrainParams params;
    params.lambda = 0.1;
    params.solver = c.solver;
    params.passes.on = c.passes;
    params.passes.count = 2;
    params.trainer = c.trainer;
    params.num_iters = 20;
    params.num_avg = 5;
    params.num_valid = 10;
    params.dual.rounds = 3;
    const Trained run = train(data, params);
    // Must stop the test here, since back() on an empty vector is undefined.
    ASSERT_FALSE(run.checkpoints.empty());
    const Checkpoint& last = run.checkpoints.back();
    EXPECT_EQ(last.value("solver"), c.solver_key);
    EXPECT_EQ(last.has("trainer"), c.trainer_key != nullptr);
    if (c.trainer_key != nullptr) {
      EXPECT_EQ(last.value("trainer"), c.trainer_key);
    }
    EXPECT_EQ(run.weights.size(), 6u);
  }
}

// The last-iterate trainer keeps no average: a checkpoint's count of
// averaged iterates (0 in its own) is read and set aside, and the run goes
// on to the bits of the run never stopped.
TEST(DrawsTraining, ALastIterateSetsAsideAnAverageItDoesNotKeep) {
  Data data(30);
  TrainParams params;
  params.lambda = 0.1;
  params.solver = Solver::kSgd;
  params.passes.on = false;
  params.trainer = TrainerKind::kLastIterate;
  params.num_iters = 12;
  const Trained whole = train(data, params);
  // More than three, so the checkpoint at index 2 is not the last one and the resumed run still
  // has work to do.
  ASSERT_GT(whole.checkpoints.size(), 3u);
  Checkpoint middle = whole.checkpoints[2];
  EXPECT_EQ(middle.value("averaged"), "0");
  // Changes only the copy; a trainer that took these 5 iterates into account could end with other
  // weights.
  middle.set_count("averaged", 5);
  const Trained resumed = train(data, params, &middle);
  // Compares every weight exactly, with no tolerance.
  EXPECT_EQ(resumed.weights, whole.weights);
}

}  // namespace
