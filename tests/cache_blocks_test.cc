// Training by blocks from a binary cache: the cache cut into the blocks of
// its text, example for example; train -memory on a cache, and through
// -cache, giving the text's model and printed lines to the byte on one
// and four threads; and a corrupt cache refused before any training.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "data/readers/block_source.h"
#include "data/readers/cache_blocks.h"
#include "data/readers/data_cache.h"
#include "support/test_util.h"

using namespace brisvel;

namespace {

std::string cache_of(const std::string& text_path) {
  // missing_temp_path() gives a name only; make_data_cache writes the file there from the text.
  const std::string cache = missing_temp_path() + kCacheExtension;
  make_data_cache(text_path, cache);
  return cache;
}

// Three classes, an example without features, and a line longer than a
// block's budget (a block of its own).
std::string mixed_text() {
  // The example without features is the bare label line "2", which the cache must keep as an
  // example with no pairs.
  std::string text = generated_classes(3000, {1, 2, 3}, 31) + "2\n";
  text += "3";
  // The pairs alone come to 18893 bytes: 2000 times 6 for the blank, colon and "0.25", and 6893
  // digits of indices. That is over the 16384 bytes of the block test's budget.
  for (int j = 1; j <= 2000; ++j) text += " " + std::to_string(j) + ":0.25";
  // Examples follow the long line, so the blocks after an oversized one are compared too.
  return text + "\n" + generated_classes(500, {1, 2, 3}, 32);
}

TEST(CacheBlockSource, GivesTheTextsBlocksExampleForExample) {
  const std::string text_path = write_temp_file(mixed_text());
  const std::string cache = cache_of(text_path);
  const uint64_t budget = 16 << 10;
  for (const bool bias : {false, true}) {
    SCOPED_TRACE(bias ? "bias" : "no bias");
    // The flag goes to the constructors and the value to read(), so both sources must get the same
    // pair of them.
    const double b = bias ? 1.5 : 0;
    const TextBlockSource text(text_path, budget, bias);
    // The budget is asked of a function here; it ignores its argument and returns the text
    // source's number, without which the cuts could not be compared.
    const CacheBlockSource cached(
        cache, [&](uint64_t) { return budget; }, bias);
    // With fewer blocks the test would say little about where the cuts fall.
    ASSERT_GE(text.blocks(), 4u);
    ASSERT_EQ(cached.blocks(), text.blocks());
    for (size_t k = 0; k < text.blocks(); ++k) {
      const DataSet from_text = text.read(k, b), from_cache = cached.read(k, b);
      // Stops the test on a mismatch, since the loop below indexes both sets by the text's count.
      ASSERT_EQ(from_cache.examples.size(), from_text.examples.size()) << k;
      EXPECT_EQ(from_cache.labels, from_text.labels);
      EXPECT_EQ(from_cache.dimension, from_text.dimension);
      EXPECT_EQ(from_cache.bias, from_text.bias);
      for (size_t i = 0; i < from_text.examples.size(); ++i)
        ASSERT_EQ(exact_pairs(from_cache.examples[i]),
                  exact_pairs(from_text.examples[i]))
            << k << " " << i;
    }
  }
}

// train's model and printed lines (but the times).
struct Trained {
  int status = 0;
  // An empty model also stands for a run that wrote no file.
  std::string out, err, model;
};

Trained train(const std::string& options, const std::string& data,
              const char* threads) {
  const std::string model = missing_temp_path();
  // The options go in unquoted for the shell to split into words, so a caller must quote each path
  // inside them itself.
  const ToolRun run =
      run_shell(std::string("OMP_NUM_THREADS=") + threads + " " +
                shell_quote(tool_path("train")) + " " + options + " " +
                shell_quote(data) + " " + shell_quote(model));
  return {run.status, without_seconds(run.out), run.err,
          file_exists(model) ? read_file(model) : std::string()};
}

// The text by blocks against its cache by blocks and through -cache, on one
// and four threads.
void expect_the_texts_bytes(const std::string& text_path,
                            const std::string& options) {
  const std::string cache = cache_of(text_path);
  // Both thread counts share this folder: the run on one thread finds it absent, and the run on
  // four starts with what that one left.
  const std::string dir = missing_temp_path();
  const Trained want = train(options, text_path, "1");
  ASSERT_EQ(want.status, 0) << want.err;
  // Proves that the text run went by blocks; otherwise equal bytes would show nothing about them.
  ASSERT_NE(want.out.find("\nblocks = "), std::string::npos) << want.out;
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    const Trained runs[] = {
        train(options, cache, threads),
        train("-cache " + shell_quote(dir) + " " + options, text_path, threads),
    };
    for (const Trained& got : runs) {
      // A failed ASSERT leaves only this helper, so the calling test still goes on to its next
      // call.
      ASSERT_EQ(got.status, 0) << got.err;
      EXPECT_EQ(got.out, want.out);
      EXPECT_EQ(got.err, want.err);
      EXPECT_EQ(got.model, want.model);
    }
  }
}

TEST(CacheBlocks, TrainGivesTheTextsBytes) {
  const std::string test =
      write_temp_file(generated_classes(1000, {1, 2, 3}, 34));
  expect_the_texts_bytes(
      write_temp_file(generated_classes(10000, {1, 2, 3}, 33)),
      "-memory 1 -lambda 0.001 -B 1 -w 2 3 -epochs 30 -model_format header "
      "-test " +
          shell_quote(test));
  expect_the_texts_bytes(write_temp_file(mixed_text()),
                         "-memory 1 -lambda 0.01 -B 1");
}

TEST(CacheBlocksOnRealData, TrainGivesTheTextsBytesOnA8a) {
  const std::string dir = real_data_dir();
  if (dir.empty() || !file_exists(dir + "/a8a"))
    GTEST_SKIP() << "a8a is absent";
  expect_the_texts_bytes(dir + "/a8a",
                         "-memory 2 -lambda 0.001 -model_format header");
}

TEST(CacheBlocks, ACorruptCacheIsRefusedBeforeTraining) {
  const std::string cache =
      cache_of(write_temp_file(generated_classes(10000, {-1, 1}, 35)));
  const std::string good = read_file(cache);
  // The flip changes one bit of the middle byte and keeps the length, so the size alone cannot
  // give it away; the other case loses the last 100 bytes.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"a value flipped", good.substr(0, good.size() / 2) +
                              static_cast<char>(good[good.size() / 2] ^ 0x10) +
                              good.substr(good.size() / 2 + 1)},
      {"cut short", good.substr(0, good.size() - 100)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = missing_temp_path() + kCacheExtension;
    // The unnamed stream closes at the end of this statement, so the bytes are on file before
    // train opens it.
    std::ofstream(path, std::ios::binary) << c.bytes;
    const Trained got = train("-memory 1", path, "4");
    EXPECT_EQ(got.status, 1);
    EXPECT_NE(got.err.find("not a whole cache"), std::string::npos) << got.err;
    // Empty output and no model show that the refusal comes before the first printed line.
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.model, "");
  }
}

TEST(CacheBlocks, ACorruptCacheInTheFolderIsMadeAgain) {
  const std::string text_path =
      write_temp_file(generated_classes(10000, {-1, 1}, 36));
  const std::string dir = missing_temp_path();
  const Trained want = train("-memory 1 -lambda 0.01", text_path, "4");
  ASSERT_EQ(train("-cache " + shell_quote(dir) + " -memory 1 -lambda 0.01",
                  text_path, "4")
                .model,
            want.model);
  // The pattern stays outside the quotes so that the shell expands it.
  const ToolRun listed = run_shell("ls " + shell_quote(dir) + "/*.bsv");
  const std::string cache = listed.out.substr(0, listed.out.find('\n'));
  std::string bytes = read_file(cache);
  // Flips the lowest bit in place, leaving the file's name and length as they were.
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
  std::ofstream(cache, std::ios::binary | std::ios::trunc) << bytes;
  const Trained again = train(
      "-cache " + shell_quote(dir) + " -memory 1 -lambda 0.01", text_path, "4");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.model, want.model);
  // The output must equal that of the run without -cache; the error stream is not compared here.
  EXPECT_EQ(again.out, want.out);
}

}  // namespace
