/*
 * Cuts a text file into byte ranges and parses them one at a time on demand. The cut takes one
 * parallel scan that only finds line ends and counts colons, a colon standing for one pair, so the
 * size of a line's parsed form is known without parsing it. Later reads rely on those ranges, so
 * the file's size and modification time are kept and compared around each parse. BlockPass sits on
 * top and keeps one read running ahead of its caller.
 */
#include "data/readers/block_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "data/brisvel_error.h"
#include "data/readers/data_set_reader.h"
#include "data/readers/parallel_reader.h"
#include "data/system/threads.h"

namespace brisvel {

namespace {

// The text a scan reads at a time, a thread.
constexpr size_t kScanChunkBytes = size_t(4) << 20;

void read_fully(int fd, char* to, size_t bytes, uint64_t at,
                const std::string& path) {
  // pread may return fewer bytes than asked for, so the loop goes on from where it stopped, and a
  // call broken off by a signal is repeated. It takes its own offset, so threads can share fd
  // without moving each other's position. Getting 0 bytes here means that the file has become
  // shorter than the size taken earlier.
  while (bytes > 0) {
    const ssize_t got = pread(fd, to, bytes, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw system_file_error(path, errno);
    if (got == 0) throw file_error(path, "ended before its size");
    to += got;
    at += static_cast<uint64_t>(got);
    bytes -= static_cast<size_t>(got);
  }
}

// scan(bytes, count, start, summary) of each chunk of the file's first
// `size` bytes, on the threads a round of chunks at a time, then
// merge(summary) of each in the file's order.
template <class Summary, class Scan, class Merge>
void scan_in_order(int fd, uint64_t size, const std::string& path, Scan&& scan,
                   Merge&& merge) {
  const size_t threads = static_cast<size_t>(worker_threads());
  // Rounded up: 10 MiB of text makes 3 chunks, the last of 2 MiB. An empty file makes none, so
  // scan can count on at least one byte.
  const uint64_t chunks = (size + kScanChunkBytes - 1) / kScanChunkBytes;
  std::vector<std::vector<char>> buffers(threads);
  std::vector<Summary> summaries(threads);
  for (uint64_t first = 0; first < chunks; first += threads) {
    const size_t round =
        static_cast<size_t>(std::min<uint64_t>(threads, chunks - first));
    parallel_for(round, static_cast<int>(threads), [&](size_t i, int) {
      const uint64_t at = (first + i) * kScanChunkBytes;
      const size_t n =
          static_cast<size_t>(std::min<uint64_t>(kScanChunkBytes, size - at));
      std::vector<char>& buffer = buffers[i];
      buffer.resize(n);
      read_fully(fd, buffer.data(), n, at, path);
      // Slot i is used again in every round, so what the previous round left in it must go before
      // the scan appends to it.
      summaries[i] = Summary();
      scan(buffer.data(), n, at, summaries[i]);
    });
    for (size_t i = 0; i < round; ++i) merge(summaries[i]);
  }
}

// A chunk's lines: where each "\n" is and the colons before it since the
// one before (or the chunk's start), and the colons after the last.
struct ChunkLines {
  uint64_t start = 0;
  std::vector<uint32_t> ends;
  std::vector<uint64_t> colons;
  uint64_t tail = 0;
};

// For "1 3:2\n-1 5:" this gives ends {5}, colons {1} and tail 1. The tail belongs to a line that
// goes on in the next chunk, and it stays 0 when the chunk ends with a line end. Offsets count
// from the chunk's start, which is why 32 bits are enough for them.
void scan_lines(const char* p, size_t n, uint64_t start, ChunkLines& out) {
  out.start = start;
  const char* const begin = p;
  const char* const end = p + n;
  while (p < end) {
    const char* nl = static_cast<const char*>(
        std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* stop = nl != nullptr ? nl : end;
    uint64_t colons = 0;
    for (const char* c = p; c < stop; ++c) colons += *c == ':';
    if (nl == nullptr) {
      out.tail = colons;
      return;
    }
    out.ends.push_back(static_cast<uint32_t>(nl - begin));
    out.colons.push_back(colons);
    p = nl + 1;
  }
}

// Has no destructor: whoever receives it must close fd, also when something throws.
struct OpenRegular {
  int fd = -1;
  struct stat status {};
};

OpenRegular open_regular(const std::string& path) {
  OpenRegular f;
  f.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) throw system_file_error(path, errno);
  if (fstat(f.fd, &f.status) != 0 || !S_ISREG(f.status.st_mode)) {
    close(f.fd);
    throw file_error(path,
                     "is not a regular file: a training by blocks reads "
                     "its file again on every pass");
  }
  return f;
}

}  // namespace

uint64_t TextBlockSource::count_lines(const std::string& path) {
  const OpenRegular f = open_regular(path);
  struct Count {
    uint64_t lines = 0;
    char last = '\n';
  };
  uint64_t lines = 0;
  // Starts as a line end so that an empty file counts 0 lines. For "a\nb" the scan finds one line
  // end and the last byte "b" adds the second line.
  char last = '\n';
  try {
    scan_in_order<Count>(
        f.fd, static_cast<uint64_t>(f.status.st_size), path,
        [](const char* p, size_t n, uint64_t, Count& c) {
          for (const char* at = p;
               (at = static_cast<const char*>(std::memchr(
                    at, '\n', static_cast<size_t>(p + n - at)))) != nullptr;
               ++at)
            ++c.lines;
          c.last = p[n - 1];
        },
        [&](const Count& c) {
          lines += c.lines;
          last = c.last;
        });
  } catch (...) {
    close(f.fd);
    throw;
  }
  close(f.fd);
  return lines + (last != '\n' ? 1 : 0);
}

TextBlockSource::TextBlockSource(const std::string& path, uint64_t block_bytes,
                                 bool bias)
    : file(path) {
  const OpenRegular f = open_regular(path);
  fd = f.fd;
  size = static_cast<uint64_t>(f.status.st_size);
  mtime_seconds = static_cast<int64_t>(f.status.st_mtim.tv_sec);
  mtime_nanoseconds = f.status.st_mtim.tv_nsec;
  const uint64_t per_pair = sizeof(IndexValuePair);
  const uint64_t per_line = kBlockBytesPerExample + (bias ? per_pair : 0);
  Cut cut;
  uint64_t cost = 0, colons = 0, lines = 0, line_start = 0;
  // A line ends at `end` (one past its "\n", or the file's end): it goes to
  // the current block unless that would take the block past its budget.
  const auto end_line = [&](uint64_t end) {
    const uint64_t line_cost = per_line + colons * per_pair;
    // With a budget of 1000 and 700 used, a line of 400 is more than the 300 left and starts a new
    // block. The min keeps the unsigned difference from wrapping once an oversized line has taken
    // cost past the budget; the room left is then 0. Testing cost > 0 keeps such a line from
    // leaving an empty block before it.
    if (cost > 0 && line_cost > block_bytes - std::min(block_bytes, cost)) {
      cut.end = line_start;
      cuts.push_back(cut);
      cut.begin = line_start;
      // The current line is not counted yet, so this is the number of lines before the new block;
      // read uses it to turn a fault's line number into one of the whole file.
      cut.lines_before = lines;
      cost = 0;
    }
    cost += line_cost;
    colons = 0;
    ++lines;
    line_start = end;
  };
  try {
    scan_in_order<ChunkLines>(fd, size, path, scan_lines,
                              [&](const ChunkLines& chunk) {
                                for (size_t j = 0; j < chunk.ends.size(); ++j) {
                                  colons += chunk.colons[j];
                                  end_line(chunk.start + chunk.ends[j] + 1);
                                }
                                // Carried over, not closed: the first line end of the next chunk
                                // adds its own colons to these, so a line across two or more
                                // chunks is costed in full.
                                colons += chunk.tail;
                              });
  } catch (...) {
    // The destructor does not run for an object whose constructor throws.
    close(fd);
    throw;
  }
  if (line_start < size) end_line(size);
  // Closes the last block, which end_line leaves open. An empty file gets no cut and so has no
  // blocks.
  if (size > cut.begin) {
    cut.end = size;
    cuts.push_back(cut);
  }
}

TextBlockSource::~TextBlockSource() {
  if (fd >= 0) close(fd);
}

void TextBlockSource::check_unchanged() const {
  struct stat now {};
  if (fstat(fd, &now) != 0) throw system_file_error(file, errno);
  if (static_cast<uint64_t>(now.st_size) != size ||
      static_cast<int64_t>(now.st_mtim.tv_sec) != mtime_seconds ||
      now.st_mtim.tv_nsec != mtime_nanoseconds)
    throw file_error(file, "changed while it was trained on by blocks");
}

DataSet TextBlockSource::read(size_t b, double bias) const {
  const Cut& cut = cuts.at(b);
  check_unchanged();
  DataSet set;
  set.bias = bias;
  try {
    read_into_data_set(fd, cut.begin, cut.end, file, set, LabelRule::kIntegers,
                       worker_threads());
  } catch (const BrisvelError& e) {
    throw in_whole_file(e, cut.lines_before);
  }
  // Checked again after the parse, since a change made during it could have mixed old and new
  // bytes in the set.
  check_unchanged();
  return set;
}

BlockPass::BlockPass(const BlockSource& source, double bias)
    : source(source), bias(bias) {
  start_read();
}

BlockPass::~BlockPass() {
  // The running read uses this object and the source, so neither may go before it ends. wait()
  // does not rethrow a fault of that read, which is dropped here.
  if (reading.valid()) reading.wait();
}

void BlockPass::start_read() {
  if (next_block >= source.blocks()) return;
  const size_t b = next_block;
  reading = std::async(std::launch::async,
                       [this, b] { return source.read(b, bias); });
}

// Call only while more() holds: after the last block there is no read to get. The reference is to
// current, so the next call replaces what it shows. The new read starts only after get() has
// returned, which keeps this pass from reading the source on two threads at once.
DataSet& BlockPass::next() {
  current = DataSet();
  current = reading.get();
  ++next_block;
  start_read();
  return current;
}

}  // namespace brisvel
