// The one parser of the data format. It turns the lines of a byte range into
// examples handed to a sink and returns its verdict instead of ending
// anything, so that ranges of one file can be parsed independently and the
// caller decides what a bad line means.
//
// A line: a label (a whole token: "1", "+1", "-1", or a decimal spelling of
// a whole number such as "1.0"), an optional "qid:<n>" token, then
// index:value tokens separated by white space; "#" starts a comment, and a
// line whose first character is "#" is skipped. Anything else on a line is
// a format error, never a silently shorter example. The sink says which
// labels it takes (LabelRule): 1 and -1 only, or any whole number of an int.
#ifndef BRISVEL_DATA_FORMATS_DATA_PARSER_H
#define BRISVEL_DATA_FORMATS_DATA_PARSER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/readers/example_sinks.h"

namespace brisvel {

// Where parsing a piece of text stopped: at the unfinished last line (no
// "\n" yet), or at the first bad line, which problem then describes.
struct ParseStop {
  const char* rest;
  std::optional<std::string> problem;
};

class DataParser {
 public:
  // The labels are the sink's rule (its parts may be parsed apart from it,
  // with the rule of the sink they belong to).
  explicit DataParser(ExampleSink& sink)
      : DataParser(sink, sink.label_rule()) {}
  DataParser(ExampleSink& sink, LabelRule labels)
      : sink(sink), labels(labels) {}

  // Parses every line of [begin, end) that ends in "\n", up to the first bad
  // one.
  ParseStop parse_lines(const char* begin, const char* end);

  // Parses [begin, end) as the text's last line, which has no "\n"; an empty
  // range is no line. The problem of a bad line, if it is one.
  std::optional<std::string> parse_last_line(const char* begin,
                                             const char* end);

  ExampleSink& sink;
  const LabelRule labels;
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

// At least the number of lines in [p, end): its "\n" and one, for a last
// line without one.
long count_lines(const char* p, const char* end);

// The largest index a data file may hold: one more would wrap the dimension
// to 0.
constexpr uint32_t kLargestIndex = 4294967294u;

}  // namespace brisvel

#endif
