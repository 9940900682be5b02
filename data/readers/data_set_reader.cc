#include "data/readers/data_set_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "data/brisvel_error.h"
#include "data/formats/data_parser.h"
#include "data/readers/example_sinks.h"
#include "data/readers/parallel_reader.h"
#include "data/readers/text_file.h"
#include "data/system/threads.h"

namespace brisvel {

namespace {

// Ranges a thread: enough that threads which come free take the ones left.
constexpr int kRangesPerThread = 4;

// Reads [from, from + n) into out; false on a read error or a short file.
bool read_exactly(int fd, uint64_t from, char* out, size_t n) {
  while (n > 0) {
    const ssize_t got = pread(fd, out, n, static_cast<off_t>(from));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    from += static_cast<uint64_t>(got);
    n -= static_cast<size_t>(got);
  }
  return true;
}

// Where the line that holds byte `at` - 1 ends: after the first "\n" at or
// after at - 1 (the range rule of parallel_reader.h), or size.
bool line_start_at_or_after(int fd, uint64_t at, uint64_t size,
                            std::vector<char>& window, uint64_t& found) {
  if (at == 0 || at >= size) {
    found = std::min(at, size);
    return true;
  }
  for (uint64_t from = at - 1; from < size;) {
    const size_t n =
        static_cast<size_t>(std::min<uint64_t>(window.size(), size - from));
    if (!read_exactly(fd, from, window.data(), n)) return false;
    if (const void* nl = std::memchr(window.data(), '\n', n)) {
      found = from + (static_cast<const char*>(nl) - window.data()) + 1;
      return true;
    }
    from += n;
  }
  found = size;
  return true;
}

struct Range {
  bool read_failed = false;
  uint64_t begin = 0, end = 0;
  uint64_t colons = 0, newlines = 0;
  bool ends_in_newline = true;
  // Where the range's pairs and examples go, and how many it gave.
  uint64_t first_pair = 0, first_example = 0, slots = 0;
  uint64_t examples = 0;
  uint64_t lines_before = 0;
  uint32_t dimension = 0;
};

// The places of one range's examples: pairs from the arena (each example's
// own, then its bias feature where the set has one), views and labels in
// the set's arrays.
class RangeSlots : public ExampleSink {
 public:
  RangeSlots(DataSet& set, IndexValuePair* pairs, Range& range,
             const std::string& path, LabelRule labels)
      : set(set),
        pairs(pairs),
        range(range),
        path(path),
        labels(labels),
        added(set.bias != 0 ? 1 : 0) {}

  LabelRule label_rule() const override { return labels; }

  IndexValuePair* pair_room(size_t& capacity) override {
    const uint64_t room = range.colons + range.slots * added - used_pairs;
    capacity = static_cast<size_t>(room >= added ? room - added : 0);
    return pairs + range.first_pair + used_pairs;
  }

  void add(const ParsedExample& e) override {
    size_t capacity;
    IndexValuePair* room = pair_room(capacity);
    // More than the first pass counted: the file changed in between.
    if (e.size > capacity || range.examples == range.slots)
      throw file_error(path, "the file changed while it was read");
    if (e.pairs != room && e.size > 0)
      std::memcpy(static_cast<void*>(room), e.pairs,
                  e.size * sizeof(IndexValuePair));
    if (added != 0) room[e.size] = IndexValuePair{kUnplacedBias, set.bias};
    const uint64_t slot = range.first_example + range.examples;
    set.examples[slot] = ExampleView(room, e.size + added);
    set.labels[slot] = e.label;
    if (e.dimension >= range.dimension) range.dimension = e.dimension;
    used_pairs += e.size + added;
    ++range.examples;
  }

 private:
  DataSet& set;
  IndexValuePair* pairs;
  Range& range;
  const std::string& path;
  const LabelRule labels;
  const uint64_t added;  // the bias pair of each example, or none
  uint64_t used_pairs = 0;
};

uint64_t count_newlines(const char* p, const char* end) {
  uint64_t count = 0;
  while (const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p))) {
    ++count;
    p = static_cast<const char*>(nl) + 1;
  }
  return count;
}

// The first pass over a range: its ends, colons and line ends. A read
// error is told later, after the lines before it.
void count_range(int fd, uint64_t start, uint64_t size, size_t i, size_t ranges,
                 std::vector<char>& window, Range& range) {
  const uint64_t length = size - start;
  const auto nominal = [&](size_t r) {
    return start + nominal_range(length, r, ranges).begin;
  };
  range.begin = start;
  if ((i > 0 &&
       !line_start_at_or_after(fd, nominal(i), size, window, range.begin)) ||
      !line_start_at_or_after(fd, i + 1 < ranges ? nominal(i + 1) : size, size,
                              window, range.end)) {
    range.read_failed = true;
    return;
  }
  char last = '\n';
  for (uint64_t from = range.begin; from < range.end;) {
    const size_t n = static_cast<size_t>(
        std::min<uint64_t>(window.size(), range.end - from));
    if (!read_exactly(fd, from, window.data(), n)) {
      range.read_failed = true;
      return;
    }
    range.colons +=
        static_cast<uint64_t>(count_colons(window.data(), window.data() + n));
    range.newlines += count_newlines(window.data(), window.data() + n);
    last = window[n - 1];
    from += n;
  }
  range.ends_in_newline = last == '\n';
}

// The second pass: the range's lines parsed into its slots, a window at a
// time; a line that crosses a window's end moves to the next window's
// start.
void parse_range(int fd, bool text_start, std::vector<char>& window,
                 Range& range, DataSet& set, IndexValuePair* pairs,
                 const std::string& path, LabelRule labels) {
  RangeSlots slots(set, pairs, range, path, labels);
  DataParser parser(slots);
  size_t held = 0;
  bool first = true;
  for (uint64_t from = range.begin; from < range.end;) {
    if (held == window.size()) window.resize(window.size() * 2);
    const size_t n = static_cast<size_t>(
        std::min<uint64_t>(window.size() - held, range.end - from));
    if (!read_exactly(fd, from, window.data() + held, n))
      throw file_error(path);
    from += n;
    const char* p = window.data();
    const char* end = window.data() + held + n;
    if (first && text_start) {
      // The mark is looked for once three bytes are there (or the range
      // ended).
      if (end - p < 3 && from < range.end) {
        held = static_cast<size_t>(end - p);
        continue;
      }
      const char* problem = nullptr;
      p = skip_byte_order_mark(p, end, problem);
      if (problem != nullptr)
        throw format_error(path, range.lines_before + 1, problem);
    }
    first = false;
    const ParseStop stop = parser.parse_lines(p, end);
    if (stop.problem)
      throw format_error(path, range.lines_before + parser.lines + 1,
                         *stop.problem);
    held = static_cast<size_t>(end - stop.rest);
    std::memmove(window.data(), stop.rest, held);
  }
  const std::optional<std::string> problem =
      parser.parse_last_line(window.data(), window.data() + held);
  if (problem)
    throw format_error(path, range.lines_before + parser.lines + 1, *problem);
}

}  // namespace

void read_into_data_set(int fd, uint64_t start, uint64_t size,
                        const std::string& path, DataSet& set, LabelRule labels,
                        int threads, size_t window_bytes) {
  const size_t ranges = static_cast<size_t>(std::max(threads, 1)) *
                        static_cast<size_t>(kRangesPerThread);
  std::vector<Range> range(ranges);
  std::vector<std::vector<char>> windows(
      static_cast<size_t>(std::max(threads, worker_threads())));
  const auto window_of = [&](int thread) -> std::vector<char>& {
    std::vector<char>& w = windows[static_cast<size_t>(thread)];
    if (w.empty()) w.resize(std::max<size_t>(window_bytes, 1));
    return w;
  };
  parallel_for(ranges, threads, [&](size_t i, int thread) {
    count_range(fd, start, size, i, ranges, window_of(thread), range[i]);
  });
  // Only the ranges before one that could not be read are parsed: their
  // faults come first in the file.
  size_t readable = 0;
  while (readable < ranges && !range[readable].read_failed) ++readable;
  range.resize(readable);

  const uint64_t added = set.bias != 0 ? 1 : 0;  // a bias pair an example
  uint64_t pairs = 0, examples = 0, lines = 0;
  for (Range& r : range) {
    r.first_pair = pairs;
    r.first_example = examples;
    r.lines_before = lines;
    // A range without a last "\n" ends the file: its last line counts.
    r.slots = r.newlines + (r.begin < r.end && !r.ends_in_newline ? 1 : 0);
    pairs += r.colons + r.slots * added;
    examples += r.slots;
    lines += r.newlines;
  }
  DataSet read;
  read.bias = set.bias;
  IndexValuePair* const arena = read.new_arena(static_cast<size_t>(pairs));
  read.examples.resize(static_cast<size_t>(examples));
  read.labels.resize(static_cast<size_t>(examples));
  parallel_for(readable, threads, [&](size_t i, int thread) {
    parse_range(fd, i == 0, window_of(thread), range[i], read, arena, path,
                labels);
  });
  windows.clear();
  if (readable < ranges) throw file_error(path);

  // Comment lines took no slot: the examples close up, in order.
  uint64_t kept = 0;
  for (const Range& r : range) {
    if (kept != r.first_example) {
      std::copy_n(read.examples.begin() + r.first_example, r.examples,
                  read.examples.begin() + kept);
      std::copy_n(read.labels.begin() + r.first_example, r.examples,
                  read.labels.begin() + kept);
    }
    kept += r.examples;
    if (r.examples > 0 && r.dimension >= read.dimension)
      read.dimension = r.dimension;
  }
  read.examples.resize(static_cast<size_t>(kept));
  read.labels.resize(static_cast<size_t>(kept));
  set.append(std::move(read));
}

}  // namespace brisvel
