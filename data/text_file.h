// Whole-file reads for the small text inputs (models, parameter files), and
// the checked writing of the outputs (models, predictions). A file that
// cannot be opened, read or written throws file_error(path).
#ifndef BRISVEL_DATA_TEXT_FILE_H
#define BRISVEL_DATA_TEXT_FILE_H

#include <cstdio>
#include <fstream>
#include <string>

#include "data/brisvel_error.h"

// The file's bytes.
std::string read_whole_file(const std::string& path);

// The rest of an open file, which stays open; a read error is never taken
// for the end.
std::string read_whole_stream(std::FILE* file, const std::string& path);

// Creates or truncates path and lets write(std::ostream&) fill it. A full
// disk shows only when the buffered text is flushed or the file is closed,
// so both are checked.
template <class Write>
void write_text_file(const std::string& path, Write write) {
  std::ofstream out(path, std::ios::out | std::ios::trunc);
  if (!out.is_open()) throw file_error(path);
  write(out);
  out.close();
  if (out.fail()) throw file_error(path);
}

#endif
