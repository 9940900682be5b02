/*
 * Walks a text line by line, cutting the current line into tokens and keeping its bounds so that
 * an error can name and quote it.
 */
#include "data/formats/model_lines.h"

#include <algorithm>

#include "data/brisvel_error.h"
#include "data/formats/text_number.h"

namespace brisvel {

using detail::is_stream_space;
using detail::skip_stream_space;

const char* ModelLines::token_end(const char* p, const char* end) {
  while (p < end && !is_stream_space(*p)) ++p;
  return p;
}

uint64_t ModelLines::line_of(const char* begin, const char* at) {
  return 1 + std::count(begin, at, '\n');
}

bool ModelLines::next() {
  if (p >= end) return false;
  line_start = p;
  const char* nl = std::find(p, end, '\n');
  line_end = nl;
  // A blank line still returns true, with tokens left empty.
  tokens.clear();
  for (const char* q = skip_stream_space(p, nl); q < nl;
       q = skip_stream_space(q, nl)) {
    const char* stop = token_end(q, nl);
    tokens.emplace_back(q, stop);
    q = stop;
  }
  // Without a final newline, p stops at end, not past it.
  p = nl < end ? nl + 1 : end;
  return true;
}

void ModelLines::fail(const std::string& problem) const {
  throw file_error(path, problem, line_of(begin, line_start));
}

std::string ModelLines::quoted_line() const {
  const char* stop = line_end;
  while (stop > line_start && is_stream_space(stop[-1])) --stop;
  return quoted(skip_stream_space(line_start, stop), stop);
}

}  // namespace brisvel
