/*
 * Reads a file or an open stream into a string, block by block, with a snapshot taken before the
 * first block and checked against the byte count after the last, and finds where text begins after
 * a byte-order mark.
 */
#include "data/text_file.h"

#include <cstring>

#include "data/file_snapshot.h"

std::string read_whole_stream(std::FILE* file, const std::string& path) {
  const FileSnapshot before = take_snapshot(file);
  std::string text;
  char block[1 << 16];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0)
    text.append(block, got);
  // fread returns 0 both at the end and on an error; only ferror tells them apart.
  if (std::ferror(file)) throw file_error(path);
  check_unchanged(file, before, text.size(), path);
  return text;
}

std::string read_whole_file(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw file_error(path);
  try {
    std::string text = read_whole_stream(file, path);
    std::fclose(file);
    return text;
  } catch (...) {
    std::fclose(file);
    throw;
  }
}

const char* skip_byte_order_mark(const char* begin, const char* end,
                                 const char*& problem) {
  const auto starts_with = [&](const char* mark, long size) {
    // The length test comes first, so memcmp stays inside a buffer shorter than the mark.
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
