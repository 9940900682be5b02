// Reading text files whole (models, parameter files), the byte-order marks
// that editors write, and what a file looked like when a reader started on
// it, so that a file that another process truncates, grows or rewrites
// during the read is reported instead of being read in part. A file that
// cannot be opened or read throws file_error(path).
#ifndef BRISVEL_DATA_READERS_TEXT_FILE_H
#define BRISVEL_DATA_READERS_TEXT_FILE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "data/brisvel_error.h"

namespace brisvel {

// The text after a UTF-8 byte-order mark (editors on some systems write
// one). A UTF-16 mark cannot be read: problem then says why (else nullptr).
const char* skip_byte_order_mark(const char* begin, const char* end,
                                 const char*& problem);

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using OpenFile = std::unique_ptr<std::FILE, FileCloser>;

// The file at path opened for reading; throws file_error(path) when it
// cannot be opened.
OpenFile open_for_reading(const std::string& path);

// The file's bytes.
std::string read_whole_file(const std::string& path);

// The rest of an open file, which stays open; a read error is never taken
// for the end.
std::string read_whole_stream(std::FILE* file, const std::string& path);

struct FileSnapshot {
  bool regular = false;  // pipes and terminals change by nature
  uint64_t size = 0;
  int64_t mtime_seconds = 0;
  long mtime_nanoseconds = 0;
  uint64_t offset = 0;  // where the reader started
};

FileSnapshot take_snapshot(std::FILE* file);

// Throws file_error(path, ...) when a regular file is not as it was, or
// when the bytes read do not cover it.
void check_unchanged(std::FILE* file, const FileSnapshot& before,
                     uint64_t bytes_read, const std::string& path);

}  // namespace brisvel

#endif
