// The one parser of the data format. It turns the lines of a byte range into
// examples handed to a sink and returns its verdict instead of ending
// anything, so that ranges of one file can be parsed independently and the
// caller decides what a bad line means.
//
// A line: a label of 1 or -1, then index:value pairs; "#" starts a comment,
// and a line whose first character is "#" is skipped. Pairs are counted by
// colons and taken in order; an example ends early at the first pair that
// cannot be parsed.
#ifndef BRISVEL_DATA_DATA_PARSER_H
#define BRISVEL_DATA_DATA_PARSER_H

#include <cstdint>
#include <vector>

#include "data/example_sink.h"

class DataParser {
 public:
  explicit DataParser(ExampleSink& sink) : sink(sink) {}

  // Parses every line of [begin, end) that ends in "\n". Returns the start
  // of the unfinished rest, or nullptr at the first bad line (then
  // bad_line_start is set).
  const char* parse_lines(const char* begin, const char* end);

  // Parses [begin, end) as the text's last line, which has no "\n"; an empty
  // range is no line. False for a bad line.
  bool parse_last_line(const char* begin, const char* end);

  ExampleSink& sink;
  uint64_t lines = 0;  // lines taken so far, comment lines included
  const char* bad_line_start = nullptr;

 private:
  bool parse_line(const char* p, const char* end);
  std::vector<IndexValuePair> pairs;  // scratch for the line being parsed
};

// The number of ":" in [p, end).
long count_colons(const char* p, const char* end);

#endif
