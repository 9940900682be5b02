/*
 * Reads a file in binary blocks of 64 KiB into one string.
 */
#include "training/text_file.h"

#include <cstdio>

#include "training/brisvel_optimize.h"

std::string read_whole_file(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) exit_file_error(path);
  std::string text;
  char block[1 << 16];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0)
    text.append(block, got);
  // fread returns 0 for the end and for an error alike; ferror must run before fclose.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) exit_file_error(path);
  return text;
}
