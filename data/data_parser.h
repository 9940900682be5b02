// The one parser of the data format. It turns the lines of a byte range into
// examples handed to a sink and returns its verdict instead of ending
// anything, so that ranges of one file can be parsed independently and the
// caller decides what a bad line means.
//
// A line: a label of 1 or -1 (a whole token: "1", "+1", "-1", or a decimal
// spelling of exactly 1 or -1 such as "1.0"), an optional "qid:<n>" token,
// then index:value tokens separated by white space; "#" starts a comment,
// and a line whose first character is "#" is skipped. Anything else on a
// line is a format error, never a silently shorter example.
#ifndef BRISVEL_DATA_DATA_PARSER_H
#define BRISVEL_DATA_DATA_PARSER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/example_sinks.h"

namespace brisvel {

// Where parsing a piece of text stopped: at the unfinished last line (no
// "\n" yet), or at the first bad line, which problem then describes.
struct ParseStop {
  const char* rest;
  std::optional<std::string> problem;
};

class DataParser {
 public:
  explicit DataParser(ExampleSink& sink) : sink(sink) {}

  // Parses every line of [begin, end) that ends in "\n", up to the first bad
  // one.
  ParseStop parse_lines(const char* begin, const char* end);

  // Parses [begin, end) as the text's last line, which has no "\n"; an empty
  // range is no line. The problem of a bad line, if it is one.
  std::optional<std::string> parse_last_line(const char* begin,
                                             const char* end);

  ExampleSink& sink;
  uint64_t lines = 0;  // lines taken so far, comment lines included

 private:
  const char* parse_common_line(const char* p, const char* end);
  bool parse_line(const char* p, const char* end);
  bool fail(const std::string& why);
  std::vector<IndexValuePair> pairs;  // scratch for the line being parsed
  std::string problem;                // what is wrong with the bad line
};

// The number of ":" in [p, end).
long count_colons(const char* p, const char* end);

// The largest index a data file may hold: one more would wrap the dimension
// to 0.
constexpr uint32_t kLargestIndex = 4294967294u;

}  // namespace brisvel

#endif
