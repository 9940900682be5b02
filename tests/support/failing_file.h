// A stream that delivers some text and then fails with an I/O error, as a
// disk or a network file system can fail in the middle of a file.
#ifndef BRISVEL_TESTS_SUPPORT_FAILING_FILE_H
#define BRISVEL_TESTS_SUPPORT_FAILING_FILE_H

#include <cstdio>
#include <string>

// Reads give the bytes of text, then fail with EIO.
std::FILE* file_failing_after(const std::string& text);

#endif
