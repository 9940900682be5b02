// Training by blocks (train -memory): the cut of a file into blocks, the
// dual solver over them reaching -tol with a certificate whose P is the
// measured objective of the model, to the bit, the same bits on any thread
// count, a bad line of a later block told as the plain reader tells it, and
// what -memory refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "data/readers/block_source.h"
#include "support/test_util.h"
#include "training/blocked_data.h"
#include "training/scoring.h"
#include "training/trainer.h"
#include "training/training.h"

using namespace brisvel;

namespace {

// Lines of the classes -1 and 1 (support/test_util.h).
std::string generated_data(unsigned seed, int lines) {
  // The lines are a function of the seed and the count, so a test that fails can be run again on
  // the same data.
  return generated_classes(lines, {-1, 1}, seed);
}

// Compares the bytes rather than using ==, so 0.0 and -0.0 count as different and a NaN equals
// another NaN of the same bits. A difference in the last bit of a sum is enough to fail.
bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

constexpr uint64_t kMiB = uint64_t(1) << 20;

// Reads the blocks in order and compares them with a parse of the whole text, while adding up what
// each block's examples cost against the budget.
TEST(BlockSource, BlocksFitTheirBudgetAndTogetherAreTheFile) {
  // The last line is longer than a block's budget (a block of its own) and
  // lacks its "\n".
  std::string text = generated_data(3, 400) + "1";
  // 2000 pairs against a budget of 16 << 10 = 16384 bytes: anything above about 8.2 bytes a pair
  // takes this one line over the budget.
  for (int j = 1; j <= 2000; ++j) text += " " + std::to_string(j) + ":0.5";
  const std::string path = write_temp_file(text);
  DataSet whole;
  ASSERT_TRUE(parse_into(text, whole));
  const uint64_t budget = 16 << 10;
  const TextBlockSource source(path, budget, false);
  ASSERT_GE(source.blocks(), 4u);
  // Counts examples across all blocks, so block.examples[i] is matched with its place in the whole
  // file; it is not reset between blocks.
  size_t at = 0;
  for (size_t b = 0; b < source.blocks(); ++b) {
    const DataSet block = source.read(b, 0);
    uint64_t cost = 0;
    for (const ExampleView& x : block.examples)
      cost += kBlockBytesPerExample + x.size * sizeof(IndexValuePair);
    // A block of one example is exempt, because an example is not split: one that is larger than
    // the budget still has to go somewhere.
    if (block.examples.size() > 1) {
      EXPECT_LE(cost, budget) << "block " << b;
    }
    for (size_t i = 0; i < block.examples.size(); ++i, ++at) {
      // Must be an ASSERT: a source that returned too many examples would otherwise index past the
      // end of the whole set.
      ASSERT_LT(at, whole.examples.size());
      EXPECT_EQ(exact_pairs(block.examples[i]),
                exact_pairs(whole.examples[at]));
      EXPECT_EQ(block.labels[i], whole.labels[at]);
    }
  }
  // The loop alone would accept blocks that stop early; this count shows that no example at the
  // end was dropped.
  EXPECT_EQ(at, whole.examples.size());
  // The long line stands alone in the last block, not joined to the short lines before it.
  EXPECT_EQ(source.read(source.blocks() - 1, 0).examples.size(), 1u);
}

TEST(BlockSource, TooLittleMemoryForTheExamplesIsRefused) {
  // The same 1 MiB leaves about 1048 bytes for each of 1000 examples, but only about 10 for each
  // of 100000.
  EXPECT_NO_THROW(block_bytes_for(kMiB, 1000));
  try {
    block_bytes_for(kMiB, 100000);
    FAIL() << "no refusal";
  } catch (const BrisvelError& e) {
    EXPECT_NE(std::string(e.what()).find(
                  "-memory 1 MiB cannot train 100000 examples by blocks"),
              std::string::npos)
        << e.what();
  }
}

// The training of one problem by blocks, and the weights it returned.
struct BlockRun {
  TrainResults results;
  // Stays null until the training hands over its final weights.
  std::unique_ptr<WeightVector> w;
};

// Trains on the blocks that data holds and returns a copy of the weights. The trainer's inputs
// point into data, which must therefore outlive the call.
BlockRun train_by_blocks(BlockedTrainingData& data, const TrainParams& params) {
  TrainerInputs in{&data.source(), nullptr, &data.train_set(),
                   data.dimension()};
  in.blocks = data.blocked_set();
  BlockRun run;
  CRandGenerator generator;
  // A fixed seed for the C library's rand(), so that whatever is drawn from it repeats from run to
  // run.
  srand(1);
  run.results = run_trainer(
      choose_trainer(in, params), data.train_set(), data.test_set(), params,
      generator, nullptr, TrainerCheckpoints(),
      TrainingEnd{true, [&](const WeightVector& w) {
                    // The weights arrive by reference, so they are copied inside the callback. The
                    // values, the multiplier and the squared norm are copied as they stand:
                    // multiplying the values out or summing the norm again could round differently
                    // and spoil the comparisons to the bit.
                    run.w = std::make_unique<WeightVector>(w.dimension);
                    std::copy(w.values, w.values + w.dimension, run.w->values);
                    run.w->multiplier = w.multiplier;
                    run.w->squared_norm = w.squared_norm;
                  }});
  return run;
}

// Reaches -tol over 4 blocks or more; the certificate's P is the objective
// measured on the weights returned, over the blocks and over the whole file
// in memory alike, to the bit.
void expect_certified(const std::string& text, const TrainParams& params) {
  const std::string path = write_temp_file(text);
  BlockedTrainingData data(path, "", uint64_t(params.memory_mib) * kMiB, 0);
  // With fewer blocks the test would say little about a solver that has to move between them.
  ASSERT_GE(data.blocked_set()->blocks(), 4u);
  const BlockRun run = train_by_blocks(data, params);
  const DualOutcome& d = run.results.dual;
  EXPECT_TRUE(d.ran);
  EXPECT_TRUE(d.converged);
  EXPECT_LT(d.relative_gap(), params.dual.tol);
  // The dual value is a lower bound of the primal one, so a negative gap would mean that one of
  // the two was computed wrongly.
  EXPECT_GE(d.relative_gap(), 0);
  EXPECT_TRUE(same_bits(d.primal, run.results.obj_value))
      << d.primal << " " << run.results.obj_value;
  DataSet whole;
  ASSERT_TRUE(parse_into(text, whole));
  DataSet empty;
  const InMemoryScoringSet in_memory(whole), none(empty);
  // Measures again from the copied weights over the file in memory. Lambda and the class weights
  // must be those of the training, or the objective would be a different one.
  const TrainResults m =
      measure(*run.w, in_memory, none, params.lambda, 0, params.class_weights);
  EXPECT_TRUE(same_bits(m.obj_value, run.results.obj_value))
      << m.obj_value << " " << run.results.obj_value;
}

TEST(BlockSolver, ReachesTolWithTheCertificateOfTheModel) {
  TrainParams params;
  params.solver = Solver::kDual;
  params.memory_mib = 1;
  params.lambda = 1e-3;
  expect_certified(generated_data(1, 10000), params);
  // The same params carry over, so the second problem is solved with unequal class weights and
  // without shrinking at once, on data from another seed.
  params.class_weights.positive = 2;  // -w 1 2 of a binary problem
  params.dual.shrinking = false;
  expect_certified(generated_data(2, 10000), params);
}

TEST(BlockSolverOnRealData, ReachesTolWithTheCertificateOfTheModel) {
  const std::string dir = real_data_dir();
  if (dir.empty() || !file_exists(dir + "/a8a"))
    GTEST_SKIP() << "a8a is absent";
  TrainParams params;
  params.solver = Solver::kDual;
  params.memory_mib = 2;
  params.lambda = 1e-3;
  expect_certified(read_file(dir + "/a8a"), params);
}

// train's model and printed lines (but the times) on one and four threads.
void expect_same_bits_on_threads(const std::string& data,
                                 const std::string& options) {
  std::string outputs[2], models[2];
  const char* threads[] = {"1", "4"};
  for (int t = 0; t < 2; ++t) {
    // The thread count is part of the name, so the second run does not overwrite the first one's
    // model.
    const std::string model = temp_dir() + "/blocks." + threads[t] + ".model";
    const ToolRun run =
        run_shell(std::string("OMP_NUM_THREADS=") + threads[t] + " " +
                  shell_quote(tool_path("train")) + " " + options + " " +
                  shell_quote(data) + " " + shell_quote(model));
    ASSERT_EQ(run.status, 0) << run.err;
    outputs[t] = without_seconds(run.out);
    models[t] = read_file(model);
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_EQ(models[0], models[1]);
  // Two runs that both ignored -memory would also agree with each other; this entry in the model
  // shows that the option took effect.
  EXPECT_NE(models[0].find("memory="), std::string::npos) << models[0];
}

TEST(BlockSolver, SameBitsOnOneAndFourThreads) {
  const std::string train = write_temp_file(generated_data(4, 10000));
  const std::string test = write_temp_file(generated_data(5, 3000));
  expect_same_bits_on_threads(
      train,
      "-memory 1 -lambda 0.001 -bias 1 -w 1 2 -model_format header "
      "-test " +
          shell_quote(test));
  // Three classes, one against the rest.
  const std::string classes =
      write_temp_file(generated_classes(10000, {1, 2, 3}, 7));
  expect_same_bits_on_threads(classes, "-memory 1 -lambda 0.001 -epochs 20");
}

TEST(BlockSolverOnRealData, SameBitsOnOneAndFourThreads) {
  const std::string dir = real_data_dir();
  if (dir.empty() || !file_exists(dir + "/a8a"))
    GTEST_SKIP() << "a8a is absent";
  expect_same_bits_on_threads(dir + "/a8a",
                              "-memory 2 -lambda 0.001 -model_format header");
}

TEST(BlockSolver, ABadLineOfALaterBlockIsToldAsThePlainReaderTellsIt) {
  const std::string good = generated_data(6, 10000);
  const std::string good_path = write_temp_file(good);
  // The line in the middle of the third block.
  const BlockedSet set(std::make_unique<TextBlockSource>(
                           good_path, block_bytes_for(kMiB, 10000), false),
                       0);
  ASSERT_GE(set.blocks(), 4u);
  // Blocks count from 0, so first_of(2) and first_of(3) bound the third. If they were 5000 and
  // 7500, the bad line would have index 6250. The index serves as a line index too, which needs
  // one example on each line of the file.
  const uint64_t bad = (set.first_of(2) + set.first_of(3)) / 2;
  std::istringstream lines(good);
  std::ostringstream text;
  std::string line;
  for (uint64_t i = 0; std::getline(lines, line); ++i)
    text << (i == bad ? "1 5:0.5 3:x" : line) << "\n";
  const std::string path = write_temp_file(text.str());
  const ToolRun plain = run_tool("train", {path, temp_dir() + "/bad.model"});
  const ToolRun blocks =
      run_tool("train", {"-memory", "1", path, temp_dir() + "/bad.model"});
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(blocks.status, 1);
  // The index counts from 0 and the message counts lines from 1, hence bad + 1.
  EXPECT_NE(plain.err.find(":" + std::to_string(bad + 1) + ":"),
            std::string::npos)
      << plain.err;
  // The whole error output must match, so the reader of a later block has to report the line's
  // number in the file, not in its block.
  EXPECT_EQ(blocks.err, plain.err);
  EXPECT_FALSE(file_exists(temp_dir() + "/bad.model"));
}

TEST(BlockSolver, WhatMemoryRefuses) {
  const std::string data = write_temp_file(generated_data(8, 50));
  const std::string model = temp_dir() + "/refused.model";
  // The model and the parameter file exist, so these cases are not refused merely for a file that
  // cannot be opened.
  const std::string init = write_temp_file("1:0.5 \n");
  const std::string params = write_temp_file("0.01\n");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-solver", "sgd", "-memory", "1", data, model},
       "-memory goes with -solver dual"},
      {{"-solver", "newton", "-memory", "1", data, model},
       "-memory goes with -solver dual"},
      {{"-memory", "1", "-partitions", "2", data, model},
       "-memory and -partitions exclude each other"},
      {{"-memory", "0", data, model}, "-memory needs a whole number from 1"},
      {{"-memory", "1", "-init", init, data, model},
       "-memory trains from zero: no -init"},
      {{"-memory", "1", "-cv", "3", data, model},
       "-memory trains at one lambda: no -cv"},
      {{"-memory", "1", "-checkpoint", temp_dir() + "/c", data, model},
       "-memory keeps no checkpoints: no -checkpoint or -resume"},
      {{"-memory", "1", "-solver", "dual", "-experiments", params, data},
       "-memory trains one model: no -experiments"},
      {{"-memory", "1", "-", model},
       "-memory reads its files again on every pass: not standard input"},
  };
  for (const auto& c : cases) {
    const ToolRun run = run_tool("train", c.args);
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.message << "\n"
                                                          << run.err;
    // The cases share one model path, so a refusal that came only after the output was created
    // would show here.
    EXPECT_FALSE(file_exists(model)) << c.message;
  }
}

TEST(BlockSolver, TrainAcrossProcessesRefusesMemory) {
  if (!file_exists(tool_path("train_mpi")))
    GTEST_SKIP() << "train_mpi is not built";
  const std::string data = write_temp_file(generated_data(10, 50));
  const ToolRun run =
      run_tool("train_mpi", {"-memory", "1", data, temp_dir() + "/mpi.model"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("-memory trains by blocks in one process: not across "
                         "processes"),
            std::string::npos)
      << run.err;
}

TEST(BlockSolver, AStopAboveTolSaysSoWithTheMeasuredGap) {
  const std::string data = write_temp_file(generated_data(9, 10000));
  // A small lambda and only two epochs keep the solver from reaching its tolerance.
  const ToolRun run =
      run_tool("train", {"-memory", "1", "-lambda", "0.00001", "-epochs", "2",
                         data, temp_dir() + "/short.model"});
  // Stopping short is not a failure: the status is 0, the results go to standard output and the
  // warning to standard error.
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("rounds = 2\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\nblocks = "), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("stopped after 2 rounds at the relative duality gap"),
            std::string::npos)
      << run.err;
  // What to do: not another solver, which -memory refuses.
  EXPECT_NE(run.err.find("try a larger -epochs, a larger -memory (fewer "
                         "blocks), a larger -lambda"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("newton"), std::string::npos) << run.err;
}

}  // namespace
