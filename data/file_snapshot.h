// What a file looked like when a reader started on it, so that a file that
// another process truncates, grows or rewrites during the read is reported
// instead of being read in part.
#ifndef BRISVEL_DATA_FILE_SNAPSHOT_H
#define BRISVEL_DATA_FILE_SNAPSHOT_H

#include <cstdint>
#include <cstdio>
#include <string>

struct FileSnapshot {
  bool regular = false;  // pipes and terminals change by nature
  uint64_t size = 0;
  int64_t mtime_seconds = 0;
  long mtime_nanoseconds = 0;
  uint64_t offset = 0;  // where the reader started
};

FileSnapshot take_snapshot(std::FILE* file);

// Throws file_error(path, ...) when a regular file is not as it was, or
// when the bytes read do not cover it.
void check_unchanged(std::FILE* file, const FileSnapshot& before,
                     uint64_t bytes_read, const std::string& path);

#endif
