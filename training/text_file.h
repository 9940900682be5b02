// Whole-file reads for the small text inputs (models, parameter files), and
// the checked writing of the outputs (models, predictions).
#ifndef BRISVEL_TRAINING_TEXT_FILE_H
#define BRISVEL_TRAINING_TEXT_FILE_H

#include <cstdio>
#include <fstream>
#include <string>

#include "training/brisvel_optimize.h"

// The file's bytes; a file that cannot be opened or read (a directory, an
// error in the middle) ends the process with "error w/ " and the path.
std::string read_whole_file(const std::string& path);

// The rest of an open file, which stays open; a read error ends the process
// with "error w/ " and the path, so it is never taken for the end.
std::string read_whole_stream(std::FILE* file, const std::string& path);

// Creates or truncates path and lets write(std::ostream&) fill it. A file
// that cannot be opened, written or closed ends the process with "error w/ "
// and the path; a full disk shows only when the buffered text is flushed or
// the file is closed, so both are checked.
template <class Write>
void write_text_file(const std::string& path, Write write) {
  std::ofstream out(path, std::ios::out | std::ios::trunc);
  if (!out.is_open()) exit_file_error(path);
  write(out);
  out.close();
  if (out.fail()) exit_file_error(path);
}

#endif
