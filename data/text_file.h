// Whole-file reads for the small text inputs (models, parameter files). A
// file that cannot be opened or read throws file_error(path).
#ifndef BRISVEL_DATA_TEXT_FILE_H
#define BRISVEL_DATA_TEXT_FILE_H

#include <cstdio>
#include <string>

#include "data/brisvel_error.h"

// The text after a UTF-8 byte-order mark (editors on some systems write
// one). A UTF-16 mark cannot be read: problem then says why (else nullptr).
const char* skip_byte_order_mark(const char* begin, const char* end,
                                 const char*& problem);

// The file's bytes.
std::string read_whole_file(const std::string& path);

// The rest of an open file, which stays open; a read error is never taken
// for the end.
std::string read_whole_stream(std::FILE* file, const std::string& path);

#endif
