/*
 * Feeds labelled examples from an open file, a path or text in memory to a sink. For files,
 * read_data takes a snapshot, picks the parallel or the one-thread reader, and afterwards checks
 * the file against that snapshot. The one-thread reader parses block by block and carries an
 * unfinished line over to the next block. File readers throw at a bad line, while the in-memory
 * parse returns a verdict.
 */
#include "data/data_reader.h"

#include <cstring>
#include <memory>

#include "data/data_parser.h"
#include "data/file_snapshot.h"
#include "data/parallel_reader.h"
#include "data/text_file.h"
#include "data/worker_threads.h"

namespace {

// A unique_ptr does not call its deleter on null, so fclose gets only files that were opened.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The block reader of one thread. A read error (a directory, a failing disk)
// is never taken for the end of the file; the complete lines read before it
// are parsed first, so that a bad line before the error is the fault told.
void read_sequentially(std::FILE* file, const std::string& path,
                       ExampleSink& sink, size_t block_bytes) {
  DataParser parser(sink);
  std::vector<char> buffer(block_bytes);
  size_t held = 0;
  bool more = true, first = true;
  while (more) {
    // This must stay above 0, or got == wanted would hold forever; hence the buffer doubles
    // whenever held bytes fill it, and block_bytes must not be 0.
    const size_t wanted = buffer.size() - held;
    const size_t got = std::fread(buffer.data() + held, 1, wanted, file);
    // A short count means the end or an error, and only ferror tells them apart.
    const bool failed = got < wanted && std::ferror(file);
    more = got == wanted;
    const char* end = buffer.data() + held + got;
    const char* start = buffer.data();
    if (first) {
      // The mark is looked for once three bytes are there (or the file ended).
      if (end - start < 3 && more) {
        // Nothing is parsed yet, so the next read appends to these bytes: a 2-byte block fills up,
        // grows to 4 and then has room for the third.
        held = end - start;
        if (held == buffer.size()) buffer.resize(buffer.size() * 2);
        continue;
      }
      const char* problem = nullptr;
      start = skip_byte_order_mark(start, end, problem);
      if (problem != nullptr) throw format_error(path, 1, problem);
      first = false;
    }
    const char* rest = parser.parse_lines(start, end);
    if (rest == nullptr)
      throw format_error(path, parser.lines + 1, parser.problem);
    if (failed) throw file_error(path);
    held = end - rest;
    // The unfinished line moves to the front, and source and target may overlap, hence memmove.
    // With 10 bytes read and rest at 6, 4 bytes are kept and the next read adds up to 6.
    std::memmove(buffer.data(), rest, held);
    if (held == buffer.size()) buffer.resize(buffer.size() * 2);
  }
  if (!parser.parse_last_line(buffer.data(), buffer.data() + held))
    throw format_error(path, parser.lines + 1, parser.problem);
}

}  // namespace

BrisvelError format_error(const std::string& path, uint64_t line,
                          const std::string& problem) {
  BrisvelError error(ErrorKind::kFormat,
                     "Error reading SVM-light format. Abort.", path, line);
  error.detail = where_and_what(path, line, problem);
  return error;
}

void read_data(std::FILE* file, const std::string& path, ExampleSink& sink,
               const ReadOptions& options) {
  const FileSnapshot before = take_snapshot(file);
  const int threads = options.threads > 0 ? options.threads : worker_threads();
  // Counted from the current position, as the caller may have read part of the file already; used
  // only when the file is regular.
  const uint64_t remaining = before.size - before.offset;
  // The part made here is only a test of whether the sink can be split and is dropped at once;
  // being the last condition, it is not made for small files or pipes.
  if (threads > 1 && before.regular &&
      remaining >= options.parallel_from_bytes && sink.new_part() != nullptr) {
    read_in_parallel(fileno(file), before.offset, before.size, path, sink,
                     threads, options.range_bytes);
    check_unchanged(file, before, remaining, path);
    return;
  }
  // A pipe has no position to ask for, so both readings are 0 there; for a regular file their
  // difference is the number of bytes this read consumed.
  const long start = before.regular ? std::ftell(file) : 0;
  read_sequentially(file, path, sink, options.block_bytes);
  const long stop = before.regular ? std::ftell(file) : 0;
  check_unchanged(file, before, static_cast<uint64_t>(stop - start), path);
}

void read_data_file(const std::string& path, ExampleSink& sink) {
  // Owning the file here closes it also when read_data throws.
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (file == nullptr) throw file_error(path);
  read_data(file.get(), path, sink);
}

DataSet read_data_set(const std::string& path) {
  DataSet set;
  DataSetSink sink(set);
  read_data_file(path, sink);
  return set;
}

ParseVerdict parse_data_text(const char* begin, const char* end,
                             ExampleSink& sink) {
  ParseVerdict verdict;
  const char* problem = nullptr;
  const char* start = skip_byte_order_mark(begin, end, problem);
  if (problem != nullptr) {
    verdict.bad_line = 1;
    verdict.problem = problem;
    return verdict;
  }
  DataParser parser(sink);
  const char* rest = parser.parse_lines(start, end);
  if (rest == nullptr || !parser.parse_last_line(rest, end)) {
    // The count covers lines taken before the bad one, comment lines included: after 4 of them the
    // bad line is 5.
    verdict.bad_line = parser.lines + 1;
    verdict.bad_offset = static_cast<uint64_t>(parser.bad_line_start - begin);
    verdict.problem = parser.problem;
  }
  return verdict;
}

bool ParseDataText(const char* begin, const char* end,
                   std::vector<simple_sparse_vector>& examples,
                   std::vector<int>& labels, uint32_t& dimension) {
  // Reset first, so that a value from an earlier call does not survive; examples and labels are
  // not cleared, and nothing here takes back what was added before a bad line.
  dimension = 0;
  DataSetSink sink(examples, labels, dimension);
  return parse_data_text(begin, end, sink).ok();
}
