// The boundary rule of the readers that cut a file into byte ranges: a
// range holds exactly the lines that start in its nominal bytes, whether
// its nominal start falls inside a line, on a line's first byte, on the CR
// or the LF of a CR LF, or after the last line's start (no line left). The
// ranges in order giving the whole file is not enough: a rule that moves every
// boundary by the same line still gives it. Pinned for one process's range
// of a file (read_line_range) and for the ranges that the threads of one
// reading take (read_in_parallel), on small texts cut at every byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "data/readers/example_sinks.h"
#include "data/readers/parallel_reader.h"
#include "support/test_util.h"

using namespace brisvel;

namespace {

// Each line's example has one pair whose index names the line, so that
// the examples a range gives say which lines it held.
const char* const kLines =
    "1 1:1\n"
    "-1 2:1\r\n"
    "1 3:1 30:1 31:1 32:1 33:1\n"  // a line longer than many ranges
    "# a comment starts a line and gives no example\n"
    "-1 4:1\r\n"
    "1 5:1\n"
    "-1 6:1";

// The texts: without a final line end, with a LF and with a CR LF.
std::vector<std::string> texts() {
  const std::string text = kLines;
  return {text, text + "\n", text + "\r\n"};
}

// Where each line starts: at 0, and after every "\n" but a final one.
std::vector<uint64_t> line_starts(const std::string& text) {
  std::vector<uint64_t> starts;
  if (!text.empty()) starts.push_back(0);
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == '\n') starts.push_back(i + 1);
  return starts;
}

// The names of the lines (their first index) that start in [begin, end).
std::vector<uint32_t> lines_in(const std::string& text, uint64_t begin,
                               uint64_t end) {
  std::vector<uint32_t> names;
  for (const uint64_t start : line_starts(text)) {
    if (start < begin || start >= end || text[start] == '#') continue;
    const size_t colon = text.find(':', start);
    names.push_back(static_cast<uint32_t>(
        std::stoul(text.substr(text.find(' ', start) + 1, colon))));
  }
  return names;
}

std::vector<uint32_t> names_of(const DataSet& set) {
  std::vector<uint32_t> names;
  for (const ExampleView& x : set.examples) names.push_back(x.pairs[0].index);
  return names;
}

// What a nominal start is, for the counts of the cases the loops met.
enum StartKind { kMidLine, kLineStart, kAtCr, kAtLf, kAtEnd, kKinds };

// kAtEnd: no line starts at or after it before the end of the text read.
StartKind kind_of(const std::string& text, uint64_t at, uint64_t end) {
  bool line_follows = false;
  for (const uint64_t start : line_starts(text))
    line_follows = line_follows || (start >= at && start < end);
  if (!line_follows) return kAtEnd;
  if (at == 0 || text[at - 1] == '\n') return kLineStart;
  if (text[at] == '\r') return kAtCr;
  if (text[at] == '\n') return text[at - 1] == '\r' ? kAtLf : kMidLine;
  return kMidLine;
}

TEST(RangeBoundaries, AProcesssRangeHoldsTheLinesThatStartInItsNominalBytes) {
  for (const std::string& text : texts()) {
    const std::string path = write_temp_file(text);
    int met[kKinds] = {};
    for (uint64_t parts = 1; parts <= text.size() + 3; ++parts) {
      for (uint64_t part = 0; part < parts; ++part) {
        const ByteRange nominal = nominal_range(text.size(), part, parts);
        SCOPED_TRACE("range " + std::to_string(part) + " of " +
                     std::to_string(parts) + ", nominal [" +
                     std::to_string(nominal.begin) + ", " +
                     std::to_string(nominal.end) + ") of " +
                     std::to_string(text.size()) + " bytes");
        ++met[kind_of(text, nominal.begin, text.size())];
        DataSet set;
        DataSetSink sink(set);
        const RangeReading reading = read_line_range(path, part, parts, sink);
        EXPECT_EQ(names_of(set), lines_in(text, nominal.begin, nominal.end));
        // Comment lines count among the range's lines.
        uint64_t lines = 0;
        for (const uint64_t start : line_starts(text))
          lines += start >= nominal.begin && start < nominal.end;
        EXPECT_EQ(reading.lines, lines);
      }
    }
    for (int kind = 0; kind < kKinds; ++kind)
      EXPECT_GT(met[kind], 0) << "no nominal start of kind " << kind;
  }
}

// A sink whose parts keep their examples apart, and which notes when the
// reader asks for a part and when it hands one back, so that the ranges of
// each round are known.
class RecordingSink : public ExampleSink {
 public:
  void add(const ParsedExample& example) override {
    names.push_back(example.pairs[0].index);
  }
  std::unique_ptr<ExampleSink> new_part() override {
    events += 'n';
    return std::make_unique<RecordingSink>();
  }
  void append_part(ExampleSink& part) override {
    events += 'a';
    parts.push_back(static_cast<RecordingSink&>(part).names);
  }

  std::vector<uint32_t> names;
  std::string events;
  std::vector<std::vector<uint32_t>> parts;  // in the order handed back
};

// The reading of [start, end) on threads in ranges of range_bytes: range i
// of a round that starts at s holds the lines that start in [s + i r,
// s + (i + 1) r), and the next round starts at the first line that starts
// at or after s + R r (R the round's ranges, as many as it asked the sink
// for parts).
TEST(RangeBoundaries, AThreadsRangeHoldsTheLinesThatStartInItsNominalBytes) {
  for (const std::string& text : texts()) {
    const std::string path = write_temp_file(text);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    const std::vector<uint64_t> starts = line_starts(text);
    // The whole text, and the lines from the second to the sixth as one
    // process's range of it.
    const ByteRange spans[] = {{0, text.size()}, {starts[1], starts[5]}};
    int met[kKinds] = {};
    for (const ByteRange& span : spans) {
      for (const int threads : {1, 3}) {
        for (size_t range = 1; range <= text.size() + 1; ++range) {
          SCOPED_TRACE("[" + std::to_string(span.begin) + ", " +
                       std::to_string(span.end) + ") on " +
                       std::to_string(threads) + " threads in ranges of " +
                       std::to_string(range));
          RecordingSink sink;
          read_in_parallel(fileno(file), span.begin, span.end, path, sink,
                           threads, range, span.begin == 0);
          // Each round asks for its parts, then hands them back.
          const std::string& events = sink.events;
          size_t part = 0, event = 0;
          for (uint64_t s = span.begin; s < span.end;) {
            const size_t handed = events.find('a', event);
            ASSERT_NE(handed, std::string::npos) << "a round is missing";
            const size_t asked = handed - event;
            ASSERT_GT(asked, 0u) << events;
            ASSERT_EQ(events.substr(event, 2 * asked),
                      std::string(asked, 'n') + std::string(asked, 'a'));
            for (size_t i = 0; i < asked; ++i) {
              const uint64_t begin = s + i * range;
              const uint64_t end = std::min<uint64_t>(begin + range, span.end);
              ++met[kind_of(text, begin, span.end)];
              EXPECT_EQ(sink.parts[part + i],
                        lines_in(text, begin, std::max(begin, end)))
                  << "range " << i << " of the round at " << s;
            }
            const uint64_t next = s + asked * range;
            uint64_t following = span.end;
            for (const uint64_t start : starts)
              if (start >= next && start < following) following = start;
            s = following;
            part += asked;
            event += 2 * asked;
          }
          EXPECT_EQ(event, events.size()) << "a round too many";
        }
      }
    }
    std::fclose(file);
    for (int kind = 0; kind < kKinds; ++kind)
      EXPECT_GT(met[kind], 0) << "no nominal start of kind " << kind;
  }
}

}  // namespace
