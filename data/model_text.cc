/*
 * Turns model text into entries and stores them in a weight vector, as two separate steps.
 * parse_model_text goes over the whole text first, and apply_model then writes the values and the
 * norm. Both loading functions keep that order, so a bad entry throws before any weight is stored.
 */
#include "data/model_text.h"

#include <algorithm>

#include "data/brisvel_error.h"
#include "data/text_file.h"
#include "data/text_number.h"

using detail::is_stream_space;
using detail::parse_double;
using detail::parse_index;
using detail::skip_stream_space;

namespace {

const char* token_end(const char* p, const char* end) {
  while (p < end && !is_stream_space(*p)) ++p;
  return p;
}

// The entry at first, for the message: its token, and the next one on the
// same line when it has no colon (so "0 -2" shows as written).
std::string entry_text(const char* first, const char* end) {
  const char* last = token_end(first, end);
  if (std::find(first, last, ':') == last) {
    const char* next = last;
    while (next < end && (*next == ' ' || *next == '\t')) ++next;
    // A line break ends the search, so a "0" with "-2" on the line below is shown as "0" alone.
    if (next < end && *next != '\n' && *next != '\r')
      last = token_end(next, end);
  }
  return quoted(first, last);
}

}  // namespace

std::vector<IndexValuePair> parse_model_text(const std::string& model_text,
                                             const std::string& path) {
  std::vector<IndexValuePair> entries;
  const char* const begin = model_text.data();
  const char* const end = begin + model_text.size();
  const char* problem = nullptr;
  const char* p = skip_byte_order_mark(begin, end, problem);
  if (problem != nullptr) throw file_error(path, problem, 1);
  for (p = skip_stream_space(p, end); p < end; p = skip_stream_space(p, end)) {
    const char* const first = p;
    uint32_t index = 0;
    double value = 0;
    // The order matters, as each step moves p on for the next. The last test looks at what follows
    // the value, so "3:1.5x" is refused as a whole instead of being taken as 3:1.5.
    const bool ok = parse_index(p, end, index) && p < end && *p++ == ':' &&
                    parse_double(p, end, value) &&
                    (p == end || is_stream_space(*p));
    if (!ok) {
      // Counted up to first, not p, which may already have moved on into the entry.
      const uint64_t line = 1 + std::count(begin, first, '\n');
      throw file_error(
          path, "entry " + entry_text(first, end) + " is not index:value",
          line);
    }
    entries.push_back(IndexValuePair{index, value});
  }
  return entries;
}

void apply_model(const std::vector<IndexValuePair>& entries, WeightVector& w) {
  for (const IndexValuePair& entry : entries) {
    if (entry.index < w.dimension) w.values[entry.index] = entry.value;
    // Squares add up by entry, not by coordinate: "3:1 3:2" leaves values[3] at 2 but adds 1 + 4 =
    // 5. The norm is not reset here, so loading twice into one vector counts the squares twice.
    w.squared_norm = entry.value * entry.value + w.squared_norm;
  }
}

void LoadModel(const std::string& model_text, WeightVector& w,
               const std::string& path) {
  apply_model(parse_model_text(model_text, path), w);
}

std::unique_ptr<WeightVector> load_model_file(const std::string& path,
                                              uint32_t dimension) {
  const std::vector<IndexValuePair> entries =
      parse_model_text(read_whole_file(path), path);
  auto w = std::make_unique<WeightVector>(dimension);
  apply_model(entries, *w);
  return w;
}
