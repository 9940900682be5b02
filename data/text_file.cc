#include "data/text_file.h"

std::string read_whole_stream(std::FILE* file, const std::string& path) {
  std::string text;
  char block[1 << 16];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0)
    text.append(block, got);
  if (std::ferror(file)) throw file_error(path);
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
