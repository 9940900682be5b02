// The lines of a model file's text, each cut into its blank-separated
// tokens, as the header format's reader and liblinear's read them; and
// their messages, "<path>:<line>: <problem>".
#ifndef BRISVEL_DATA_FORMATS_MODEL_LINES_H
#define BRISVEL_DATA_FORMATS_MODEL_LINES_H

#include <cstdint>
#include <string>
#include <vector>

namespace brisvel {

class ModelLines {
 public:
  // The lines of [p, end); begin is the file's start, for line numbers.
  ModelLines(const char* begin, const char* p, const char* end,
             const std::string& path)
      : begin(begin), p(p), end(end), path(path) {}

  // The next line's tokens; false at the end of the text.
  bool next();

  // A file_error at the line of line_start.
  [[noreturn]] void fail(const std::string& problem) const;

  // The line as written, without its outer blanks, for a message.
  std::string quoted_line() const;

  // The end of the token at p (the first blank or end).
  static const char* token_end(const char* p, const char* end);
  // The 1-based line of at.
  static uint64_t line_of(const char* begin, const char* at);

  const char* const begin;
  const char* p;  // the next line's start
  const char* const end;
  const std::string& path;
  // The line read (without its newline), or where a message points.
  const char* line_start = nullptr;
  const char* line_end = nullptr;
  std::vector<std::string> tokens;
};

}  // namespace brisvel

#endif
