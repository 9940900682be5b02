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

// The text a cut reads at a time.
constexpr size_t kCutChunkBytes = size_t(4) << 20;

// body(chunk, bytes) for the file's bytes in order; throws where a read
// fails.
template <class Body>
void for_each_chunk(int fd, uint64_t size, const std::string& path,
                    Body&& body) {
  std::vector<char> chunk(kCutChunkBytes);
  for (uint64_t at = 0; at < size;) {
    const ssize_t got =
        pread(fd, chunk.data(),
              static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - at)),
              static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw system_file_error(path, errno);
    if (got == 0) throw file_error(path, "ended before its size");
    body(chunk.data(), static_cast<size_t>(got));
    at += static_cast<uint64_t>(got);
  }
}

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
  uint64_t lines = 0;
  char last = '\n';
  try {
    for_each_chunk(f.fd, static_cast<uint64_t>(f.status.st_size), path,
                   [&](const char* p, size_t n) {
                     lines += static_cast<uint64_t>(std::count(p, p + n, '\n'));
                     last = p[n - 1];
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
  uint64_t cost = 0, colons = 0, lines = 0, line_start = 0, at = 0;
  // A line ends at `end` (one past its "\n", or the file's end): it goes to
  // the current block unless that would take the block past its budget.
  const auto end_line = [&](uint64_t end) {
    const uint64_t line_cost = per_line + colons * per_pair;
    if (cost > 0 && line_cost > block_bytes - std::min(block_bytes, cost)) {
      cut.end = line_start;
      cuts.push_back(cut);
      cut.begin = line_start;
      cut.lines_before = lines;
      cost = 0;
    }
    cost += line_cost;
    colons = 0;
    ++lines;
    line_start = end;
  };
  try {
    for_each_chunk(fd, size, path, [&](const char* p, size_t n) {
      const char* const end = p + n;
      while (p < end) {
        const char* nl = static_cast<const char*>(
            std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* stop = nl != nullptr ? nl : end;
        colons += static_cast<uint64_t>(std::count(p, stop, ':'));
        at += static_cast<uint64_t>(stop - p);
        p = stop;
        if (nl != nullptr) {
          ++p;
          ++at;
          end_line(at);
        }
      }
    });
  } catch (...) {
    close(fd);
    throw;
  }
  if (line_start < size) end_line(size);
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
  check_unchanged();
  return set;
}

BlockPass::BlockPass(const BlockSource& source, double bias)
    : source(source), bias(bias) {
  start_read();
}

BlockPass::~BlockPass() {
  if (reading.valid()) reading.wait();
}

void BlockPass::start_read() {
  if (next_block >= source.blocks()) return;
  const size_t b = next_block;
  reading = std::async(std::launch::async,
                       [this, b] { return source.read(b, bias); });
}

DataSet& BlockPass::next() {
  current = DataSet();
  current = reading.get();
  ++next_block;
  start_read();
  return current;
}

}  // namespace brisvel
