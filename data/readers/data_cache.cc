#include "data/readers/data_cache.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "data/brisvel_error.h"
#include "data/formats/data_parser.h"
#include "data/pair_arena.h"
#include "data/readers/text_file.h"
#include "data/system/atomic_file.h"
#include "data/system/threads.h"

namespace brisvel {

namespace {

// Not text (no line of the data format starts with 0x89), not any
// compressed format's; the line ends and ^Z in it show a file that a
// transfer in text mode has changed.
constexpr char kMagic[8] = {'\x89', 'B', 'S', 'V', '\r', '\n', '\x1a', '\n'};
constexpr uint32_t kVersion = 1;
constexpr uint32_t kByteOrderMark = 0x01020304u;
constexpr uint64_t kAlignment = 64;
// The content is hashed in chunks of this size, one a task, so that every
// thread count gives the same hash.
constexpr uint64_t kHashChunk = uint64_t(1) << 20;

enum LabelKind : uint32_t { kSignsOnly = 0, kWholeNumbers = 1 };

struct Header {
  char magic[8];
  uint32_t version;
  uint32_t byte_order;
  uint64_t header_bytes;  // this and the source's path, padded
  uint64_t file_bytes;
  uint64_t examples;
  uint64_t pairs;
  uint32_t dimension;
  uint32_t label_kind;
  uint64_t classes;  // the distinct labels
  uint64_t labels_offset, starts_offset, pairs_offset, trailer_offset;
  uint64_t source_size;
  int64_t source_mtime_seconds;
  int64_t source_mtime_nanoseconds;
  uint64_t source_inode;
  uint64_t source_head_tail_hash;
  uint64_t source_path_bytes;  // the path follows this header
  uint64_t header_hash;        // of the fields before it and the path
};
static_assert(sizeof(Header) == 152, "the header has no padding");

struct Trailer {
  uint64_t content_hash;
  char magic[8];
};
static_assert(sizeof(Trailer) == 16, "the trailer has no padding");

uint64_t round_up(uint64_t n) {
  return (n + kAlignment - 1) / kAlignment * kAlignment;
}

// Where each section of a cache of these counts starts, and its size.
struct Layout {
  uint64_t header_bytes, labels, starts, pairs, trailer, file_bytes;
};

Layout layout_of(uint64_t path_bytes, uint64_t examples, uint64_t pairs) {
  Layout l;
  l.header_bytes = round_up(sizeof(Header) + path_bytes);
  l.labels = l.header_bytes;
  l.starts = round_up(l.labels + 4 * examples);
  l.pairs = round_up(l.starts + 8 * (examples + 1));
  l.trailer = round_up(l.pairs + sizeof(IndexValuePair) * pairs);
  l.file_bytes = l.trailer + sizeof(Trailer);
  return l;
}

// A 64-bit hash of bytes, four lanes of 8-byte words multiplied and rotated
// (the round of Collet's xxHash), so that it runs at the speed of memory.
constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9ULL;

inline uint64_t rotate(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
inline uint64_t load64(const unsigned char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
inline uint64_t round_of(uint64_t lane, uint64_t word) {
  return rotate(lane + word * kPrime2, 31) * kPrime1;
}
inline uint64_t finish(uint64_t h) {
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  h ^= h >> 32;
  return h;
}

uint64_t hash_of(const void* data, size_t n, uint64_t seed) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uint64_t a = seed + kPrime1 + kPrime2, b = seed + kPrime2, c = seed,
           d = seed - kPrime1;
  for (; n >= 32; n -= 32, p += 32) {
    a = round_of(a, load64(p));
    b = round_of(b, load64(p + 8));
    c = round_of(c, load64(p + 16));
    d = round_of(d, load64(p + 24));
  }
  uint64_t h = rotate(a, 1) + rotate(b, 7) + rotate(c, 12) + rotate(d, 18);
  h += n;
  for (; n >= 8; n -= 8, p += 8)
    h = rotate(h ^ round_of(0, load64(p)), 27) * kPrime1;
  for (; n > 0; --n, ++p) h = rotate(h ^ (*p * kPrime3), 11) * kPrime1;
  return finish(h);
}

// The content's hash from its chunks' hashes, in order.
uint64_t content_hash_of(const std::vector<uint64_t>& chunks) {
  return hash_of(chunks.data(), chunks.size() * sizeof(uint64_t),
                 chunks.size());
}

// Of the header's fields but the hash itself, and of the bytes after them
// (the source's path and the padding); bytes is at least sizeof(Header).
uint64_t header_hash_of(const char* header, uint64_t bytes) {
  const uint64_t fields =
      hash_of(header, offsetof(Header, header_hash), kVersion);
  return hash_of(header + sizeof(Header),
                 static_cast<size_t>(bytes - sizeof(Header)), fields);
}

bool read_exactly(int fd, uint64_t from, void* out, size_t n) {
  char* to = static_cast<char*>(out);
  while (n > 0) {
    const ssize_t got = pread(fd, to, n, static_cast<off_t>(from));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    to += got;
    from += static_cast<uint64_t>(got);
    n -= static_cast<size_t>(got);
  }
  return true;
}

BrisvelError corrupt(const std::string& path, const std::string& why) {
  return file_error(
      path, "not a whole cache (" + why + "): make it again from its source");
}

// What the checks of a cache found, and where its sections are.
struct CheckedCache {
  Header header;
  const int* labels = nullptr;
  const uint64_t* starts = nullptr;
  const IndexValuePair* pairs = nullptr;
};

// The header, checked alone against the file's size: its magic, byte
// order, version and hash, and the sections where its counts put them.
Header checked_header(const char* bytes, uint64_t available, uint64_t size,
                      const std::string& path) {
  Header h;
  if (available < sizeof(Header) || std::memcmp(bytes, kMagic, 8) != 0)
    throw corrupt(path, "its header is cut short");
  std::memcpy(&h, bytes, sizeof h);
  if (h.byte_order == __builtin_bswap32(kByteOrderMark))
    throw file_error(path,
                     "a cache written on a machine of the other byte order: "
                     "make it again here from its source");
  if (h.version != kVersion)
    throw file_error(path, "a cache of format version " +
                               std::to_string(h.version) + ", this reads " +
                               std::to_string(kVersion) +
                               ": make it again from its source");
  if (h.header_bytes > available || h.header_bytes < sizeof(Header) ||
      h.source_path_bytes > h.header_bytes - sizeof(Header))
    throw corrupt(path, "its header is cut short");
  if (header_hash_of(bytes, h.header_bytes) != h.header_hash)
    throw corrupt(path, "its header does not match its hash");
  // Each count is bounded by the file before any product is formed.
  if (h.examples > size / 4 || h.pairs > size / sizeof(IndexValuePair))
    throw corrupt(path, "its counts exceed its size");
  const Layout l = layout_of(h.source_path_bytes, h.examples, h.pairs);
  if (l.header_bytes != h.header_bytes || l.labels != h.labels_offset ||
      l.starts != h.starts_offset || l.pairs != h.pairs_offset ||
      l.trailer != h.trailer_offset || l.file_bytes != h.file_bytes)
    throw corrupt(path, "its sections are not where its counts put them");
  if (size != h.file_bytes)
    throw corrupt(path, "it has " + std::to_string(size) +
                            " bytes, its header says " +
                            std::to_string(h.file_bytes));
  return h;
}

// What the check of one chunk of a cache's content found.
struct ChunkFacts {
  uint64_t hash = 0;
  uint32_t largest = 0;
  bool bad_starts = false, bad_labels = false;
};

// Checks chunk i of the content (its hash, and the labels, starts and
// indices whose first byte lies in it) in window, the file's bytes from
// window_offset on, which holds the chunk, the start before its first and
// the rest of its last pair.
ChunkFacts check_chunk(const char* window, uint64_t window_offset,
                       const Header& h, const Layout& l, size_t i) {
  ChunkFacts facts;
  const auto at = [&](uint64_t offset) {
    return window + (offset - window_offset);
  };
  const auto start = [&](uint64_t k) {
    uint64_t s;
    std::memcpy(&s, at(l.starts + 8 * k), 8);
    return s;
  };
  const uint64_t from = l.labels + i * kHashChunk;
  const uint64_t to = std::min(from + kHashChunk, l.trailer);
  facts.hash = hash_of(at(from), static_cast<size_t>(to - from), i);
  const uint64_t n = h.examples;
  // The elements of a section whose first byte lies in [from, to).
  const auto elements = [&](uint64_t begin, uint64_t count, uint64_t width,
                            uint64_t& first, uint64_t& last) {
    const uint64_t end = begin + count * width;
    const uint64_t lo = std::max(from, begin), hi = std::min(to, end);
    first = lo >= hi ? 0 : (lo - begin + width - 1) / width;
    last = lo >= hi ? 0 : (hi - begin + width - 1) / width;
  };
  uint64_t first, last;
  if (h.label_kind == kSignsOnly) {
    elements(l.labels, n, 4, first, last);
    for (uint64_t k = first; k < last; ++k) {
      int label;
      std::memcpy(&label, at(l.labels + 4 * k), 4);
      if (label != 1 && label != -1) facts.bad_labels = true;
    }
  }
  elements(l.starts, n + 1, 8, first, last);
  for (uint64_t k = first; k < last; ++k) {
    const uint64_t s = start(k);
    if (k == 0 ? s != 0 : s < start(k - 1)) facts.bad_starts = true;
    if (k == n && s != h.pairs) facts.bad_starts = true;
  }
  elements(l.pairs, h.pairs, sizeof(IndexValuePair), first, last);
  uint32_t most = 0;
  for (uint64_t k = first; k < last; ++k) {
    uint32_t index;
    std::memcpy(&index, at(l.pairs + sizeof(IndexValuePair) * k), 4);
    most = std::max<uint32_t>(most, index);
  }
  facts.largest = most;
  return facts;
}

size_t content_chunks(const Layout& l) {
  return static_cast<size_t>((l.trailer - l.labels + kHashChunk - 1) /
                             kHashChunk);
}

// The checks of the whole content from its chunks' facts: its hash, the
// starts, the labels and the indices against the dimension.
void check_chunk_facts(const std::vector<ChunkFacts>& facts, const Header& h,
                       uint64_t content_hash, const std::string& path) {
  std::vector<uint64_t> hashes(facts.size());
  bool bad_starts = false, bad_labels = false;
  uint32_t most = 0;
  for (size_t i = 0; i < facts.size(); ++i) {
    hashes[i] = facts[i].hash;
    bad_starts = bad_starts || facts[i].bad_starts;
    bad_labels = bad_labels || facts[i].bad_labels;
    most = std::max(most, facts[i].largest);
  }
  if (content_hash_of(hashes) != content_hash)
    throw corrupt(path, "its content does not match its hash");
  if (bad_starts) throw corrupt(path, "its examples' starts are out of order");
  if (bad_labels) throw corrupt(path, "its labels are not of their kind");
  if (most > kLargestIndex)
    throw corrupt(path, "an index is beyond the largest");
  // As the text reader counts it: one more than the largest index, at
  // least 1 for any example.
  const uint32_t dimension = h.examples == 0 ? 0 : h.pairs == 0 ? 1 : most + 1;
  if (dimension != h.dimension)
    throw corrupt(path, "its dimension is not its indices'");
}

// Checks the rest of a cache whose header checked, on `threads` threads:
// the content against its hash, the starts, the labels against their kind
// and the indices against the dimension.
CheckedCache check_content(const char* bytes, const Header& h,
                           const std::string& path, int threads) {
  CheckedCache cache;
  cache.header = h;
  const Layout l = layout_of(h.source_path_bytes, h.examples, h.pairs);
  Trailer trailer;
  std::memcpy(&trailer, bytes + l.trailer, sizeof trailer);
  if (std::memcmp(trailer.magic, kMagic, 8) != 0)
    throw corrupt(path, "its end is missing");
  cache.labels = reinterpret_cast<const int*>(bytes + l.labels);
  cache.starts = reinterpret_cast<const uint64_t*>(bytes + l.starts);
  cache.pairs = reinterpret_cast<const IndexValuePair*>(bytes + l.pairs);
  std::vector<ChunkFacts> facts(content_chunks(l));
  parallel_for(facts.size(), threads, [&](size_t i, int) {
    facts[i] = check_chunk(bytes, 0, h, l, i);
  });
  check_chunk_facts(facts, h, trailer.content_hash, path);
  return cache;
}

// A sink of the labels 1 and -1 alone refuses a cache of others, as the
// text reader refuses their lines.
void check_label_rule(const CheckedCache& cache, const ExampleSink& sink,
                      const std::string& path) {
  if (sink.label_rule() != LabelRule::kSigns ||
      cache.header.label_kind == kSignsOnly)
    return;
  for (uint64_t k = 0; k < cache.header.examples; ++k)
    if (cache.labels[k] != 1 && cache.labels[k] != -1)
      throw format_error(
          path, 0,
          "the cache's example " + std::to_string(k + 1) + " has the label " +
              std::to_string(cache.labels[k]) + ", which is not 1 or -1");
}

// The cache's examples as a data set, appended to set: views into the
// mapping where one is given and the set has no bias feature, else pairs
// copied into an arena with the bias pair after each example.
void deliver_data_set(const CheckedCache& cache,
                      std::optional<PairArena>& mapping, DataSet& set,
                      int threads) {
  const Header& h = cache.header;
  const size_t n = static_cast<size_t>(h.examples);
  DataSet read;
  read.bias = set.bias;
  read.dimension = h.dimension;
  read.labels.assign(cache.labels, cache.labels + n);
  const uint64_t added = set.bias != 0 ? 1 : 0;
  if (added == 0 && mapping) {
    // Views into the mapping, made in one pass: filling them is cheaper
    // than the threads' wake-up and a first pass that zeroes them.
    const IndexValuePair* pairs = read.hold_arena(std::move(*mapping));
    mapping.reset();
    read.examples.reserve(n);
    for (size_t k = 0; k < n; ++k)
      read.examples.emplace_back(
          pairs + cache.starts[k],
          static_cast<size_t>(cache.starts[k + 1] - cache.starts[k]));
    set.append(std::move(read));
    return;
  }
  read.examples.resize(n);
  const IndexValuePair* from = cache.pairs;
  IndexValuePair* to = read.new_arena(static_cast<size_t>(h.pairs + n * added));
  const size_t per_task = size_t(1) << 14;
  const size_t tasks = (n + per_task - 1) / per_task;
  parallel_for(tasks, threads, [&](size_t t, int) {
    const size_t end = std::min(n, (t + 1) * per_task);
    for (size_t k = t * per_task; k < end; ++k) {
      const uint64_t s = cache.starts[k], size = cache.starts[k + 1] - s;
      IndexValuePair* room = to + s + k * added;
      if (size > 0)
        std::memcpy(static_cast<void*>(room), from + s,
                    static_cast<size_t>(size) * sizeof(IndexValuePair));
      if (added != 0) room[size] = IndexValuePair{kUnplacedBias, set.bias};
      read.examples[k] = ExampleView(room, static_cast<size_t>(size + added));
    }
  });
  set.append(std::move(read));
}

// Examples [first, last) handed to sink one by one, as the parser would.
void add_examples(const CheckedCache& cache, uint64_t first, uint64_t last,
                  ExampleSink& sink) {
  for (uint64_t k = first; k < last; ++k) {
    const uint64_t s = cache.starts[k];
    const size_t size = static_cast<size_t>(cache.starts[k + 1] - s);
    const IndexValuePair* pairs = cache.pairs + s;
    uint32_t most = 0;
    for (size_t j = 0; j < size; ++j)
      most = std::max<uint32_t>(most, pairs[j].index);
    sink.add(ParsedExample{cache.labels[k], pairs, size, most + 1});
  }
}

// Any other sink: the examples in ranges of about this many pairs, each
// into a part of the sink on the pool, the parts appended in order after
// each round of them (memory holds a round's parts, as the text reader's).
constexpr uint64_t kPartPairs = uint64_t(1) << 16;

void deliver_to_sink(const CheckedCache& cache, ExampleSink& sink,
                     int threads) {
  const uint64_t n = cache.header.examples;
  if (threads <= 1 || cache.header.pairs < 2 * kPartPairs) {
    sink.expect_pairs(
        static_cast<size_t>(cache.header.pairs + n * sink.added_pairs()));
    add_examples(cache, 0, n, sink);
    return;
  }
  std::vector<uint64_t> cuts{0};
  for (uint64_t k = 0; k < n;) {
    const uint64_t* next = std::upper_bound(
        cache.starts + k + 1, cache.starts + n, cache.starts[k] + kPartPairs);
    k = static_cast<uint64_t>(next - cache.starts);
    cuts.push_back(k);
  }
  const size_t ranges = cuts.size() - 1;
  const size_t round = static_cast<size_t>(threads) * 2;
  for (size_t r0 = 0; r0 < ranges; r0 += round) {
    const size_t count = std::min(round, ranges - r0);
    std::vector<std::unique_ptr<ExampleSink>> parts(count);
    for (std::unique_ptr<ExampleSink>& part : parts) {
      part = sink.new_part();
      if (part == nullptr) {
        add_examples(cache, cuts[r0], n, sink);
        return;
      }
    }
    parallel_for(count, threads, [&](size_t i, int) {
      add_examples(cache, cuts[r0 + i], cuts[r0 + i + 1], *parts[i]);
    });
    for (std::unique_ptr<ExampleSink>& part : parts) sink.append_part(*part);
  }
}

void deliver(const CheckedCache& cache, std::optional<PairArena>& mapping,
             ExampleSink& sink, const std::string& path, int threads) {
  check_label_rule(cache, sink, path);
  if (DataSet* set = sink.data_set())
    deliver_data_set(cache, mapping, *set, threads);
  else
    deliver_to_sink(cache, sink, threads);
}

// The header of the cache open as fd, of size bytes, read and checked.
Header read_checked_header(int fd, uint64_t size, const std::string& path) {
  std::vector<char> header(sizeof(Header));
  if (size < sizeof(Header) ||
      !read_exactly(fd, 0, header.data(), sizeof(Header)))
    throw corrupt(path, "its header is cut short");
  uint64_t header_bytes;
  std::memcpy(&header_bytes, header.data() + offsetof(Header, header_bytes), 8);
  header_bytes = std::min<uint64_t>(header_bytes, size);
  header.resize(
      static_cast<size_t>(std::max<uint64_t>(header_bytes, sizeof(Header))));
  if (!read_exactly(fd, 0, header.data(), static_cast<size_t>(header_bytes)))
    throw system_file_error(path, errno);
  return checked_header(header.data(), header_bytes, size, path);
}

// The content checked a window of this many chunks at a time.
constexpr size_t kWindowChunks = 32;

}  // namespace

CacheLayout check_data_cache(int fd, const std::string& path, int threads) {
  struct stat info;
  if (fstat(fd, &info) != 0) throw system_file_error(path, errno);
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  const Header h = read_checked_header(fd, size, path);
  const Layout l = layout_of(h.source_path_bytes, h.examples, h.pairs);
  Trailer trailer;
  if (!read_exactly(fd, l.trailer, &trailer, sizeof trailer))
    throw system_file_error(path, errno);
  if (std::memcmp(trailer.magic, kMagic, 8) != 0)
    throw corrupt(path, "its end is missing");
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  std::vector<ChunkFacts> facts(content_chunks(l));
  for (size_t first = 0; first < facts.size(); first += kWindowChunks) {
    const size_t count = std::min(kWindowChunks, facts.size() - first);
    // The window reaches back to the start before the first chunk's and on
    // to the end of the last chunk's last pair.
    const uint64_t from = l.labels + first * kHashChunk;
    const uint64_t begin = (from - 8) / page * page;
    const uint64_t end = std::min(
        size, l.labels + (first + count) * kHashChunk + sizeof(IndexValuePair));
    void* window = mmap(nullptr, static_cast<size_t>(end - begin), PROT_READ,
                        MAP_SHARED, fd, static_cast<off_t>(begin));
    if (window == MAP_FAILED) throw system_file_error(path, errno);
    madvise(window, static_cast<size_t>(end - begin), MADV_SEQUENTIAL);
    parallel_for(count, threads, [&](size_t i, int) {
      facts[first + i] =
          check_chunk(static_cast<const char*>(window), begin, h, l, first + i);
    });
    munmap(window, static_cast<size_t>(end - begin));
  }
  check_chunk_facts(facts, h, trailer.content_hash, path);
  CacheLayout layout;
  layout.examples = h.examples;
  layout.pairs = h.pairs;
  layout.dimension = h.dimension;
  layout.labels_offset = l.labels;
  layout.starts_offset = l.starts;
  layout.pairs_offset = l.pairs;
  return layout;
}

namespace {

int threads_of(const ReadOptions& options) {
  return options.threads > 0 ? options.threads : worker_threads();
}

// The text of a stream that began with the cache's first byte but is not
// one, parsed from memory as the block reader parses it.
void parse_text(const std::string& text, const std::string& path,
                ExampleSink& sink) {
  DataParser parser(sink);
  const char* begin = text.data();
  const char* end = begin + text.size();
  const ParseStop stop = parser.parse_lines(begin, end);
  if (stop.problem) throw format_error(path, parser.lines + 1, *stop.problem);
  const std::optional<std::string> problem =
      parser.parse_last_line(stop.rest, end);
  if (problem) throw format_error(path, parser.lines + 1, *problem);
}

std::string absolute_path(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  const std::string absolute(resolved);
  std::free(resolved);
  return absolute;
}

// Feeds every byte from the labels on through the chunked hash, as the
// reader's check cuts them.
class HashingWriter {
 public:
  explicit HashingWriter(std::ostream& out) : out(out) {
    chunk.reserve(kHashChunk);
  }
  void write(const void* data, size_t n) {
    if (n == 0) return;  // data may be null then
    const char* p = static_cast<const char*>(data);
    out.write(p, static_cast<std::streamsize>(n));
    while (n > 0) {
      const size_t take =
          std::min(n, static_cast<size_t>(kHashChunk) - chunk.size());
      chunk.insert(chunk.end(), p, p + take);
      p += take;
      n -= take;
      if (chunk.size() == kHashChunk) flush();
    }
  }
  void pad_to(uint64_t offset) {
    static const char zeros[kAlignment] = {};
    if (offset > written())
      write(zeros, static_cast<size_t>(offset - written()));
  }
  uint64_t written() const { return start + done + chunk.size(); }
  uint64_t finish() {
    if (!chunk.empty()) flush();
    return content_hash_of(hashes);
  }
  uint64_t start = 0;  // the offset of the first byte hashed

 private:
  void flush() {
    hashes.push_back(hash_of(chunk.data(), chunk.size(), hashes.size()));
    done += chunk.size();
    chunk.clear();
  }
  std::ostream& out;
  std::vector<char> chunk;
  std::vector<uint64_t> hashes;
  uint64_t done = 0;
};

// The written cache's pages in the page cache made huge ones, once, so
// that its readers map it a huge page at a time, as long as the system
// keeps it cached (Linux 6.1's MADV_COLLAPSE, 25, which not every C library
// names yet). Advice only: nothing is reported.
void collapse_cached_pages(const std::string& path) {
  constexpr uint64_t kHugePage = uint64_t(2) << 20;
  constexpr int kCollapse = 25;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info;
  if (fstat(fd, &info) == 0 &&
      static_cast<uint64_t>(info.st_size) >= kHugePage) {
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    try {
      const PairArena mapped = PairArena::mapped_file(fd, path, size, 0, 0);
      madvise(const_cast<char*>(mapped.mapped()),
              static_cast<size_t>(size / kHugePage * kHugePage), kCollapse);
    } catch (const BrisvelError&) {
    }
  }
  close(fd);
}

}  // namespace

bool CacheSource::operator==(const CacheSource& o) const {
  return path == o.path && size == o.size && mtime_seconds == o.mtime_seconds &&
         mtime_nanoseconds == o.mtime_nanoseconds && inode == o.inode &&
         head_tail_hash == o.head_tail_hash;
}

CacheSource source_record(int fd, const std::string& path) {
  CacheSource source;
  source.path = path;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return source;
  source.path = absolute_path(path);
  source.size = static_cast<uint64_t>(info.st_size);
  source.mtime_seconds = info.st_mtim.tv_sec;
  source.mtime_nanoseconds = info.st_mtim.tv_nsec;
  source.inode = static_cast<uint64_t>(info.st_ino);
  // The first and last kCacheEndBytes (all of a smaller file), and the size.
  const uint64_t head = std::min(source.size, kCacheEndBytes);
  const uint64_t tail_from =
      source.size - std::min(source.size, kCacheEndBytes);
  std::vector<char> ends(static_cast<size_t>(head + (source.size - tail_from)));
  if (!read_exactly(fd, 0, ends.data(), static_cast<size_t>(head)) ||
      !read_exactly(fd, tail_from, ends.data() + head,
                    static_cast<size_t>(source.size - tail_from)))
    throw system_file_error(path, errno);
  source.head_tail_hash = hash_of(ends.data(), ends.size(), source.size);
  return source;
}

void write_data_cache(const DataSet& set, const CacheSource& source,
                      const std::string& path) {
  const uint64_t n = set.examples.size();
  uint64_t pairs = 0;
  for (const ExampleView& x : set.examples) pairs += x.size;
  const Layout l = layout_of(source.path.size(), n, pairs);
  Header h{};
  std::memcpy(h.magic, kMagic, 8);
  h.version = kVersion;
  h.byte_order = kByteOrderMark;
  h.header_bytes = l.header_bytes;
  h.file_bytes = l.file_bytes;
  h.examples = n;
  h.pairs = pairs;
  h.dimension = set.dimension;
  std::set<int> classes(set.labels.begin(), set.labels.end());
  h.classes = classes.size();
  h.label_kind = kSignsOnly;
  for (int label : classes)
    if (label != 1 && label != -1) h.label_kind = kWholeNumbers;
  h.labels_offset = l.labels;
  h.starts_offset = l.starts;
  h.pairs_offset = l.pairs;
  h.trailer_offset = l.trailer;
  h.source_size = source.size;
  h.source_mtime_seconds = source.mtime_seconds;
  h.source_mtime_nanoseconds = source.mtime_nanoseconds;
  h.source_inode = source.inode;
  h.source_head_tail_hash = source.head_tail_hash;
  h.source_path_bytes = source.path.size();
  std::vector<char> header(static_cast<size_t>(l.header_bytes), 0);
  std::memcpy(header.data(), &h, sizeof h);
  std::memcpy(header.data() + sizeof h, source.path.data(), source.path.size());
  h.header_hash = header_hash_of(header.data(), header.size());
  std::memcpy(header.data(), &h, sizeof h);

  AtomicFile file(path);
  std::ostream& out = file.stream();
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  HashingWriter w(out);
  w.start = l.labels;
  w.write(set.labels.data(), set.labels.size() * sizeof(int));
  w.pad_to(l.starts);
  std::vector<uint64_t> starts;
  starts.reserve(static_cast<size_t>(std::min<uint64_t>(n + 1, 1 << 16)));
  uint64_t at = 0;
  for (size_t k = 0; k <= n; ++k) {
    starts.push_back(at);
    if (k < n) at += set.examples[k].size;
    if (starts.size() == starts.capacity() || k == n) {
      w.write(starts.data(), starts.size() * sizeof(uint64_t));
      starts.clear();
    }
  }
  w.pad_to(l.pairs);
  for (const ExampleView& x : set.examples)
    w.write(x.pairs, x.size * sizeof(IndexValuePair));
  w.pad_to(l.trailer);
  Trailer trailer{};
  trailer.content_hash = w.finish();
  std::memcpy(trailer.magic, kMagic, 8);
  out.write(reinterpret_cast<const char*>(&trailer), sizeof trailer);
  file.commit();
  collapse_cached_pages(path);
}

bool read_if_data_cache(std::FILE* file, const std::string& path,
                        ExampleSink& sink, const ReadOptions& options) {
  const FileSnapshot before = take_snapshot(file);
  const int fd = fileno(file);
  const int threads = threads_of(options);
  if (before.regular) {
    // A cache is read from its first byte; the header first, through read.
    char magic[8];
    if (before.offset != 0 || before.size < 8 ||
        !read_exactly(fd, 0, magic, 8) || std::memcmp(magic, kMagic, 8) != 0)
      return false;
    const Header h = read_checked_header(fd, before.size, path);
    std::optional<PairArena> mapping(PairArena::mapped_file(
        fd, path, before.size, h.pairs_offset, static_cast<size_t>(h.pairs)));
    const CheckedCache cache =
        check_content(mapping->mapped(), h, path, threads);
    deliver(cache, mapping, sink, path, threads);
    std::fseek(file, 0, SEEK_END);
    return true;
  }
  // A stream: its first byte is looked at and put back.
  const int first = std::getc(file);
  if (first == EOF)
    return false;  // the text reader meets the end, or the error
  std::ungetc(first, file);
  if (static_cast<char>(first) != kMagic[0]) return false;
  const std::string bytes = read_whole_stream(file, path);
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kMagic, 8) != 0) {
    parse_text(bytes, path, sink);
    return true;
  }
  const Header h =
      checked_header(bytes.data(), bytes.size(), bytes.size(), path);
  std::optional<PairArena> no_mapping;
  deliver(check_content(bytes.data(), h, path, threads), no_mapping, sink, path,
          threads);
  return true;
}

namespace {

// The header of the open file as a source record, when it is a cache whose
// header checks.
bool cache_source_of(int fd, const std::string& path, CacheSource& source) {
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  std::vector<char> header(sizeof(Header));
  if (size < sizeof(Header) ||
      !read_exactly(fd, 0, header.data(), sizeof(Header)))
    return false;
  uint64_t header_bytes;
  std::memcpy(&header_bytes, header.data() + offsetof(Header, header_bytes), 8);
  if (header_bytes > size || header_bytes > (uint64_t(1) << 20)) return false;
  header.resize(
      static_cast<size_t>(std::max<uint64_t>(header_bytes, sizeof(Header))));
  if (!read_exactly(fd, 0, header.data(), static_cast<size_t>(header_bytes)))
    return false;
  Header h;
  try {
    h = checked_header(header.data(), header_bytes, size, path);
  } catch (const BrisvelError&) {
    return false;
  }
  source.path.assign(header.data() + sizeof(Header),
                     static_cast<size_t>(h.source_path_bytes));
  source.size = h.source_size;
  source.mtime_seconds = h.source_mtime_seconds;
  source.mtime_nanoseconds = h.source_mtime_nanoseconds;
  source.inode = h.source_inode;
  source.head_tail_hash = h.source_head_tail_hash;
  return true;
}

// Reads the open source into a set of its own (whole-number labels, no
// bias feature) and writes its cache. A regular file's record is taken
// again after the read, so that a source that changed meanwhile is never
// cached under its old record.
void cache_open_source(std::FILE* file, const std::string& path,
                       const CacheSource& before,
                       const std::string& cache_path) {
  DataSet set;
  DataSetSink sink(set, LabelRule::kIntegers, 0);
  read_data(file, path, sink);
  if (before.path != "-" && !(source_record(fileno(file), path) == before))
    throw file_error(path, "the file changed while it was read");
  write_data_cache(set, before, cache_path);
}

std::string hex16(uint64_t v) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4)
    text[static_cast<size_t>(i)] = kDigits[v & 15];
  return text;
}

std::string name_in(const std::string& dir, const CacheSource& source) {
  const size_t slash = source.path.rfind('/');
  const std::string name =
      slash == std::string::npos ? source.path : source.path.substr(slash + 1);
  return dir + "/" + name + "." +
         hex16(hash_of(source.path.data(), source.path.size(), 0)) +
         kCacheExtension;
}

void make_folder(const std::string& dir) {
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
    throw system_file_error(dir, errno);
  struct stat info;
  if (stat(dir.c_str(), &info) != 0) throw system_file_error(dir, errno);
  if (!S_ISDIR(info.st_mode)) throw file_error(dir, "not a folder");
}

}  // namespace

bool starts_as_data_cache(int fd) {
  char magic[8];
  return read_exactly(fd, 0, magic, 8) && std::memcmp(magic, kMagic, 8) == 0;
}

bool read_cache_source(const std::string& path, CacheSource& source) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool read = cache_source_of(fd, path, source);
  close(fd);
  return read;
}

void make_data_cache(const std::string& source_path,
                     const std::string& cache_path) {
  if (source_path == "-") {
    CacheSource stream;
    stream.path = "-";
    cache_open_source(stdin, "standard input", stream, cache_path);
    return;
  }
  const OpenFile file = open_for_reading(source_path);
  cache_open_source(file.get(), source_path,
                    source_record(fileno(file.get()), source_path), cache_path);
}

namespace {

struct FreshCache {
  std::string path;
  CacheSource source;  // the source as it was found; empty for a cache
};

// The cache of the source in dir, made when it is missing, records another
// source or remake asks for it.
FreshCache freshen(const std::string& source_path, const std::string& dir,
                   bool remake) {
  const OpenFile file = open_for_reading(source_path);
  const int fd = fileno(file.get());
  struct stat info;
  if (fstat(fd, &info) != 0) throw system_file_error(source_path, errno);
  if (!S_ISREG(info.st_mode))
    throw file_error(source_path, "-cache caches regular files only");
  if (starts_as_data_cache(fd)) return FreshCache{source_path, CacheSource()};
  make_folder(dir);
  FreshCache fresh;
  fresh.source = source_record(fd, source_path);
  fresh.path = name_in(dir, fresh.source);
  CacheSource held;
  if (remake || !read_cache_source(fresh.path, held) || !(held == fresh.source))
    cache_open_source(file.get(), source_path, fresh.source, fresh.path);
  return fresh;
}

}  // namespace

std::string fresh_data_cache(const std::string& source_path,
                             const std::string& dir, bool remake) {
  return freshen(source_path, dir, remake).path;
}

DataSet read_through_cache(const std::string& source_path,
                           const std::string& dir, double bias) {
  // Another run may put its cache in place between the check and the read:
  // the cache opened is read only when it records the source as found.
  bool remake = false;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const FreshCache fresh = freshen(source_path, dir, remake);
    const OpenFile file = open_for_reading(fresh.path);
    const bool is_source = fresh.path == source_path;
    CacheSource held;
    if (!is_source && (!cache_source_of(fileno(file.get()), fresh.path, held) ||
                       !(held == fresh.source)))
      continue;
    DataSet set;
    DataSetSink sink(set, LabelRule::kIntegers, bias);
    try {
      read_data(file.get(), fresh.path, sink);
      return set;
    } catch (const BrisvelError& error) {
      // A cache that fails its checks is made again, once.
      if (is_source || error.kind != ErrorKind::kFile || remake) throw;
      remake = true;
    }
  }
  throw file_error(dir,
                   "other runs keep replacing the cache of " + source_path);
}

}  // namespace brisvel
