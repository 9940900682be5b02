/*
 * Checks shard patterns and expands them into file names. Both public functions rely on
 * find_conversion, which scans the whole pattern and reports where its conversion lies; shard_name
 * then puts the padded number between the two literal sides. A pattern has to pass
 * shard_pattern_problem before shard_name may use it.
 */
#include "mpi/shard_names.h"

#include "data/brisvel_error.h"

namespace {

// A conversion: "%", an optional "0", up to two digits of width, "d".
struct Conversion {
  size_t start = std::string::npos, end = 0;
  bool zeros = false;
  int width = 0;
};

// The pattern's one conversion; start stays npos when it has not exactly one
// or holds another "%" than "%%".
Conversion find_conversion(const std::string& pattern) {
  Conversion found, none;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      ++i;
      continue;
    }
    if (found.start != std::string::npos) return none;
    Conversion c;
    // In "part-%03d.txt" start is 5, zeros is set, width is 3 and end is 9, just past the "d".
    c.start = i++;
    if (i < pattern.size() && pattern[i] == '0') {
      c.zeros = true;
      ++i;
    }
    for (int digits = 0; i < pattern.size() && digits < 2 &&
                         pattern[i] >= '0' && pattern[i] <= '9';
         ++i, ++digits)
      c.width = c.width * 10 + (pattern[i] - '0');
    // A third width digit ends up here and is refused, so width is at most 99.
    if (i == pattern.size() || pattern[i] != 'd') return none;
    c.end = i + 1;
    found = c;
  }
  return found;
}

// "%%" as "%".
std::string literal(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
  }
  return out;
}

}  // namespace

std::string shard_pattern_problem(const std::string& pattern) {
  if (find_conversion(pattern).start != std::string::npos) return "";
  return "the shard pattern " +
         quoted(pattern.data(), pattern.data() + pattern.size()) +
         " needs exactly one %d (or %03d, ...) for the shard's number, and "
         "%% for a percent sign";
}

std::string shard_name(const std::string& pattern, int i) {
  const Conversion c = find_conversion(pattern);
  std::string number = std::to_string(i);
  // Width is a minimum: with %03d, 7 becomes "007" and 1234 stays whole.
  if (static_cast<int>(number.size()) < c.width)
    number.insert(0, static_cast<size_t>(c.width) - number.size(),
                  c.zeros ? '0' : ' ');
  return literal(pattern.substr(0, c.start)) + number +
         literal(pattern.substr(c.end));
}
