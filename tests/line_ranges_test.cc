// A data file read in byte ranges, one a reader, as the processes of a job
// read it: the ranges in order give the file's examples in order, each once,
// for any number of ranges; a bad line is numbered in the whole file; a
// byte-order mark counts only at the file's start. And a deferred sink hands
// what it holds on in order, so that a sum over a file read in ranges is
// the sum one reader takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "data/formats/model_file.h"
#include "data/readers/data_reader.h"
#include "data/readers/example_sinks.h"
#include "data/readers/parallel_reader.h"
#include "support/test_util.h"
#include "training/brisvel.h"
#include "training/streamed_scoring.h"

using namespace brisvel;

namespace {

// Lines of many lengths, comments and CRLF among them.
std::string varied_lines(int lines, unsigned seed) {
  std::mt19937 random(seed);
  std::string text;
  for (int i = 0; i < lines; ++i) {
    const unsigned kind = random() % 100;
    if (kind < 3) {
      text += "# comment\n";
      continue;
    }
    text += kind % 2 ? "1" : "-1";
    const unsigned pairs = kind < 5 ? 2000 : random() % 20;
    for (unsigned j = 0; j < pairs; ++j)
      text += " " + std::to_string(random() % 5000) + ":" +
              std::to_string(static_cast<int>(random() % 2000) - 1000) + "e-3";
    text += kind % 7 == 0 ? "\r\n" : "\n";
  }
  return text;
}

uint64_t line_count(const std::string& text) {
  uint64_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines + (!text.empty() && text.back() != '\n');
}

std::string examples_text(const DataSet& set) {
  std::string text;
  for (size_t i = 0; i < set.examples.size(); ++i)
    text += std::to_string(set.labels[i]) + " " + exact_pairs(set.examples[i]) +
            "\n";
  return text;
}

TEST(LineRanges, RangesInOrderAreTheWholeFile) {
  const std::vector<std::string> texts = {
      varied_lines(3000, 1),  // some 3 MB: ranges of many reads each
      "\xEF\xBB\xBF"
      "1 1:1\n-1 2:2\n1 3:3",
      "1 1:1",
      "",
      "# only a comment\n",
      "1 1:1\n" + std::string(300000, ' ') + "-1 2:1\n1 3:1\n",
  };
  for (const std::string& text : texts) {
    const std::string path = write_temp_file(text);
    const std::string whole = examples_text(read_data_set(path));
    for (uint64_t parts : {1, 2, 3, 5, 8, 13, 64}) {
      SCOPED_TRACE(text.substr(0, 20) + " in " + std::to_string(parts));
      DataSet joined;
      uint64_t lines = 0;
      for (uint64_t part = 0; part < parts; ++part) {
        DataSet set;
        DataSetSink sink(set);
        lines += read_line_range(path, part, parts, sink).lines;
        joined.append(std::move(set));
      }
      EXPECT_EQ(examples_text(joined), whole);
      EXPECT_EQ(lines, line_count(text));
    }
  }
}

// A range read into a set with a bias gives the set its bias, and every
// example the bias pair after its own, whatever part of the range holds it.
TEST(LineRanges, ARangeReadWithABiasKeepsIt) {
  const std::string path = write_temp_file("1 1:1\n-1 2:2 3:1\n1 4:1\n");
  for (uint64_t parts : {1, 2}) {
    DataSet set;
    DataSetSink sink(set, LabelRule::kSigns, 0.5);
    read_line_range(path, 0, parts, sink);
    EXPECT_EQ(set.bias, 0.5) << parts;
    ASSERT_FALSE(set.examples.empty());
    for (const ExampleView& x : set.examples) {
      const IndexValuePair last = x.begin()[x.size - 1];
      EXPECT_EQ(last.index, kUnplacedBias);
      EXPECT_EQ(last.value, 0.5);
    }
  }
}

// The first range that fails tells the first bad line, numbered as one
// reader of the whole file numbers it; a mark of UTF-8 or UTF-16 where a line
// starts after the first is a bad line, not a mark.
TEST(LineRanges, ABadLineIsNumberedInTheWholeFile) {
  const std::string lines = varied_lines(400, 2);
  const std::vector<std::string> texts = {
      lines + "1 2:x\n" + lines,
      lines.substr(0, lines.size() / 3) + "\n\n" + lines,  // a line cut short
      "1 1:1\n\xEF\xBB\xBF"
      "1 2:1\n" +
          lines,
      "1 1:1\n\xFF\xFE"
      "1 2:1\n",
      "\xFF\xFE"
      "1 2:1\n" +
          lines,
  };
  for (const std::string& text : texts) {
    const std::string path = write_temp_file(text);
    std::string expected;
    try {
      read_data_set(path);
    } catch (const BrisvelError& e) {
      expected = full_message(e);
    }
    ASSERT_FALSE(expected.empty());
    for (uint64_t parts : {1, 2, 3, 4, 7, 50}) {
      SCOPED_TRACE(expected + " in " + std::to_string(parts));
      uint64_t before = 0;
      std::string told;
      for (uint64_t part = 0; part < parts && told.empty(); ++part) {
        DataSet set;
        // read_data_set's labels: any whole number.
        DataSetSink sink(set, LabelRule::kIntegers);
        try {
          before += read_line_range(path, part, parts, sink).lines;
        } catch (const BrisvelError& e) {
          told = full_message(in_whole_file(e, before));
        }
      }
      EXPECT_EQ(told, expected);
    }
  }
}

TEST(LineRanges, NominalRangesTileAnySize) {
  for (uint64_t size :
       {uint64_t(0), uint64_t(5), uint64_t(1) << 40, ~uint64_t(0)}) {
    for (uint64_t parts : {1, 3, 7, 1000}) {
      uint64_t next = 0;
      for (uint64_t part = 0; part < parts; ++part) {
        const ByteRange range = nominal_range(size, part, parts);
        EXPECT_EQ(range.begin, next);
        // size / parts bytes, or one more.
        ASSERT_GE(range.end - range.begin, size / parts);
        EXPECT_LE(range.end - range.begin - size / parts, 1u);
        next = range.end;
      }
      EXPECT_EQ(next, size);
    }
  }
}

TEST(LineRanges, OnlyARegularFileIsReadInRanges) {
  DataSet set;
  DataSetSink sink(set);
  try {
    read_line_range(temp_dir(), 0, 2, sink);
    ADD_FAILURE() << "a folder was read";
  } catch (const BrisvelError& e) {
    EXPECT_EQ(full_message(e),
              "error w/ " + temp_dir() + "\n" + temp_dir() +
                  ": its lines are read in ranges, which needs a regular file");
  }
  const std::string missing = missing_temp_path();
  try {
    read_line_range(missing, 1, 2, sink);
    ADD_FAILURE() << "a missing file was read";
  } catch (const BrisvelError& e) {
    EXPECT_EQ(full_message(e), "error w/ " + missing);
  }
}

// Ranges scored now and summed later, in order, give the bits of one
// reader's sum, whether a reader hands the examples over one by one or in
// parts.
TEST(DeferredSink, HandsItsPartsOnInOrder) {
  const std::string path = write_temp_file(varied_lines(3000, 3));
  const Model model(std::vector<IndexValuePair>{
      {1, 0.25}, {17, -1.5}, {400, 3}, {4999, 1e-3}});
  ObjectiveSink whole(model);
  read_data_file(path, whole);
  for (uint64_t parts : {1, 2, 6}) {
    ObjectiveSink in_parts(model);
    std::vector<std::unique_ptr<DeferredSink>> held;
    uint64_t examples = 0;
    for (uint64_t part = 0; part < parts; ++part) {
      held.push_back(std::make_unique<DeferredSink>(in_parts));
      read_line_range(path, part, parts, *held.back());
      examples += held.back()->examples;
    }
    for (const std::unique_ptr<DeferredSink>& sink : held) sink->release();
    EXPECT_EQ(examples, whole.examples);
    EXPECT_EQ(in_parts.examples, whole.examples);
    EXPECT_EQ(in_parts.losses.sums[0], whole.losses.sums[0]);
  }
  // One by one: a small file is read by the block reader of one thread.
  const std::string small = write_temp_file("1 1:1\n-1 17:2\n1 400:0.5\n");
  ObjectiveSink one(model), later(model);
  read_data_file(small, one);
  DeferredSink held(later);
  read_data_file(small, held);
  EXPECT_EQ(later.examples, 0u);
  held.release();
  EXPECT_EQ(later.examples, one.examples);
  EXPECT_EQ(later.losses.sums[0], one.losses.sums[0]);
}

}  // namespace
