/*
 * Reads files whole and notices when one changes during the read. read_whole_file opens the path
 * and passes the stream to read_whole_stream, which takes a snapshot, reads to the end, then has
 * check_unchanged take a second snapshot and compare the two. Failures leave as exceptions that
 * carry the path. skip_byte_order_mark stands apart and works on text already in memory.
 */
#include "data/readers/text_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace brisvel {

std::string read_whole_stream(std::FILE* file, const std::string& path) {
  const FileSnapshot before = take_snapshot(file);
  std::string text;
  char block[1 << 16];
  size_t got;
  errno = 0;
  // fread returns 0 both at the end and on an error, so ferror has to tell them apart after the
  // loop.
  while ((got = std::fread(block, 1, sizeof block, file)) > 0)
    text.append(block, got);
  if (std::ferror(file)) throw system_file_error(path, errno);
  check_unchanged(file, before, text.size(), path);
  return text;
}

OpenFile open_for_reading(const std::string& path) {
  OpenFile file(std::fopen(path.c_str(), "rb"));
  if (file == nullptr) throw system_file_error(path, errno);
  return file;
}

std::string read_whole_file(const std::string& path) {
  // The temporary OpenFile lives until the full expression ends, so the file is closed after the
  // read.
  return read_whole_stream(open_for_reading(path).get(), path);
}

const char* skip_byte_order_mark(const char* begin, const char* end,
                                 const char*& problem) {
  const auto starts_with = [&](const char* mark, long size) {
    return end - begin >= size && std::memcmp(begin, mark, size) == 0;
  };
  problem = nullptr;
  if (starts_with("\xEF\xBB\xBF", 3)) return begin + 3;
  if (starts_with("\xFF\xFE", 2) || starts_with("\xFE\xFF", 2))
    problem =
        "the file starts with a UTF-16 byte-order mark: write it as plain "
        "text (ASCII or UTF-8)";
  return begin;
}

FileSnapshot take_snapshot(std::FILE* file) {
  FileSnapshot snapshot;
  struct stat info;
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode))
    return snapshot;
  snapshot.regular = true;
  snapshot.size = static_cast<uint64_t>(info.st_size);
  snapshot.mtime_seconds = info.st_mtim.tv_sec;
  snapshot.mtime_nanoseconds = info.st_mtim.tv_nsec;
  const long offset = std::ftell(file);
  // ftell gives -1 where it fails, which counts as offset 0.
  snapshot.offset = offset > 0 ? static_cast<uint64_t>(offset) : 0;
  return snapshot;
}

void check_unchanged(std::FILE* file, const FileSnapshot& before,
                     uint64_t bytes_read, const std::string& path) {
  if (!before.regular) return;
  const FileSnapshot after = take_snapshot(file);
  // A reader that started at offset 10 of a 100-byte file must have read 90 bytes.
  if (!after.regular || after.size != before.size ||
      after.mtime_seconds != before.mtime_seconds ||
      after.mtime_nanoseconds != before.mtime_nanoseconds ||
      before.offset + bytes_read != before.size)
    throw file_error(path, "the file changed while it was read");
}

}  // namespace brisvel
