// The binary cache of a data set: what every reader takes from it is what
// it takes from the text (each sink, thread count and bias), a cache that
// is cut short or changed is an error, the tools' files and lines from a
// cache are those from the text, and train -cache keeps a fresh cache of
// each file in its folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "data/brisvel_error.h"
#include "data/readers/csr.h"
#include "data/readers/data_cache.h"
#include "data/readers/data_reader.h"
#include "data/readers/parallel_reader.h"
#include "support/test_util.h"

using namespace brisvel;

namespace {

std::string cache_of(const std::string& text_path) {
  const std::string cache = missing_temp_path() + ".bsv";
  make_data_cache(text_path, cache);
  return cache;
}

// What a reader took: the examples' exact pairs, labels and dimension, or
// the error's lines.
struct Taken {
  // One string per example, made from its pairs. Strings own their text, while an ExampleView only
  // points into the set or vector it was taken from and may not outlive it.
  std::vector<std::string> pairs;
  std::vector<int> labels;
  uint32_t dimension = 0;
  std::string error;
};

Taken of_set(const DataSet& set) {
  Taken t;
  for (const ExampleView& x : set.examples) t.pairs.push_back(exact_pairs(x));
  t.labels = set.labels;
  t.dimension = set.dimension;
  return t;
}

bool operator==(const Taken& a, const Taken& b) {
  return a.pairs == b.pairs && a.labels == b.labels &&
         a.dimension == b.dimension && a.error == b.error;
}

// googletest prints a failed EXPECT_EQ through this function, found by its argument's namespace;
// without it the message would show the object's raw bytes. A summary will do, as a text may have
// 30000 examples.
void PrintTo(const Taken& t, std::ostream* os) {
  *os << t.pairs.size() << " examples, dimension " << t.dimension
      << (t.error.empty() ? "" : ", error: " + t.error);
}

// Reads path into a new sink of the kind asked for, on `threads` threads.
enum class Sink { kSet, kSetWithBias, kSignsSet, kVectors, kRows };

Taken read_with(const std::string& path, Sink kind, int threads) {
  ReadOptions options;
  options.threads = threads;
  // With no least size for reading in parallel and ranges of 4 KB, even these small texts can
  // reach the threaded path; a text of 30000 lines spans many ranges.
  options.parallel_from_bytes = 0;
  options.range_bytes = 4096;
  Taken t;
  DataSet set;
  std::vector<simple_sparse_vector> vectors;
  std::vector<int> vector_labels;
  uint32_t vector_dimension = 0;
  CsrSink rows;
  try {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw file_error(path);
    // Closes the file on each way out: the two early returns, the end of the block and a throw. It
    // comes after the null check because fclose must not be given a null pointer.
    struct Closer {
      std::FILE* f;
      ~Closer() { std::fclose(f); }
    } closer{file};
    if (kind == Sink::kVectors) {
      VectorSink sink(vectors, vector_labels, vector_dimension);
      read_data(file, path, sink, options);
      for (const simple_sparse_vector& x : vectors)
        t.pairs.push_back(exact_pairs(x));
      t.labels = vector_labels;
      t.dimension = vector_dimension;
      return t;
    }
    if (kind == Sink::kRows) {
      read_data(file, path, rows, options);
      const CsrRows r = rows.take_rows();
      // Row i holds the pairs from row_starts[i] up to row_starts[i + 1], so n rows need n + 1
      // starts. Starts of 0, 2, 2 mean one row with pairs 0 and 1, then an empty row.
      for (size_t i = 0; i < r.rows(); ++i) {
        std::vector<IndexValuePair> pairs;
        for (uint64_t k = r.row_starts[i]; k < r.row_starts[i + 1]; ++k)
          pairs.push_back(IndexValuePair{r.indices[k], r.values[k]});
        t.pairs.push_back(exact_pairs(ExampleView(pairs.data(), pairs.size())));
      }
      t.labels.assign(r.labels.begin(), r.labels.end());
      t.dimension = r.dimension;
      return t;
    }
    DataSetSink sink(
        set, kind == Sink::kSignsSet ? LabelRule::kSigns : LabelRule::kIntegers,
        kind == Sink::kSetWithBias ? 1.5 : 0);
    read_data(file, path, sink, options);
  } catch (const BrisvelError& error) {
    t = Taken();
    // what() leaves out the detail, which names the place and so differs between a text and its
    // cache.
    t.error = error.what();
    return t;
  }
  return of_set(set);
}

std::string generated_text(int lines, unsigned seed) {
  return generated_classes(lines, {1, -1}, seed);
}

TEST(DataCache, EveryReaderTakesWhatTheTextGives) {
  const std::vector<std::string> texts = {
      "",
      "# a comment only\n",
      "1\n-1 3:0.5\n",  // an example without pairs
      "1 4:1 4:2 0:0 2:-0\n-1 7:1e-300 1:-2.5 # note\n+1 2:1.5e-7\n",
      "-1 4294967294:1\n1 1:1",  // the largest index; no last line end
      "3 1:1\n-7 2:1\n0 5:2\n",  // labels of classes
      generated_text(30000, 7),  // several hash chunks and parts
      generated_classes(30000, {1, 2, 3}, 8),
  };
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE("text " + std::to_string(i));
    const std::string text = write_temp_file(texts[i]);
    const std::string cache = cache_of(text);
    for (Sink kind : {Sink::kSet, Sink::kSetWithBias, Sink::kSignsSet,
                      Sink::kVectors, Sink::kRows}) {
      SCOPED_TRACE("sink " + std::to_string(static_cast<int>(kind)));
      const Taken expected = read_with(text, kind, 1);
      // These three sinks take any integer label and must read each text; without this check, a
      // reader that refused both a text and its cache would pass below as equal. The other two may
      // refuse, as on the labels 3, -7 and 0.
      if (kind != Sink::kSignsSet && kind != Sink::kVectors) {
        ASSERT_EQ(expected.error, "");
      }
      for (int threads : {1, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const Taken got = read_with(cache, kind, threads);
        // A sink of 1 and -1 refuses another label in either; the message's
        // place differs (the text's line, the cache's example).
        if (!expected.error.empty()) {
          EXPECT_EQ(got.error, expected.error);
          continue;
        }
        EXPECT_EQ(got, expected);
      }
    }
  }
}

TEST(DataCache, ASinkOfSignsNamesTheFirstExampleOfAnotherLabel) {
  // The comment line puts the label 2 on the text's third line but leaves it the second example.
  // The message for a cache counts examples, from 1, and not lines.
  const std::string cache = cache_of(write_temp_file("1 1:1\n# c\n2 1:1\n"));
  DataSet set;
  DataSetSink sink(set, LabelRule::kSigns);
  try {
    read_data_file(cache, sink);
    FAIL() << "read a label 2";
  } catch (const BrisvelError& error) {
    // kFormat, because the cache itself is whole and it is the sink that does not take its label;
    // a damaged cache gives kFile, as in ACacheCutShortOrChangedIsAnError.
    EXPECT_EQ(error.kind, ErrorKind::kFormat);
    EXPECT_EQ(error.detail, cache +
                                ": the cache's example 2 has the label 2, "
                                "which is not 1 or -1");
  }
}

std::string bytes_of(const std::string& path) { return read_file(path); }

// "wb" empties an existing file and writes into it again, so the path keeps its inode, which
// ACorruptCacheIsMadeAgain relies on. The function returns void because a failed ASSERT returns
// without a value.
void write_bytes(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::fclose(file);
}

uint64_t field_at(const std::string& bytes, size_t offset) {
  uint64_t v;
  // memcpy because the offset need not be aligned for a uint64_t; the number is read in this
  // machine's byte order. The caller sees to it that offset + 8 is within bytes.
  std::memcpy(&v, bytes.data() + offset, 8);
  return v;
}

TEST(DataCache, ACacheCutShortOrChangedIsAnError) {
  const std::string cache = cache_of(write_temp_file(generated_text(3000, 3)));
  const std::string good = bytes_of(cache);
  // The header's size is taken from the file itself, so the cases aimed at the first bytes after
  // the header move with it if it grows.
  const size_t header_bytes = static_cast<size_t>(field_at(good, 16));
  const size_t size = good.size();
  struct Case {
    std::string name;
    std::string bytes;
    std::string problem;  // a piece of the error's second line
  };
  std::vector<Case> cases;
  for (size_t cut : {size_t(8), size_t(100), header_bytes, size / 2, size - 1})
    cases.push_back({"cut to " + std::to_string(cut), good.substr(0, cut),
                     "not a whole cache"});
  const auto flipped = [&](size_t at) {
    std::string bytes = good;
    // An exclusive or with 0x10 changes exactly one bit, so the byte differs whatever it was; the
    // rest of the file stays good, and each such case has a single fault.
    bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
    return bytes;
  };
  cases.push_back({"version", flipped(8), "format version"});
  std::string swapped = good;
  // Reversing the four bytes at 12 gives the mark as a machine of the other byte order would write
  // it, which has a message of its own. One flipped bit in the same mark fits neither order, and
  // the next case expects the header's message.
  std::reverse(swapped.begin() + 12, swapped.begin() + 16);
  cases.push_back({"byte order", swapped, "the other byte order"});
  cases.push_back({"its mark", flipped(12), "its header does not match"});
  cases.push_back({"a count", flipped(32), "its header does not match"});
  cases.push_back({"the source's path", flipped(160), "its header does not"});
  cases.push_back({"a label", flipped(header_bytes + 4), "its content"});
  cases.push_back({"a value", flipped(size / 2), "its content"});
  cases.push_back({"the content's hash", flipped(size - 12), "its content"});
  cases.push_back({"the end", flipped(size - 1), "its end is missing"});
  // The old bytes are all intact and only the length is wrong, so this case has to fail on the
  // size alone.
  std::string longer = good + std::string(64, '\0');
  cases.push_back({"grown", longer, "its header says"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = missing_temp_path();
    write_bytes(path, c.bytes);
    DataSet set;
    DataSetSink sink(set, LabelRule::kIntegers);
    try {
      read_data_file(path, sink);
      // ADD_FAILURE and not FAIL, which would return and leave the remaining cases untried.
      ADD_FAILURE() << "read";
    } catch (const BrisvelError& error) {
      EXPECT_EQ(error.kind, ErrorKind::kFile);
      EXPECT_EQ(std::string(error.what()), "error w/ " + path);
      EXPECT_NE(error.detail.find(c.problem), std::string::npos)
          << error.detail;
    }
  }
}

TEST(DataCache, IndicesBeyondTheRecordedDimensionAreRefused) {
  DataSet set;
  ASSERT_TRUE(parse_into("1 5:1\n-1 2:1\n", set));
  set.dimension = 3;  // as a writer with a fault might record it
  const std::string cache = missing_temp_path();
  // The cache is written from the faulty set itself, so nothing in it was changed afterwards for a
  // hash to catch. The reader has to hold each index against the dimension to refuse the pair 5:1
  // in a set of dimension 3.
  write_data_cache(set, CacheSource(), cache);
  const Taken got = read_with(cache, Sink::kSet, 1);
  EXPECT_EQ(got.error, "error w/ " + cache);
}

TEST(DataCache, ACacheIsNotReadInRanges) {
  const std::string cache = cache_of(write_temp_file("1 1:1\n-1 2:1\n"));
  DataSet set;
  DataSetSink sink(set, LabelRule::kIntegers);
  try {
    read_line_range(cache, 0, 2, sink);
    FAIL() << "read a range";
  } catch (const BrisvelError& error) {
    EXPECT_EQ(error.kind, ErrorKind::kFile);
    EXPECT_NE(error.detail.find("a binary cache is read whole"),
              std::string::npos)
        << error.detail;
  }
}

// The error's lines when read through a pipe from `cat`, or the examples.
Taken read_through_pipe(const std::string& path) {
  Taken t;
  // A pipe has no size to ask for and cannot be rewound, so the reader has to tell a cache from
  // text by the bytes as they come.
  std::FILE* pipe = popen(("cat " + shell_quote(path)).c_str(), "r");
  DataSet set;
  DataSetSink sink(set, LabelRule::kIntegers, 0);
  try {
    read_data(pipe, "standard input", sink);
    t = of_set(set);
  } catch (const BrisvelError& error) {
    t.error = full_message(error);
  }
  pclose(pipe);
  return t;
}

TEST(DataCache, AStreamIsReadAsTheFileIs) {
  const std::string text = write_temp_file(generated_text(2000, 5));
  EXPECT_EQ(read_through_pipe(cache_of(text)), read_with(text, Sink::kSet, 1));
  // A stream that starts as a cache does but is text is parsed as text.
  const std::string odd = write_temp_file(
      "\x89"
      "1 1:1\n-1 2:1\n");
  const Taken from_pipe = read_through_pipe(odd);
  // The label in the message has both the byte 0x89 and the 1, so the bytes read to look for a
  // cache's start were handed on to the text parser and not lost.
  EXPECT_NE(from_pipe.error.find("label \"\\x891\""), std::string::npos)
      << from_pipe.error;
  std::FILE* file = std::fopen(odd.c_str(), "rb");
  DataSet set;
  DataSetSink sink(set, LabelRule::kIntegers);
  try {
    // The same name as the pipe's, so that the two full messages can be equal.
    read_data(file, "standard input", sink);
    ADD_FAILURE() << "read";
  } catch (const BrisvelError& error) {
    EXPECT_EQ(from_pipe.error, full_message(error));
  }
  std::fclose(file);
}

// The tools from a cache: the same files and printed lines as from the text.
struct ToolCase {
  std::string tool;
  std::vector<std::string> before;  // options before the data
  bool model_in = false;            // data, model file, [output]
  bool output = false;              // an output file after the model
  // A test file: its text for the run on the text, its cache for the other.
  std::string test_text;
};

std::string trained_model(const std::string& data) {
  const std::string model = missing_temp_path();
  EXPECT_EQ(run_tool("train", {data, model}).status, 0);
  return model;
}

// Printed lines without the times, which no two runs share.
std::string without_times(const std::string& out) {
  std::istringstream lines(without_seconds(out));
  std::string line, kept;
  while (std::getline(lines, line))
    if (line.find("time = ") == std::string::npos) kept += line + "\n";
  return kept;
}

void expect_same_runs(const std::string& text, const std::string& cache,
                      const std::vector<ToolCase>& cases) {
  // One model, trained from the text, serves both runs, so a difference in what predict or
  // test_objective gives comes from the data file and not from the model.
  const std::string model = trained_model(text);
  for (const ToolCase& c : cases) {
    std::string joined = c.tool;
    for (const std::string& a : c.before) joined += " " + a;
    SCOPED_TRACE(joined);
    std::vector<std::string> outs;
    std::vector<ToolRun> runs;
    for (const std::string& data : {text, cache}) {
      std::vector<std::string> args = c.before;
      if (!c.test_text.empty()) {
        args.push_back("-test");
        args.push_back(data == text ? c.test_text : cache_of(c.test_text));
      }
      args.push_back(data);
      const std::string out = missing_temp_path();
      if (c.model_in) args.push_back(model);
      // train has neither flag and gets the data, then a new model file; predict has both and gets
      // data, model, output; test_objective has model_in alone and gets data, model.
      if (!c.model_in || c.output) args.push_back(out);
      runs.push_back(run_tool(c.tool, args));
      // "none" stands for a run that wrote no file, so a file written by just one of the two runs
      // shows up as a difference.
      outs.push_back(file_exists(out) ? read_file(out) : "none");
    }
    // The text's run has to succeed; otherwise two runs failing alike would count as the same.
    EXPECT_EQ(runs[0].status, 0) << runs[0].err;
    EXPECT_EQ(runs[1].status, runs[0].status);
    EXPECT_EQ(without_times(runs[1].out), without_times(runs[0].out));
    EXPECT_EQ(runs[1].err, runs[0].err);
    EXPECT_EQ(outs[1], outs[0]);
  }
}

TEST(DataCacheTools, EveryToolGivesTheTextsBytes) {
  const std::string two = write_temp_file(generated_text(600, 11));
  const std::string two_test = write_temp_file(generated_text(100, 12));
  expect_same_runs(
      two, cache_of(two),
      {
          {"train", {"-bias", "1", "-w", "1", "2"}, false, false, ""},
          {"train", {"-solver", "sgd", "-epochs", "3"}, false, false, ""},
          {"train", {"-solver", "newton"}, false, false, two_test},
          {"train", {"-cv", "3", "-lambda", "0.01,0.001"}, false, false, ""},
          {"predict", {"-values"}, true, true, ""},
          {"test_objective", {"-lambda", "0.01"}, true, false, ""},
      });
  // Three labels, so their values, and not just their signs, have to come through the cache.
  const std::string three =
      write_temp_file(generated_classes(600, {1, 2, 3}, 13));
  expect_same_runs(
      three, cache_of(three),
      {
          {"train", {"-bias", "1", "-w", "2", "3"}, false, false, ""},
          {"train", {"-solver", "sgd", "-bias", "2"}, false, false, ""},
          {"predict", {}, true, true, ""},
      });
}

TEST(DataCacheToolsOnRealData, TrainGivesTheTextsBytesOnA8a) {
  const std::string dir = real_data_dir();
  if (dir.empty()) GTEST_SKIP() << "no real data sets here";
  const std::string a8a = dir + "/a8a";
  expect_same_runs(
      a8a, cache_of(a8a),
      {
          {"train", {}, false, false, ""},
          {"train", {"-bias", "1", "-w", "1", "2"}, false, false, ""},
          {"train", {}, false, false, dir + "/a9a.t"},
      });
}

TEST(DataCacheTools, ConvertRefusesWhatItCannotCache) {
  const std::string text = write_temp_file("1 1:1\n");
  // The last list names one path as both source and target, where writing the cache would
  // overwrite the text it is made from.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{
           {"-cache", missing_temp_path()},
           {"-cache", missing_temp_path(), text, missing_temp_path()},
           {"-", missing_temp_path()},
           {"-cache", text, text},
       }) {
    const ToolRun run = run_tool("convert", args);
    EXPECT_EQ(run.status, 1) << args[0];
  }
  const ToolRun missing =
      run_tool("convert", {"-cache", missing_temp_path(), missing_temp_path()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("error w/ "), std::string::npos);
}

// The caches in a folder: their names and inodes.
std::vector<std::pair<std::string, ino_t>> caches_in(const std::string& dir) {
  std::vector<std::pair<std::string, ino_t>> found;
  // ls -A also lists names that begin with a dot, so a temporary file left behind would be
  // counted.
  std::istringstream listing(run_shell("ls -A " + shell_quote(dir)).out);
  for (std::string name; std::getline(listing, name);) {
    struct stat info;
    stat((dir + "/" + name).c_str(), &info);
    // A cache written again as a new file beside the old one has another inode even if its name
    // and bytes are the same; by this the tests below tell a kept cache from one made again.
    found.emplace_back(name, info.st_ino);
  }
  return found;
}

// train -cache's run on source, whose model must be that of the text.
void expect_trained_as_text(const std::string& dir, const std::string& source) {
  const std::string from_text = missing_temp_path(),
                    cached = missing_temp_path();
  const ToolRun text_run = run_tool("train", {"-bias", "1", source, from_text});
  const ToolRun cache_run =
      run_tool("train", {"-cache", dir, "-bias", "1", source, cached});
  ASSERT_EQ(cache_run.status, 0) << cache_run.err;
  EXPECT_EQ(cache_run.out, text_run.out);
  EXPECT_EQ(read_file(cached), read_file(from_text));
}

TEST(DataCacheFolder, MadeOnceKeptAndMadeAgainWhenTheSourceChanges) {
  const std::string dir = missing_temp_path();  // made by train
  // Its first line is one whose label can change in place.
  const std::string source =
      write_temp_file("-1 1:1\n" + generated_text(300, 21));
  expect_trained_as_text(dir, source);
  const auto first = caches_in(dir);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NE(first[0].first.find(".bsv"), std::string::npos);
  expect_trained_as_text(dir, source);
  EXPECT_EQ(caches_in(dir), first);  // kept, not written again

  // Grown: its size tells.
  write_bytes(source, read_file(source) + "1 1:3\n");
  expect_trained_as_text(dir, source);
  const auto grown = caches_in(dir);
  // Still one file: the stale cache gives way to the new one and does not stay beside it.
  ASSERT_EQ(grown.size(), 1u);
  EXPECT_NE(grown[0].second, first[0].second);

  // Its first label changed in place, with its size, inode and time kept:
  // the hash of its head tells.
  struct stat before;
  ASSERT_EQ(stat(source.c_str(), &before), 0);
  std::string changed = read_file(source);
  ASSERT_EQ(changed.substr(0, 2), "-1");
  changed.replace(0, 2, "+1");
  // Opened without O_TRUNC and overwritten from 0 with as many bytes as before, the source keeps
  // its inode and size; "+1" is as long as "-1".
  const int fd = open(source.c_str(), O_WRONLY);
  ASSERT_EQ(pwrite(fd, changed.data(), changed.size(), 0),
            static_cast<ssize_t>(changed.size()));
  const timespec times[2] = {before.st_atim, before.st_mtim};
  // The write moved the modification time, so the old times are put back after it; set before it,
  // they would be lost.
  ASSERT_EQ(futimens(fd, times), 0);
  close(fd);
  struct stat after;
  ASSERT_EQ(stat(source.c_str(), &after), 0);
  // These check the setup: if the inode or the time had changed, a new cache below could be owed
  // to them and not to the hash.
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  expect_trained_as_text(dir, source);
  EXPECT_NE(caches_in(dir)[0].second, grown[0].second);
}

TEST(DataCacheFolder, ACorruptCacheIsMadeAgain) {
  const std::string dir = missing_temp_path();
  const std::string source = write_temp_file(generated_text(300, 22));
  expect_trained_as_text(dir, source);
  const auto made = caches_in(dir);
  ASSERT_EQ(made.size(), 1u);
  const std::string cache = dir + "/" + made[0].first;
  std::string bytes = read_file(cache);
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
  write_bytes(cache, bytes);
  // Read directly, a damaged cache is an error, but here the source is at hand: train has to
  // succeed and give the text's model. write_bytes left the inode as it was, so the new one below
  // comes from train.
  expect_trained_as_text(dir, source);
  EXPECT_NE(caches_in(dir)[0].second, made[0].second);
}

TEST(DataCacheFolder, RunsAtOnceLeaveOneWholeCache) {
  const std::string dir = missing_temp_path();
  const std::string source = write_temp_file(generated_text(20000, 23));
  const std::string from_text = missing_temp_path();
  ASSERT_EQ(run_tool("train", {source, from_text}).status, 0);
  std::string command, pids;
  std::vector<std::string> models;
  for (int i = 0; i < 4; ++i) {
    models.push_back(missing_temp_path());
    // Each run goes into the background, and $! is saved at once because the next & replaces it.
    // The loop builds "train ... & p0=$!; train ... & p1=$!; " and so on up to p3.
    command += shell_quote(tool_path("train")) + " -q -cache " +
               shell_quote(dir) + " " + shell_quote(source) + " " +
               shell_quote(models.back()) + " & p" + std::to_string(i) +
               "=$!; ";
    pids += " $p" + std::to_string(i);
  }
  // wait with a process id returns that run's status, whereas a bare wait returns 0 and would hide
  // a failed run.
  command +=
      "fails=0; for p in" + pids + "; do wait $p || fails=1; done; exit $fails";
  const ToolRun runs = run_shell(command);
  EXPECT_EQ(runs.status, 0) << runs.err;
  for (const std::string& model : models)
    EXPECT_EQ(read_file(model), read_file(from_text));
  // One file for four runs: neither a second cache nor a temporary file may be left in the folder.
  EXPECT_EQ(caches_in(dir).size(), 1u);
}

TEST(DataCacheFolder, StandardInputIsNotCached) {
  // The pipeline's status is that of its last command, train, so echo's does not count.
  const ToolRun run =
      run_shell("echo '1 1:1' | " + shell_quote(tool_path("train")) +
                " -cache " + shell_quote(missing_temp_path()) + " - " +
                shell_quote(missing_temp_path()));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("-cache caches files, not standard input"),
            std::string::npos)
      << run.err;
}

}  // namespace
