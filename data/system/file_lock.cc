#include "data/system/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <string>

#include "data/brisvel_error.h"

namespace brisvel {

namespace {

std::string host_name() {
  char host[HOST_NAME_MAX + 1] = "";
  if (gethostname(host, sizeof host - 1) != 0) return "an unknown host";
  return host;
}

// The holder's record, which it writes just after taking the lock: a
// moment's wait for one that is being written.
std::string read_holder(int fd) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    char text[512];
    const ssize_t size = pread(fd, text, sizeof text - 1, 0);
    if (size > 0) {
      std::string record(text, static_cast<size_t>(size));
      while (!record.empty() && record.back() == '\n') record.pop_back();
      if (!record.empty()) return record;
    }
    const timespec moment = {0, 10 * 1000 * 1000};
    nanosleep(&moment, nullptr);
  }
  return "another process";
}

}  // namespace

FileLock::FileLock(const std::string& lock_path) {
  const int opened =
      open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (opened < 0) throw system_file_error(lock_path, errno);
  int locked;
  do {
    locked = flock(opened, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int error = errno;
    if (error != EWOULDBLOCK) {
      close(opened);
      throw system_file_error(lock_path, error);
    }
    holder = read_holder(opened);
    close(opened);
    return;
  }
  fd = opened;
  const std::string record =
      "pid " + std::to_string(getpid()) + " on " + host_name() + "\n";
  // The record only names the holder: a lock whose record cannot be
  // written still holds.
  if (ftruncate(fd, 0) == 0) {
    const ssize_t ignored = pwrite(fd, record.data(), record.size(), 0);
    (void)ignored;
  }
}

FileLock::~FileLock() {
  if (fd < 0) return;
  // Emptied first, so that a record never outlives its holder's lock.
  const int ignored = ftruncate(fd, 0);
  (void)ignored;
  close(fd);
}

}  // namespace brisvel
