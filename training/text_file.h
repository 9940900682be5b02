// Whole-file reads for the small text inputs (models, parameter files).
#ifndef BRISVEL_TRAINING_TEXT_FILE_H
#define BRISVEL_TRAINING_TEXT_FILE_H

#include <cstdio>
#include <string>

// The file's bytes; a file that cannot be opened or read (a directory, an
// error in the middle) ends the process with "error w/ " and the path.
std::string read_whole_file(const std::string& path);

// The rest of an open file, which stays open; a read error ends the process
// with "error w/ " and the path, so it is never taken for the end.
std::string read_whole_stream(std::FILE* file, const std::string& path);

#endif
