// One thread reads a regular file into a data set through the counted arena
// (data_set_reader.h), as several threads do: the same examples, labels,
// bias pairs and dimension as the block reader gives, and the same error
// with the same line for a bad file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "data/readers/data_reader.h"
#include "support/test_util.h"

using namespace brisvel;

namespace {

struct Read {
  DataSet set;
  std::string error;
};

// One thread; the arena from the first byte, or the block reader always.
Read read_one_thread(const std::string& path, bool arena, size_t window,
                     LabelRule labels, double bias) {
  Read r;
  DataSetSink sink(r.set, labels, bias);
  ReadOptions options;
  options.threads = 1;
  options.window_bytes = window;
  options.block_bytes = window;
  options.parallel_from_bytes = arena ? 0 : UINT64_MAX;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  try {
    read_data(file, path, sink, options);
  } catch (const BrisvelError& e) {
    r.error = full_message(e);
  }
  std::fclose(file);
  return r;
}

void expect_same(const Read& a, const Read& b) {
  ASSERT_EQ(a.error, b.error);
  if (!a.error.empty()) return;
  EXPECT_EQ(a.set.labels, b.set.labels);
  EXPECT_EQ(a.set.dimension, b.set.dimension);
  ASSERT_EQ(a.set.examples.size(), b.set.examples.size());
  for (size_t k = 0; k < a.set.examples.size(); ++k)
    ASSERT_EQ(exact_pairs(a.set.examples[k]), exact_pairs(b.set.examples[k]))
        << "example " << k;
}

// Lines of every kind the format allows, repeated past several windows.
std::string varied_lines(int copies) {
  const std::string lines =
      "1 1:0.5 3:2 7:-1e-3\n"
      "# a comment line\n"
      "-1 qid:4 2:1 2:3   # repeated index, comment\n"
      "+1\t5:0.25\r\n"
      "-1\n"
      "1 40:1e300 41:-0 # 1:2\n";
  std::string text;
  for (int i = 0; i < copies; ++i) text += lines;
  return text;
}

TEST(OneThreadArena, ReadsWhatTheBlockReaderReads) {
  const std::string many = varied_lines(200);
  struct Case {
    const char* what;
    std::string text;
    LabelRule labels;
    double bias;
  };
  const std::vector<Case> cases = {
      {"varied lines", many, LabelRule::kSigns, 0},
      {"a bias pair", many, LabelRule::kSigns, 1.5},
      {"integer labels", many + "3 1:1\n7 2:2\n", LabelRule::kIntegers, 0},
      {"no final line end", many + "1 9:9", LabelRule::kSigns, 0},
      {"a byte-order mark", "\xEF\xBB\xBF" + many, LabelRule::kSigns, 0},
      {"only comments", "# one\n# two\n", LabelRule::kSigns, 0},
      {"empty", "", LabelRule::kSigns, 0},
      {"a bad label in the middle", many + "0 3:1\n" + many, LabelRule::kSigns,
       0},
      {"a bad pair on the last line", many + "1 3:x", LabelRule::kSigns, 0},
      {"an empty line", many + "\n" + many, LabelRule::kSigns, 0},
      {"two faults: the first told", many + "1 2:\n" + many + "5 1:1\n",
       LabelRule::kSigns, 0},
      {"a UTF-16 mark", "\xFF\xFE" + many, LabelRule::kSigns, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = write_temp_file(c.text);
    for (size_t window : {size_t(5), size_t(97), kDataSetWindowBytes}) {
      SCOPED_TRACE("windows of " + std::to_string(window));
      const Read blocks =
          read_one_thread(path, false, window, c.labels, c.bias);
      const Read arena = read_one_thread(path, true, window, c.labels, c.bias);
      expect_same(arena, blocks);
    }
  }
}

// The faults' lines are those of the file, wherever the windows end.
TEST(OneThreadArena, TellsTheLineOfAFault) {
  const std::string path =
      write_temp_file(varied_lines(50) + "1 1:1 bad\n" + varied_lines(50));
  const Read arena =
      read_one_thread(path, true, 13, LabelRule::kSigns, /*bias=*/0);
  EXPECT_NE(arena.error.find(path + ":301:"), std::string::npos) << arena.error;
}

TEST(OneThreadArena, RealSetsReadAlike) {
  const std::string dir = real_data_dir();
  if (dir.empty()) GTEST_SKIP() << "no real data sets here";
  for (const char* name : {"a8a", "w8a"}) {
    SCOPED_TRACE(name);
    const std::string path = dir + "/" + name;
    expect_same(
        read_one_thread(path, true, kDataSetWindowBytes, LabelRule::kSigns, 0),
        read_one_thread(path, false, kDataSetWindowBytes, LabelRule::kSigns,
                        0));
  }
}

}  // namespace
