// Whole-file reads for the small text inputs (models, parameter files).
#ifndef BRISVEL_TRAINING_TEXT_FILE_H
#define BRISVEL_TRAINING_TEXT_FILE_H

#include <string>

// The file's bytes; a file that cannot be opened or read (a directory, an
// error in the middle) ends the process with "error w/ " and the path.
std::string read_whole_file(const std::string& path);

#endif
