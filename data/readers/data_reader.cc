#include "data/readers/data_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "data/formats/data_parser.h"
#include "data/readers/compressed_input.h"
#include "data/readers/data_cache.h"
#include "data/readers/text_file.h"
#include "data/system/threads.h"

namespace brisvel {

namespace {

// The block reader of one thread. A read error (a directory, a failing disk)
// is never taken for the end of the file; the complete lines read before it
// are parsed first, so that a bad line before the error is the fault told.
void read_sequentially(std::FILE* file, const std::string& path,
                       ExampleSink& sink, size_t block_bytes,
                       const std::string& head) {
  DataParser parser(sink);
  std::vector<char> buffer(std::max(block_bytes, head.size() + 1));
  std::memcpy(buffer.data(), head.data(), head.size());
  size_t held = head.size();
  bool more = true, first = true;
  while (more) {
    const size_t wanted = buffer.size() - held;
    errno = 0;
    const size_t got = std::fread(buffer.data() + held, 1, wanted, file);
    const bool failed = got < wanted && std::ferror(file);
    const int read_error = errno;
    more = got == wanted;
    const char* end = buffer.data() + held + got;
    const char* start = buffer.data();
    if (first) {
      // The mark is looked for once three bytes are there (or the file ended).
      if (end - start < 3 && more) {
        held = end - start;
        if (held == buffer.size()) buffer.resize(buffer.size() * 2);
        continue;
      }
      const char* problem = nullptr;
      start = skip_byte_order_mark(start, end, problem);
      if (problem != nullptr) throw format_error(path, 1, problem);
      first = false;
    }
    const ParseStop stop = parser.parse_lines(start, end);
    if (stop.problem) throw format_error(path, parser.lines + 1, *stop.problem);
    if (failed) throw system_file_error(path, read_error);
    held = end - stop.rest;
    std::memmove(buffer.data(), stop.rest, held);
    if (held == buffer.size()) buffer.resize(buffer.size() * 2);
  }
  const std::optional<std::string> problem =
      parser.parse_last_line(buffer.data(), buffer.data() + held);
  if (problem) throw format_error(path, parser.lines + 1, *problem);
}

}  // namespace

void read_data(std::FILE* file, const std::string& path, ExampleSink& sink,
               const ReadOptions& options) {
  // A binary cache is known by its first bytes and mapped, not parsed.
  if (read_if_data_cache(file, path, sink, options)) return;
  const FileSnapshot before = take_snapshot(file);
  const int threads = options.threads > 0 ? options.threads : worker_threads();
  const uint64_t remaining = before.size - before.offset;
  // The format is told by the first bytes: a regular file's are looked at
  // in place, a pipe's are taken and handed on.
  unsigned char magic[kMagicBytes];
  std::string head;
  Compression format = Compression::kNone;
  if (before.regular) {
    const ssize_t got = pread(fileno(file), magic, sizeof magic,
                              static_cast<off_t>(before.offset));
    if (got > 0) format = compression_of(magic, static_cast<size_t>(got));
  } else {
    head.resize(std::fread(magic, 1, sizeof magic, file));
    std::memcpy(&head[0], magic, head.size());
    format = compression_of(magic, head.size());
  }
  if (format != Compression::kNone) {
    CompressedReadOptions compressed;
    compressed.threads = threads;
    read_compressed(file, head, format, path, sink, compressed);
    return;
  }
  // A data set is read into its arena on one thread too: the huge pages
  // serve the training's reads of its examples whatever the threads.
  if (before.regular && remaining >= options.parallel_from_bytes) {
    if (DataSet* set = sink.data_set()) {
      read_into_data_set(fileno(file), before.offset, before.size, path, *set,
                         sink.label_rule(), threads, options.window_bytes);
      check_unchanged(file, before, remaining, path);
      return;
    }
    if (threads > 1 && sink.new_part() != nullptr) {
      read_in_parallel(fileno(file), before.offset, before.size, path, sink,
                       threads, options.range_bytes);
      check_unchanged(file, before, remaining, path);
      return;
    }
  }
  const long start = before.regular ? std::ftell(file) : 0;
  read_sequentially(file, path, sink, options.block_bytes, head);
  const long stop = before.regular ? std::ftell(file) : 0;
  check_unchanged(file, before, static_cast<uint64_t>(stop - start), path);
}

void read_data_file(const std::string& path, ExampleSink& sink) {
  read_data(open_for_reading(path).get(), path, sink);
}

}  // namespace brisvel
