#include "data/data_reader.h"

#include <cstring>
#include <memory>

#include "data/data_parser.h"
#include "data/file_snapshot.h"
#include "data/text_file.h"

namespace {

// Appends up to `wanted` bytes at `to`; false at the end of the file. A read
// error (a directory, a failing disk) is never taken for the end.
bool read_block(std::FILE* file, const std::string& path, char* to,
                size_t wanted, size_t& got) {
  got = std::fread(to, 1, wanted, file);
  if (got < wanted && std::ferror(file)) throw file_error(path);
  return got == wanted;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

BrisvelError format_error(const std::string& path, uint64_t line,
                          const std::string& problem) {
  BrisvelError error(ErrorKind::kFormat,
                     "Error reading SVM-light format. Abort.", path, line);
  error.detail = where_and_what(path, line, problem);
  return error;
}

void read_data(std::FILE* file, const std::string& path, ExampleSink& sink,
               size_t block_bytes) {
  const FileSnapshot before = take_snapshot(file);
  DataParser parser(sink);
  std::vector<char> buffer(block_bytes);
  size_t held = 0;
  uint64_t bytes_read = 0;
  bool more = true, first = true;
  while (more) {
    size_t got = 0;
    more =
        read_block(file, path, buffer.data() + held, buffer.size() - held, got);
    bytes_read += got;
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
    const char* rest = parser.parse_lines(start, end);
    if (rest == nullptr)
      throw format_error(path, parser.lines + 1, parser.problem);
    held = end - rest;
    std::memmove(buffer.data(), rest, held);
    if (held == buffer.size()) buffer.resize(buffer.size() * 2);
  }
  if (!parser.parse_last_line(buffer.data(), buffer.data() + held))
    throw format_error(path, parser.lines + 1, parser.problem);
  check_unchanged(file, before, bytes_read, path);
}

void read_data_file(const std::string& path, ExampleSink& sink) {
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
    verdict.bad_line = parser.lines + 1;
    verdict.bad_offset = static_cast<uint64_t>(parser.bad_line_start - begin);
    verdict.problem = parser.problem;
  }
  return verdict;
}

bool ParseDataText(const char* begin, const char* end,
                   std::vector<simple_sparse_vector>& examples,
                   std::vector<int>& labels, uint32_t& dimension) {
  dimension = 0;
  DataSetSink sink(examples, labels, dimension);
  return parse_data_text(begin, end, sink).ok();
}
