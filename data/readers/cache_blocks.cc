/*
 * Cuts a binary cache into blocks of examples and loads a block by copying, with no text to parse.
 * The file holds labels, starts and pairs as three arrays, and starts[k] is the number of pairs
 * before example k, with one more entry to close the last example. The constructor checks the file
 * and needs only the starts to place the cuts in first. read then fetches a block's slice of each
 * array and builds the views over its pairs.
 */
#include "data/readers/cache_blocks.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "data/brisvel_error.h"
#include "data/system/threads.h"

namespace brisvel {

namespace {

// The pairs are mapped and copied this many bytes at a time.
constexpr uint64_t kCopyWindowBytes = uint64_t(8) << 20;
// The starts are read this many at a time to cut the blocks.
constexpr uint64_t kStartsAtOnce = uint64_t(1) << 17;

void read_fully(int fd, void* to, uint64_t bytes, uint64_t at,
                const std::string& path) {
  char* p = static_cast<char*>(to);
  while (bytes > 0) {
    const ssize_t got =
        pread(fd, p, static_cast<size_t>(bytes), static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw system_file_error(path, errno);
    if (got == 0) throw file_error(path, "ended before its size");
    p += got;
    at += static_cast<uint64_t>(got);
    bytes -= static_cast<uint64_t>(got);
  }
}

// The file's bytes [from, to) copied into out through a mapping of a window
// at a time, each unmapped once copied.
void copy_mapped(int fd, uint64_t from, uint64_t to, char* out,
                 const std::string& path) {
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  for (uint64_t at = from; at < to;) {
    // mmap takes only offsets that are multiples of the page size, so the window begins at or
    // before the wanted byte. With 4096-byte pages and at = 5000 it begins at 4096, and the copy
    // skips the first 904 bytes. An empty range maps nothing.
    const uint64_t begin = at / page * page;
    const uint64_t end = std::min(to, begin + kCopyWindowBytes);
    void* window = mmap(nullptr, static_cast<size_t>(end - begin), PROT_READ,
                        MAP_SHARED, fd, static_cast<off_t>(begin));
    if (window == MAP_FAILED) throw system_file_error(path, errno);
    madvise(window, static_cast<size_t>(end - begin), MADV_SEQUENTIAL);
    std::memcpy(out, static_cast<const char*>(window) + (at - begin),
                static_cast<size_t>(end - at));
    munmap(window, static_cast<size_t>(end - begin));
    out += end - at;
    at = end;
  }
}

}  // namespace

bool is_data_cache(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened gives false here, not an error.
  if (fd < 0) return false;
  const bool cache = starts_as_data_cache(fd);
  close(fd);
  return cache;
}

CacheBlockSource::CacheBlockSource(
    const std::string& path,
    const std::function<uint64_t(uint64_t)>& block_bytes_of, bool bias)
    : file(path) {
  fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw system_file_error(path, errno);
  try {
    layout = check_data_cache(fd, path, worker_threads());
    const uint64_t n = layout.examples;
    const uint64_t block_bytes = block_bytes_of(n);
    // The text source's rule, an example costing what its line does.
    const uint64_t per_pair = sizeof(IndexValuePair);
    const uint64_t per_example = kBlockBytesPerExample + (bias ? per_pair : 0);
    // Block b is the examples from first[b] up to but not including first[b + 1], so first holds
    // one entry more than there are blocks.
    first.push_back(0);
    uint64_t cost = 0;
    std::vector<uint64_t> starts;
    for (uint64_t k0 = 0; k0 < n; k0 += kStartsAtOnce) {
      const uint64_t count = std::min(kStartsAtOnce, n - k0);
      // One more than the examples, as a size is the difference of two neighbouring starts. The
      // last start of a batch is read again as the first of the next.
      starts.resize(static_cast<size_t>(count + 1));
      read_fully(fd, starts.data(), 8 * (count + 1),
                 layout.starts_offset + 8 * k0, path);
      for (uint64_t j = 0; j < count; ++j) {
        const uint64_t example_cost =
            per_example + (starts[j + 1] - starts[j]) * per_pair;
        // With a budget of 1000, three examples of 400 each give first = {0, 2, 3}: the third
        // finds only 200 left. The min keeps the unsigned difference from wrapping after an
        // example larger than the budget.
        if (cost > 0 &&
            example_cost > block_bytes - std::min(block_bytes, cost)) {
          first.push_back(k0 + j);
          cost = 0;
        }
        cost += example_cost;
      }
    }
    // Ends the last block. With no examples, first stays {0}.
    if (n > first.back()) first.push_back(n);
  } catch (...) {
    close(fd);
    throw;
  }
}

CacheBlockSource::~CacheBlockSource() {
  if (fd >= 0) close(fd);
}

DataSet CacheBlockSource::read(size_t b, double bias) const {
  const uint64_t e0 = first.at(b), m = first.at(b + 1) - e0;
  DataSet set;
  set.bias = bias;
  set.labels.resize(static_cast<size_t>(m));
  read_fully(fd, set.labels.data(), 4 * m, layout.labels_offset + 4 * e0, file);
  std::vector<uint64_t> starts(static_cast<size_t>(m + 1));
  read_fully(fd, starts.data(), 8 * (m + 1), layout.starts_offset + 8 * e0,
             file);
  // True only when a block b + 1 exists, since its end is first[b + 2]. The call is advice to the
  // kernel, so its result is not looked at.
  if (b + 2 < first.size()) {
    // The next block's pairs, read ahead while this one is worked on.
    uint64_t next[2];
    read_fully(fd, &next[0], 8, layout.starts_offset + 8 * first[b + 1], file);
    read_fully(fd, &next[1], 8, layout.starts_offset + 8 * first[b + 2], file);
    posix_fadvise(
        fd,
        static_cast<off_t>(layout.pairs_offset +
                           next[0] * sizeof(IndexValuePair)),
        static_cast<off_t>((next[1] - next[0]) * sizeof(IndexValuePair)),
        POSIX_FADV_WILLNEED);
  }
  // The starts count from the file's first pair, so p0 is taken off to get places in this block's
  // arena. The arena has one extra slot an example when there is a bias.
  const uint64_t p0 = starts[0], pairs = starts[m] - p0;
  const uint64_t added = bias != 0 ? 1 : 0;
  IndexValuePair* arena = set.new_arena(static_cast<size_t>(pairs + m * added));
  copy_mapped(fd, layout.pairs_offset + p0 * sizeof(IndexValuePair),
              layout.pairs_offset + starts[m] * sizeof(IndexValuePair),
              reinterpret_cast<char*>(arena), file);
  // The views, and with a bias each example moved up to make room for its
  // bias pair, the last first so that none is overwritten before it moves.
  set.examples.resize(static_cast<size_t>(m));
  uint32_t dimension = 0;
  // Example k moves up by k slots, one for each bias pair before it. With sizes 2 and 3, the
  // second goes from slots 2-4 to 3-5 with its bias at 6, then the first stays at 0-1 with its
  // bias at 2. Going forward, the first bias would overwrite the second example's first pair. Old
  // and new places can overlap, hence memmove.
  for (uint64_t k = m; k-- > 0;) {
    const uint64_t s = starts[k] - p0, size = starts[k + 1] - starts[k];
    IndexValuePair* room = arena + s + k * added;
    if (added != 0) {
      if (size > 0)
        std::memmove(static_cast<void*>(room), arena + s,
                     static_cast<size_t>(size) * sizeof(IndexValuePair));
      room[size] = IndexValuePair{kUnplacedBias, bias};
    }
    uint32_t most = 0;
    // Stops at size, before the bias pair, so that kUnplacedBias does not count in the dimension.
    // An example without pairs leaves most at 0 and so still asks for a dimension of 1.
    for (uint64_t j = 0; j < size; ++j) most = std::max(most, room[j].index);
    dimension = std::max(dimension, most + 1);
    set.examples[k] = ExampleView(room, static_cast<size_t>(size + added));
  }
  set.dimension = dimension;
  return set;
}

}  // namespace brisvel
