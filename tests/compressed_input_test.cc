// Compressed data files: each format, from a file and from a pipe, gives
// the plain text's examples and its errors with their line numbers; a
// stream cut short or corrupt is an error that names the file and the
// format, never a set read in part; members concatenated (read on several
// threads, their starts guessed) give the text of one decompressor; and the
// tools read compressed files and standard input as they read the text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "data/brisvel_error.h"
#include "data/readers/compressed_input.h"
#include "data/readers/data_reader.h"
#include "data/readers/parallel_reader.h"
#include "data/readers/text_file.h"
#include "support/test_util.h"

#ifdef BRISVEL_WITH_ZLIB
#include <zlib.h>
#endif
#ifdef BRISVEL_WITH_BZIP2
#include <bzlib.h>
#endif
#ifdef BRISVEL_WITH_LZMA
#include <lzma.h>
#endif
#ifdef BRISVEL_WITH_ZSTD
#include <zstd.h>
#endif

using namespace brisvel;

namespace {

const Compression kFormats[] = {Compression::kGzip, Compression::kBzip2,
                                Compression::kXz, Compression::kZstd};

// The text compressed as one member, with the format's own check (a zstd
// frame's checksum too, as the zstd tool writes it).
std::string compress(Compression format, const std::string& text,
                     int gzip_level = 6) {
  (void)text;  // in a build without the formats' libraries
  (void)gzip_level;
  std::string out;
  switch (format) {
#ifdef BRISVEL_WITH_ZLIB
    case Compression::kGzip: {
      z_stream z{};
      EXPECT_EQ(deflateInit2(&z, gzip_level, Z_DEFLATED, 16 + MAX_WBITS, 8,
                             Z_DEFAULT_STRATEGY),
                Z_OK);
      out.resize(deflateBound(&z, text.size()) + 64);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
      z.avail_in = static_cast<uInt>(text.size());
      z.next_out = reinterpret_cast<Bytef*>(&out[0]);
      z.avail_out = static_cast<uInt>(out.size());
      EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
      out.resize(z.total_out);
      deflateEnd(&z);
      break;
    }
#endif
#ifdef BRISVEL_WITH_BZIP2
    case Compression::kBzip2: {
      unsigned int size = static_cast<unsigned int>(text.size() * 1.02 + 600);
      out.resize(size);
      EXPECT_EQ(BZ2_bzBuffToBuffCompress(
                    &out[0], &size, const_cast<char*>(text.data()),
                    static_cast<unsigned>(text.size()), 9, 0, 0),
                BZ_OK);
      out.resize(size);
      break;
    }
#endif
#ifdef BRISVEL_WITH_LZMA
    case Compression::kXz: {
      out.resize(lzma_stream_buffer_bound(text.size()));
      size_t pos = 0;
      EXPECT_EQ(lzma_easy_buffer_encode(
                    1, LZMA_CHECK_CRC64, nullptr,
                    reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                    reinterpret_cast<uint8_t*>(&out[0]), &pos, out.size()),
                LZMA_OK);
      out.resize(pos);
      break;
    }
#endif
#ifdef BRISVEL_WITH_ZSTD
    case Compression::kZstd: {
      ZSTD_CCtx* c = ZSTD_createCCtx();
      ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
      out.resize(ZSTD_compressBound(text.size()));
      const size_t n =
          ZSTD_compress2(c, &out[0], out.size(), text.data(), text.size());
      EXPECT_FALSE(ZSTD_isError(n));
      out.resize(n);
      ZSTD_freeCCtx(c);
      break;
    }
#endif
    default:
      ADD_FAILURE() << "not built: " << compression_name(format);
  }
  return out;
}

// The text cut at these bytes, each piece compressed as a member of its
// own, concatenated (as gzip, bzip2 and zstd read such files).
std::string compress_pieces(Compression format, const std::string& text,
                            size_t piece) {
  std::string out;
  for (size_t at = 0; at < text.size(); at += piece)
    out += compress(format, text.substr(at, piece));
  return out;
}

std::string some_text(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    text += (i % 3 == 0 ? "-1" : "1");
    for (int j = 0; j < 1 + i % 7; ++j)
      text += " " + std::to_string(1 + (i * 31 + j * 17) % 500) + ":" +
              std::to_string(0.25 * (1 + (i + j) % 9));
    text += i % 50 == 7 ? " # a comment\n" : "\n";
  }
  return text;
}

// What a read gave: the examples as text, or the error.
struct Outcome {
  bool failed = false;
  ErrorKind kind = ErrorKind::kFile;
  uint64_t line = 0;
  std::string message;
  std::string examples;
};

Outcome read_with(const std::function<void(ExampleSink&)>& read) {
  Outcome outcome;
  DataSet set;
  DataSetSink sink(set, LabelRule::kSigns);
  try {
    read(sink);
  } catch (const BrisvelError& e) {
    outcome.failed = true;
    outcome.kind = e.kind;
    outcome.line = e.line;
    outcome.message = full_message(e);
    return outcome;
  }
  for (size_t i = 0; i < set.examples.size(); ++i) {
    outcome.examples += std::to_string(set.labels[i]);
    for (const IndexValuePair& p : set.examples[i])
      outcome.examples +=
          " " + std::to_string(p.index) + ":" + std::to_string(p.value);
    outcome.examples += "\n";
  }
  outcome.examples += "dimension " + std::to_string(set.dimension);
  return outcome;
}

// The bytes read from a file named "data", or from a pipe by that name.
Outcome read_file_named_data(const std::string& bytes) {
  const std::string path = write_temp_file(bytes);
  return read_with([&](ExampleSink& sink) {
    const OpenFile file = open_for_reading(path);
    read_data(file.get(), "data", sink);
  });
}

Outcome read_pipe_named_data(const std::string& bytes) {
  // A reader that stops at a fault closes the pipe on the writer.
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;  // the reader stopped early
      done += static_cast<size_t>(n);
    }
    close(fds[1]);
  });
  std::FILE* in = fdopen(fds[0], "rb");
  Outcome outcome =
      read_with([&](ExampleSink& sink) { read_data(in, "data", sink); });
  std::fclose(in);
  writer.join();
  return outcome;
}

class CompressedInputTest : public ::testing::TestWithParam<Compression> {
 protected:
  void SetUp() override {
    if (!compression_built(GetParam()))
      GTEST_SKIP() << "this build reads no " << compression_name(GetParam());
  }
};

// Large enough for several rounds of the parallel path (2 MiB read at once).
const std::string& large_text() {
  static const std::string text = some_text(60000);
  return text;
}

TEST_P(CompressedInputTest, FileAndPipeGiveThePlainTextsExamplesAndErrors) {
  const Compression format = GetParam();
  std::string bad_line = some_text(900);
  // Line 700 is bad; the lines after it are fine.
  size_t at = 0;
  for (int i = 0; i < 699; ++i) at = bad_line.find('\n', at) + 1;
  bad_line.insert(at, "1 4:0.5 7x\n");
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"small", "1 3:0.5 17:2\n-1 2:1\n"},
      {"last line without newline", "1 1:1\n-1 2:2"},
      {"empty text", ""},
      {"UTF-8 byte-order mark",
       "\xEF\xBB\xBF"
       "1 1:1\n"},
      {"UTF-16 byte-order mark",
       "\xFF\xFE"
       "1 1:1\n"},
      {"large", large_text()},
      {"a bad line at 700", bad_line},
      {"a bad last line", "1 1:1\n-1 2:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome plain = read_file_named_data(c.text);
    const std::string bytes = compress(format, c.text);
    for (const Outcome& got :
         {read_file_named_data(bytes), read_pipe_named_data(bytes)}) {
      EXPECT_EQ(got.failed, plain.failed);
      EXPECT_EQ(got.message, plain.message);
      EXPECT_EQ(got.line, plain.line);
      EXPECT_EQ(got.examples, plain.examples);
    }
  }
  EXPECT_EQ(read_file_named_data(bad_line).line, 700u);
}

TEST_P(CompressedInputTest, CutOrCorruptStreamIsAnErrorNamingFileAndFormat) {
  const Compression format = GetParam();
  const std::string bytes = compress(format, large_text());
  std::string corrupt = bytes;
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 8; ++i)
    corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);
  const std::string name = compression_name(format);
  const struct {
    const char* what;
    std::string bytes;
    std::string says;
  } cases[] = {
      {"cut in the middle", bytes.substr(0, bytes.size() / 2), "cut short"},
      {"cut before its end", bytes.substr(0, bytes.size() - 3), ""},
      {"only the magic", bytes.substr(0, kMagicBytes), ""},
      {"corrupt in the middle", corrupt, ""},
      {"trailing bytes", bytes + "1 1:1\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Outcome& got :
         {read_file_named_data(c.bytes), read_pipe_named_data(c.bytes)}) {
      EXPECT_TRUE(got.failed);
      EXPECT_EQ(got.kind, ErrorKind::kFile);
      EXPECT_NE(got.message.find("data: the " + name + " stream is corrupt"),
                std::string::npos)
          << got.message;
      EXPECT_NE(got.message.find(c.says), std::string::npos) << got.message;
    }
  }
}

// Members concatenated, read in small rounds with guesses every few bytes,
// on several threads (members longer than a round, and than a guessed
// member may hold): the text of one decompressor, its errors at their
// lines (and a guess that falls inside a member is never taken for one).
TEST_P(CompressedInputTest, MembersReadAtOnceGiveTheTextInOrder) {
  const Compression format = GetParam();
  std::string bad = large_text();
  bad.insert(bad.size() * 3 / 4, "\n1 x\n");
  const std::string* texts[] = {&large_text(), &bad};
  for (const std::string* text : texts) {
    const Outcome plain = read_file_named_data(*text);
    for (const size_t piece : {size_t(777), size_t(100000), size_t(300000)}) {
      SCOPED_TRACE(piece);
      const std::string path =
          write_temp_file(compress_pieces(format, *text, piece));
      for (const size_t spacing : {size_t(64), size_t(5000)}) {
        for (const int threads : {1, 4}) {
          CompressedReadOptions options;
          options.threads = threads;
          options.round_text_bytes = 50000;
          options.member_spacing_bytes = spacing;
          const Outcome got = read_with([&](ExampleSink& sink) {
            const OpenFile file = open_for_reading(path);
            read_compressed(file.get(), "", format, "data", sink, options);
          });
          EXPECT_EQ(got.message, plain.message);
          EXPECT_EQ(got.examples, plain.examples);
        }
      }
    }
  }
}

// Members stored without compression hold the text's bytes as they are: a
// comment line that looks like a member's start makes guesses that fall
// inside members, which must never be taken for starts.
TEST(CompressedMembersTest, GuessesInsideMembersAreNotTakenForStarts) {
  if (!compression_built(Compression::kGzip)) GTEST_SKIP();
  std::string text;
  for (int i = 0; i < 400; ++i)
    text += some_text(20) + "# \x1f\x8b\x08\x01 looks like a member\n";
  const Outcome plain = read_file_named_data(text);
  std::string members;
  for (size_t at = 0; at < text.size(); at += 3000)
    members += compress(Compression::kGzip, text.substr(at, 3000), 0);
  const std::string path = write_temp_file(members);
  CompressedReadOptions options;
  options.threads = 4;
  options.round_text_bytes = 20000;
  options.member_spacing_bytes = 700;
  const Outcome got = read_with([&](ExampleSink& sink) {
    const OpenFile file = open_for_reading(path);
    read_compressed(file.get(), "", Compression::kGzip, "data", sink, options);
  });
  EXPECT_EQ(got.message, plain.message);
  EXPECT_EQ(got.examples, plain.examples);
}

INSTANTIATE_TEST_SUITE_P(Formats, CompressedInputTest,
                         ::testing::ValuesIn(kFormats), [](const auto& info) {
                           return std::string(compression_name(info.param));
                         });

TEST(CompressionOfTest, TellsFormatsByTheirFirstBytesNotTheirNames) {
  const struct {
    const char* bytes;
    size_t size;
    Compression format;
  } cases[] = {
      {"\x1f\x8b\x08\x00", 4, Compression::kGzip},
      {"BZh91AY&SY", 10, Compression::kBzip2},
      {"BZh0", 4, Compression::kNone},
      {"\xfd"
       "7zXZ\0",
       6, Compression::kXz},
      {"\x28\xb5\x2f\xfd\x04", 5, Compression::kZstd},
      {"\x5e\x2a\x4d\x18", 4, Compression::kZstd},  // a skippable frame
      {"1 3:1\n", 6, Compression::kNone},
      {"\x1f", 1, Compression::kNone},
      {"", 0, Compression::kNone},
  };
  for (const auto& c : cases)
    EXPECT_EQ(
        compression_of(reinterpret_cast<const unsigned char*>(c.bytes), c.size),
        c.format)
        << c.bytes;
}

TEST(CompressedInputRangesTest, ProcessesRefuseToCutACompressedFile) {
  if (!compression_built(Compression::kGzip)) GTEST_SKIP();
  const std::string path =
      write_temp_file(compress(Compression::kGzip, "1 1:1\n"));
  DataSet set;
  DataSetSink sink(set);
  try {
    read_line_range(path, 0, 2, sink);
    FAIL() << "read";
  } catch (const BrisvelError& e) {
    EXPECT_NE(full_message(e).find("gzip file cannot be read in ranges"),
              std::string::npos);
  }
}

// The tools: train, predict and test_objective on a file and on standard
// input compressed print and write what they do on the plain text.
TEST(CompressedInputToolsTest, ToolsReadCompressedFilesAndStandardInput) {
  const std::string text = generated_classes(3000, {1, -1}, 7);
  const std::string plain = write_temp_file(text);
  const std::string model = write_temp_file("");
  ASSERT_EQ(run_tool("train", {"-solver", "dual", plain, model}).status, 0);
  const std::string expected_model = read_file(model);
  const ToolRun expected_predict = run_tool("predict", {plain, model, "-"});
  const ToolRun expected_objective = run_tool("test_objective", {plain, model});
  ASSERT_EQ(expected_objective.status, 0);
  for (const Compression format : {Compression::kGzip, Compression::kZstd}) {
    if (!compression_built(format)) continue;
    SCOPED_TRACE(compression_name(format));
    const std::string packed = write_temp_file(compress(format, text));
    const std::string m = write_temp_file("");
    EXPECT_EQ(run_tool("train", {"-solver", "dual", packed, m}).status, 0);
    EXPECT_EQ(read_file(m), expected_model);
    EXPECT_EQ(run_shell(shell_quote(tool_path("train")) + " -solver dual - " +
                        shell_quote(m) + " < " + shell_quote(packed))
                  .status,
              0);
    EXPECT_EQ(read_file(m), expected_model);
    EXPECT_EQ(run_tool("predict", {packed, model, "-"}).out,
              expected_predict.out);
    EXPECT_EQ(run_shell(shell_quote(tool_path("predict")) + " - " +
                        shell_quote(model) + " - < " + shell_quote(packed))
                  .out,
              expected_predict.out);
    EXPECT_EQ(run_tool("test_objective", {packed, model}).out,
              expected_objective.out);
    EXPECT_EQ(
        run_shell(shell_quote(tool_path("test_objective")) + " /dev/stdin " +
                  shell_quote(model) + " < " + shell_quote(packed))
            .out,
        expected_objective.out);
  }
}

}  // namespace
