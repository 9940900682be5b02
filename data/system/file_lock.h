// A lock that one process holds on a path for as long as it runs: two jobs
// that would write one file (a checkpoint) must not both run, and the one
// that comes second is told who holds it. The lock is the system's (flock)
// on a small file beside the target, which records the holder's pid and
// host; the system drops it when the holder ends in any way, so that a lock
// file left by a job that died stops nobody. (Over NFS, Linux maps flock to
// the server's locks, which hold across hosts.)
#ifndef BRISVEL_DATA_SYSTEM_FILE_LOCK_H
#define BRISVEL_DATA_SYSTEM_FILE_LOCK_H

#include <string>

namespace brisvel {

class FileLock {
 public:
  // Takes the lock of lock_path, making the file if it is missing; throws
  // system_file_error(lock_path) when the file cannot be opened.
  explicit FileLock(const std::string& lock_path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Whether this process holds the lock; when it does not, another one
  // does, and holder says which ("pid 1234 on host"), as it recorded it.
  bool held() const { return fd >= 0; }
  std::string holder;

 private:
  int fd = -1;
};

}  // namespace brisvel

#endif
