/*
 * Records a regular file's size, modification time and read position, and later throws if these or
 * the count of bytes read no longer fit the file.
 */
#include "data/file_snapshot.h"

#include <sys/stat.h>

#include "data/brisvel_error.h"

FileSnapshot take_snapshot(std::FILE* file) {
  FileSnapshot snapshot;
  struct stat info;
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode))
    return snapshot;
  snapshot.regular = true;
  snapshot.size = static_cast<uint64_t>(info.st_size);
  snapshot.mtime_seconds = info.st_mtim.tv_sec;
  snapshot.mtime_nanoseconds = info.st_mtim.tv_nsec;
  const long offset = std::ftell(file);
  snapshot.offset = offset > 0 ? static_cast<uint64_t>(offset) : 0;
  return snapshot;
}

void check_unchanged(std::FILE* file, const FileSnapshot& before,
                     uint64_t bytes_read, const std::string& path) {
  if (!before.regular) return;
  const FileSnapshot after = take_snapshot(file);
  // Reading must end at the old size: from offset 10 in a file of 100 bytes, 90 must have been
  // read.
  if (!after.regular || after.size != before.size ||
      after.mtime_seconds != before.mtime_seconds ||
      after.mtime_nanoseconds != before.mtime_nanoseconds ||
      before.offset + bytes_read != before.size)
    throw file_error(path, "the file changed while it was read");
}
