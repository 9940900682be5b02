// The fast block reader against the line-by-line reference reader, on
// generated files full of varied notation and on files shaped around the
// reader's 4 MiB block: lines longer than a block and files whose size is an
// exact multiple of it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "data/readers/csr.h"
#include "data/readers/data_reader.h"
#include "data/readers/parallel_reader.h"
#include "support/reference_reader.h"
#include "support/test_util.h"
#include "training/brisvel_optimize.h"

using namespace brisvel;

namespace {

const size_t kBlock = kReadBlockBytes;

// Reads the file with both readers and reports the first difference.
void expect_same_as_reference(const std::string& path) {
  SCOPED_TRACE(path);
  const ReferenceData want = reference_read_data(path);
  ASSERT_EQ(want.error, "") << "generated files must be valid";
  std::vector<simple_sparse_vector> examples;
  std::vector<int> labels;
  uint32_t dimension = 0;
  long seconds = 0;
  ReadData(path, examples, labels, dimension, seconds);
  ASSERT_EQ(examples.size(), want.examples.size());
  ASSERT_EQ(labels.size(), want.labels.size());
  for (size_t k = 0; k < examples.size(); ++k) {
    ASSERT_EQ(labels[k], want.labels[k]) << "example " << k;
    ASSERT_EQ(exact_pairs(examples[k]), exact_pairs(want.examples[k]))
        << "example " << k;
  }
  EXPECT_EQ(dimension, want.dimension);
}

class LineMaker {
 public:
  explicit LineMaker(unsigned seed) : rng(seed) {}

  // One line, without its line end: a comment line or an example with
  // varied blanks, label spellings, an optional qid, number notations,
  // repeated indices and comments.
  std::string line() {
    if (chance(8)) return "#" + comment_text();
    std::string s = pick({"", "", "", " ", "\t"});
    s += pick({"1", "-1", "+1", "01", "-1", "1", "1.0", "-1.000", "1e0"});
    if (chance(5)) s += blank() + "qid:" + std::to_string(rng() % 1000);
    const int pairs = static_cast<int>(rng() % 16);
    for (int i = 0; i < pairs; ++i) s += blank() + index() + ":" + value();
    if (chance(10)) s += pick({" ", "", "\t"}) + "#" + comment_text();
    if (chance(5)) s += pick({" ", "\t", "\r", " \v\f"});
    return s;
  }

  // A line that is not in the format: a pair that does not parse somewhere
  // in an example, a bad label, a bad qid, or no label.
  std::string bad_line() {
    std::string s = line();
    while (s.empty() || s[0] == '#' || s.find('#') != std::string::npos)
      s = line();
    switch (rng() % 4) {
      case 0:
        return s + blank() + junk_pair() + blank() + index() + ":" + value();
      case 1:
        return pick({"0", "2", "1.5", "1abc", "1,", "x", "+-1"}) +
               s.substr(s.find_first_of(" \t\v\f\r") == std::string::npos
                            ? s.size()
                            : s.find_first_of(" \t\v\f\r"));
      case 2:
        return "1 " +
               std::string(pick({"qid:", "qid:x", "qid:-1", "qid:1.5"})) +
               " 3:1";
      default:
        return pick({"", " ", "\t", " # indented comment", ":1"});
    }
  }

  std::string line_end() { return chance(20) ? "\r\n" : "\n"; }

  // Lines until the file has about `bytes` characters.
  std::string file(size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += line() + line_end();
    return text;
  }

  // A valid example line of exactly `length` characters (at least 40).
  std::string line_of_length(size_t length) {
    std::string s = "-1";
    while (s.size() + 40 < length) s += blank() + index() + ":" + value();
    s += " #";
    s.append(length - s.size(), 'x');
    return s;
  }

  // Lines of total size exactly `bytes`, the last one with or without "\n".
  std::string file_of_size(size_t bytes, bool final_newline) {
    std::string text;
    for (;;) {
      const std::string next = line() + line_end();
      if (text.size() + next.size() + 1000 > bytes) break;
      text += next;
    }
    text += line_of_length(bytes - text.size() - (final_newline ? 1 : 0));
    if (final_newline) text += "\n";
    return text;
  }

  std::mt19937 rng;

 private:
  bool chance(int percent) { return static_cast<int>(rng() % 100) < percent; }

  std::string pick(std::initializer_list<const char*> options) {
    return *(options.begin() + rng() % options.size());
  }

  std::string blank() {
    return pick(
        {" ", " ", " ", " ", "  ", "\t", " \t", "\v", "\f", "\r", " \r "});
  }

  std::string index() {
    const unsigned r = rng() % 100;
    if (r < 80) return std::to_string(rng() % 40);
    if (r < 90) return std::to_string(rng() % 2000000);
    if (r < 95) return "+" + std::to_string(rng() % 40);
    return "00" + std::to_string(rng() % 40);
  }

  std::string value() {
    const unsigned r = rng() % 100;
    char buf[40];
    if (r < 30) {
      std::snprintf(buf, sizeof buf, "%.6g", uniform());
    } else if (r < 50) {
      std::snprintf(buf, sizeof buf, "%.17g", uniform());
    } else if (r < 65) {
      std::snprintf(buf, sizeof buf, "%d", static_cast<int>(rng() % 201) - 100);
    } else if (r < 75) {
      std::snprintf(buf, sizeof buf, "%.3e", uniform() * 1e6);
    } else {
      return pick({".5", "5.", "+2", "-0", "0", "1e-3", "-2.5E+2", "1", "-.25",
                   "4.9e-324", "1e-400", "1e308", "0.1",
                   "2.2250738585072011e-308", "123456789012345678901234567890",
                   "1E5", "+.5e+1"});
    }
    return buf;
  }

  double uniform() {
    return std::uniform_real_distribution<double>(-10, 10)(rng);
  }

  // Pair text that does not parse.
  std::string junk_pair() {
    return pick({"x:1",     "-3:1",
                 "3:nan",   "3:inf",
                 "3:",      "3:1e400",
                 "3:0x1p3", ":5",
                 "3::4",    "4294967296:1",
                 "3:1e",    "3:-",
                 "-0:1",    "3:+-1",
                 "3.5:1",   "3:.e1",
                 "+:1",     "3",
                 "3 : 4",   "4294967295:1",
                 "3:1:2",   std::string("3:\0", 3).c_str()});
  }

  std::string comment_text() {
    return pick({"", " note", " 3:4 5:6", "::", " # again", "1 2:3", "\t\v"});
  }
};

// A file with one bad line among good ones: both readers stop at that
// line, the fast one with the format's message and the line's number.
TEST(ReadDataReferenceTest, GeneratedBadLinesAreFoundWhereTheyAre) {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    LineMaker maker(seed);
    std::string text = maker.file(seed % 7 == 0 ? 3000 : 300);
    const size_t bad_line =
        1 + static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    text += maker.bad_line() + maker.line_end() + maker.file(200);
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + text);
    const std::string path = write_temp_file(text);
    const ReferenceData want = reference_read_data(path);
    ASSERT_EQ(want.error, "Error reading SVM-light format. Abort.");
    EXPECT_EQ(want.bad_line, bad_line);
    DataSet set;
    DataSetSink sink(set);
    try {
      read_data_file(path, sink);
      ADD_FAILURE() << "the fast reader read the bad line";
    } catch (const BrisvelError& e) {
      EXPECT_EQ(std::string(e.what()), want.error);
      EXPECT_EQ(e.line, bad_line);
    }
  }
}

TEST(ReadDataReferenceTest, GeneratedFilesOfVariedLines) {
  for (unsigned seed = 1; seed <= 24; ++seed) {
    LineMaker maker(seed);
    std::string text = maker.file(40000);
    // Half of the files lose their last line end.
    if (seed % 2 == 0) text.pop_back();
    SCOPED_TRACE("seed " + std::to_string(seed));
    expect_same_as_reference(write_temp_file(text));
  }
}

TEST(ReadDataReferenceTest, LinesLongerThanABlock) {
  LineMaker maker(100);
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"one line of 5 MiB between short lines",
       maker.file(1000) + maker.line_of_length(5 << 20) + "\n" +
           maker.file(1000)},
      {"a 9 MiB line first, no final newline",
       maker.line_of_length(9 << 20) + "\n" + maker.line()},
      {"a block minus one character, then its newline",
       maker.line_of_length(kBlock - 1) + "\n" + maker.file(1000)},
      {"exactly a block, then its newline",
       maker.line_of_length(kBlock) + "\n" + maker.file(1000)},
      {"exactly a block and nothing else", maker.line_of_length(kBlock)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_same_as_reference(write_temp_file(c.text));
  }
}

TEST(ReadDataReferenceTest, FilesOfExactBlockMultiples) {
  LineMaker maker(200);
  for (size_t blocks : {1, 2}) {
    for (bool final_newline : {true, false}) {
      const std::string text =
          maker.file_of_size(blocks * kBlock, final_newline);
      ASSERT_EQ(text.size(), blocks * kBlock);
      SCOPED_TRACE(std::to_string(blocks) + " blocks, final newline " +
                   std::to_string(final_newline));
      expect_same_as_reference(write_temp_file(text));
    }
  }
  // The newline that ends the first block's last line is the first byte of
  // the second block.
  const std::string straddle =
      maker.file_of_size(kBlock, false) + "\n" + maker.file(2000);
  SCOPED_TRACE("newline at the start of the second block");
  expect_same_as_reference(write_temp_file(straddle));
}

TEST(ReadDataOnRealData, MatchesTheReference) {
  const std::string dir = real_data_dir();
  if (dir.empty()) GTEST_SKIP() << "no real data sets here";
  for (const char* name : {"a8a", "a9a.t", "w8a"}) {
    SCOPED_TRACE(name);
    expect_same_as_reference(dir + "/" + name);
  }
}

}  // namespace

namespace {

// Reads the file through read_data with these options: the examples, or
// the error's lines.
struct Read {
  DataSet set;
  std::string error;
};

// The error's lines, or "".
std::string read_into(const std::string& path, int threads, size_t range_bytes,
                      ExampleSink& sink) {
  ReadOptions options;
  options.threads = threads;
  options.range_bytes = range_bytes;
  options.window_bytes = range_bytes;
  options.parallel_from_bytes = 0;
  std::string error;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  try {
    read_data(file, path, sink, options);
  } catch (const BrisvelError& e) {
    error = full_message(e);
  }
  std::fclose(file);
  return error;
}

Read read_with(const std::string& path, int threads, size_t range_bytes) {
  Read r;
  DataSetSink sink(r.set);
  r.error = read_into(path, threads, range_bytes, sink);
  return r;
}

// After an error, what was read before it is nobody's result.
void expect_same_read(const Read& a, const Read& b) {
  ASSERT_EQ(a.error, b.error);
  if (!a.error.empty()) return;
  EXPECT_EQ(a.set.labels, b.set.labels);
  EXPECT_EQ(a.set.dimension, b.set.dimension);
  ASSERT_EQ(a.set.examples.size(), b.set.examples.size());
  for (size_t k = 0; k < a.set.examples.size(); ++k)
    ASSERT_EQ(exact_pairs(a.set.examples[k]), exact_pairs(b.set.examples[k]))
        << "example " << k;
}

// The block reader looks for a byte-order mark once three bytes are there:
// with blocks of one or two bytes the mark comes in pieces, and the file
// still reads as without it (and a UTF-16 mark is still refused).
TEST(ReadDataReferenceTest, AByteOrderMarkSplitAcrossTinyBlocks) {
  const std::string text = "1 1:0.5 3:2\n-1 2:1\n1";
  const Read plain = read_with(write_temp_file(text), 1, kParallelRangeBytes);
  ASSERT_EQ(plain.error, "");
  for (size_t block : {size_t(1), size_t(2)}) {
    SCOPED_TRACE("blocks of " + std::to_string(block));
    for (const std::string& marked :
         {"\xEF\xBB\xBF" + text, std::string("\xFF\xFE") + text}) {
      const std::string path = write_temp_file(marked);
      Read r;
      DataSetSink sink(r.set);
      ReadOptions options;
      options.block_bytes = block;
      options.threads = 1;
      std::FILE* file = std::fopen(path.c_str(), "rb");
      try {
        read_data(file, path, sink, options);
      } catch (const BrisvelError& e) {
        r.error = full_message(e);
      }
      std::fclose(file);
      if (marked[0] == '\xEF') {
        expect_same_read(r, plain);
      } else {
        EXPECT_NE(r.error.find("UTF-16 byte-order mark"), std::string::npos)
            << r.error;
      }
    }
  }
}

// Ranges of a few bytes to a few thousand split every file many times, so
// that lines cross range ends everywhere, and many ranges hold no line end.
TEST(ParallelReader, EveryThreadCountReadsWhatOneThreadReads) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    LineMaker maker(seed);
    std::string text = maker.file(30000);
    if (seed % 2 == 0) text.pop_back();               // no final line end
    if (seed % 3 == 0) text = "\xEF\xBB\xBF" + text;  // a byte-order mark
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string path = write_temp_file(text);
    const Read one = read_with(path, 1, kParallelRangeBytes);
    ASSERT_EQ(one.error, "");
    for (int threads : {2, 3, 7})
      for (size_t range : {size_t(1), size_t(37), size_t(1000), size_t(8192)}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, ranges of " +
                     std::to_string(range));
        expect_same_read(read_with(path, threads, range), one);
      }
  }
}

// Whichever ranges the faults fall in, the one told is the first in the
// file, with its line, as one thread tells it.
TEST(ParallelReader, TheFirstFaultInTheFileIsTold) {
  LineMaker maker(99);
  const std::string good = maker.file(20000);
  const std::string bad_label = "0 3:1\n";
  const std::string bad_pair = "1 3:x\n";
  struct Case {
    const char* what;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"in the first range", bad_label + good},
      {"in the middle", good + bad_pair + good},
      {"the only bad line, in the last range", good + good + bad_label},
      {"the last line, without a line end", good + "1 2:"},
      {"two faults: the earlier one", good + bad_pair + good + bad_label},
      {"an empty line between ranges", good + "\n" + good},
      {"a UTF-16 mark", "\xFF\xFE" + good},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = write_temp_file(c.text);
    const Read one = read_with(path, 1, kParallelRangeBytes);
    ASSERT_NE(one.error, "");
    EXPECT_EQ(one.error.find(path + ":"),
              one.error.find('\n') + 1);  // the line that says where
    for (int threads : {2, 3, 7})
      for (size_t range : {size_t(1), size_t(100), size_t(4096)})
        expect_same_read(read_with(path, threads, range), one);
  }
}

// A sink whose parts run out of memory at the example labelled -1 of a
// file of positive examples.
class FailingSink : public ExampleSink {
 public:
  void add(const ParsedExample& example) override {
    if (example.label == -1) throw std::bad_alloc();
  }
  std::unique_ptr<ExampleSink> new_part() override {
    return std::make_unique<FailingSink>();
  }
  void append_part(ExampleSink&) override {}
};

// What a thread's work throws leaves the threads' region and is thrown
// after it (a failed allocation would end the process inside it), in file
// order among the file's own faults.
TEST(ParallelReader, WhatAThreadThrowsIsThrownAfterTheRegion) {
  std::string good;
  size_t good_lines = 0;
  for (; good.size() < 200000; ++good_lines) good += "1 3:1 5:0.5\n";
  const std::string failing = good + "-1 2:1\n" + good;
  const std::string bad_first = good + "1 x:1\n" + failing;
  for (int threads : {1, 3, 7})
    for (size_t range : {size_t(100), size_t(4096)}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, ranges of " +
                   std::to_string(range));
      FailingSink sink;
      EXPECT_THROW(read_into(write_temp_file(failing), threads, range, sink),
                   std::bad_alloc);
      const std::string path = write_temp_file(bad_first);
      EXPECT_EQ(read_into(path, threads, range, sink),
                "Error reading SVM-light format. Abort.\n" + path + ":" +
                    std::to_string(good_lines + 1) +
                    ": \"x:1\" is not index:value");
    }
}

// A file that another process cuts short while it is read is a file that
// changed, as one that grows is: never a read error, never its end.
TEST(ParallelReader, AFileCutShortWhileItIsReadChanged) {
  LineMaker maker(8);
  const std::string text = maker.file(20000);
  const std::string path = write_temp_file(text);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(text.size() / 2)), 0);
  DataSet set;
  DataSetSink sink(set);
  try {
    read_in_parallel(fileno(file), 0, text.size(), path, sink, 3, 4096);
    ADD_FAILURE() << "read a file cut short";
  } catch (const BrisvelError& e) {
    EXPECT_EQ(full_message(e), "error w/ " + path + "\n" + path +
                                   ": the file changed while it was read");
  }
  std::fclose(file);
}

template <class T>
std::vector<T> plain(const CsrArray<T>& array) {
  return {array.begin(), array.end()};
}

// The rows of a sparse matrix hold the examples of the data set in their
// order, however the reading was split.
void expect_rows_of(const CsrRows& rows, const DataSet& set) {
  ASSERT_EQ(plain(rows.labels), set.labels);
  EXPECT_EQ(rows.dimension, set.dimension);
  ASSERT_EQ(rows.row_starts.size(), set.examples.size() + 1);
  EXPECT_EQ(rows.row_starts.back(), rows.indices.size());
  ASSERT_EQ(rows.values.size(), rows.indices.size());
  for (size_t k = 0; k < set.examples.size(); ++k) {
    simple_sparse_vector row;
    for (uint64_t i = rows.row_starts[k]; i < rows.row_starts[k + 1]; ++i)
      row.pairs.push_back({rows.indices[i], rows.values[i]});
    ASSERT_EQ(exact_pairs(row), exact_pairs(set.examples[k])) << "row " << k;
  }
}

TEST(CsrSink, HoldsWhatTheDataSetHoldsOnEveryThreadCount) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    LineMaker maker(seed);
    std::string text = maker.file(20000);
    if (seed % 2 == 0) text.pop_back();  // no final line end
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string path = write_temp_file(text);
    const Read one = read_with(path, 1, kParallelRangeBytes);
    ASSERT_EQ(one.error, "");
    for (int threads : {1, 3, 7})
      for (size_t range : {size_t(37), size_t(1000), kParallelRangeBytes}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, ranges of " +
                     std::to_string(range));
        CsrSink sink;
        ASSERT_EQ(read_into(path, threads, range, sink), "");
        expect_rows_of(sink.take_rows(), one.set);
        // Taking leaves the sink empty.
        const CsrRows rest = sink.take_rows();
        EXPECT_EQ(rest.rows(), 0u);
        EXPECT_EQ(plain(rest.row_starts), std::vector<uint64_t>{0});
      }
  }
}

// Rows that add takes after a part follow the part's rows.
TEST(CsrSink, RowsAddedAfterAPartFollowIt) {
  const IndexValuePair pairs[] = {{4, 0.5}, {1, -2}};
  CsrSink sink;
  sink.add(ParsedExample{1, pairs, 1, 5});
  std::unique_ptr<ExampleSink> part = sink.new_part();
  part->add(ParsedExample{-1, pairs + 1, 1, 2});
  sink.append_part(*part);
  sink.add(ParsedExample{1, pairs, 2, 5});
  sink.add(ParsedExample{-1, pairs, 0, 1});
  const CsrRows rows = sink.take_rows();
  EXPECT_EQ(plain(rows.labels), (std::vector<int>{1, -1, 1, -1}));
  EXPECT_EQ(plain(rows.row_starts), (std::vector<uint64_t>{0, 1, 2, 4, 4}));
  EXPECT_EQ(plain(rows.indices), (std::vector<uint32_t>{4, 1, 4, 1}));
  EXPECT_EQ(plain(rows.values), (std::vector<double>{0.5, -2, 0.5, -2}));
  EXPECT_EQ(rows.dimension, 5u);
}

TEST(CsrSink, EmptyText) {
  CsrSink sink;
  EXPECT_EQ(read_into(write_temp_file("# only a comment\n"), 3, 1, sink), "");
  const CsrRows rows = sink.take_rows();
  EXPECT_EQ(rows.rows(), 0u);
  EXPECT_EQ(plain(rows.row_starts), std::vector<uint64_t>{0});
  EXPECT_EQ(rows.dimension, 0u);
}

}  // namespace
