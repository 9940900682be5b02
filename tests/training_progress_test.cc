// Progress reporting watches a training without changing it, and the
// terminal line appears only after the quiet first second and is erased.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/train_outputs.h"
#include "training/training.h"

using namespace brisvel;

namespace {

// Trains one tiny set twice from the same seed, with and without a reporter, and compares the
// outcomes, then drives the terminal reporter by hand over a temporary file. The recording
// reporter keeps what the training passes to it, so the calls themselves can be checked. The
// terminal test shifts the reporter's clock fields rather than sleeping.
class RecordingProgress : public TrainingProgress {
 public:
  void update(long long done, long long total) override {
    updates.push_back(done);
    last_total = total;
  }
  void finish() override { ++finishes; }

  std::vector<long long> updates;
  long long last_total = 0;
  int finishes = 0;
};

struct Outcome {
  double obj, norm, loss, zero_one, test_loss, test_zero_one;
  // The value rand() gives right after the training: a run that took more or fewer draws would
  // leave the sequence elsewhere.
  int next_rand;
};

Outcome train_once(TrainingProgress* reporter) {
  std::vector<simple_sparse_vector> examples(3);
  examples[0].pairs = {{0, 1.0}, {2, 0.5}};
  examples[1].pairs = {{1, 1.0}};
  examples[2].pairs = {{0, -0.5}, {1, 0.25}};
  const std::vector<int> labels = {1, -1, 1};
  // Both calls must start the sequence anew, or the second would train on other draws.
  srand(1);
  InMemorySource source(examples, labels);
  const InMemoryScoringSet set(examples, labels);
  CRandGenerator generator;
  const TrainResults r = run_training(
      source, set, set, 3, contract_params(0.01, 10000, 2, 0, 0, 0, 0),
      generator, reporter, nullptr);
  Outcome o;
  o.obj = r.obj_value;
  o.norm = r.norm_value;
  o.loss = r.loss_value;
  o.zero_one = r.zero_one_value;
  o.test_loss = r.test_loss;
  o.test_zero_one = r.test_zero_one;
  o.next_rand = rand();
  return o;
}

TEST(TrainingProgress, ReportingChangesNoResultAndNoDraw) {
  RecordingProgress reporter;
  const Outcome watched = train_once(&reporter);
  const Outcome plain = train_once(nullptr);
  EXPECT_EQ(watched.obj, plain.obj);
  EXPECT_EQ(watched.norm, plain.norm);
  EXPECT_EQ(watched.loss, plain.loss);
  EXPECT_EQ(watched.test_zero_one, plain.test_zero_one);
  EXPECT_EQ(watched.next_rand, plain.next_rand);
  // Only full periods are reported: 10000 iterations hold two, and the remainder gets no update.
  EXPECT_EQ(reporter.updates,
            (std::vector<long long>{kProgressPeriod, 2 * kProgressPeriod}));
  EXPECT_EQ(reporter.last_total, 10000);
  EXPECT_EQ(reporter.finishes, 1);
}

std::string contents(std::FILE* file) {
  // Reading to the end leaves the position there, so the reporter can go on writing after this
  // call.
  std::fflush(file);
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(char(c));
  return text;
}

TEST(TerminalProgress, QuietAtFirstThenOneLineThenErased) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  TerminalProgress progress(file);
  progress.update(4096, 100000);
  progress.finish();
  EXPECT_EQ(contents(file), "") << "a short training shows nothing";

  progress.start -= std::chrono::seconds(3);
  progress.last_drawn = progress.start;
  progress.update(8192, 100000);
  progress.update(12288, 100000);  // within the redraw period: no redraw
  const std::string shown = contents(file);
  // The match stops at "3." because the decimals depend on how long the test itself took.
  EXPECT_EQ(shown.rfind("\r\033[Kiteration 8192/100000, 3.", 0), 0u) << shown;
  EXPECT_EQ(shown.find("12288"), std::string::npos);
  progress.finish();
  const std::string erased = contents(file);
  // The file keeps all that was written, so erasing shows as four more characters at the end.
  EXPECT_EQ(erased.substr(erased.size() - 4), "\r\033[K");
  std::fclose(file);
}

}  // namespace
