#include "data/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "data/brisvel_error.h"

namespace brisvel {

namespace {

// A link is followed, so that the file it names is the one replaced.
std::string resolved_target(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr) return resolved;
  }
  return path;
}

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The mode the target has, or that a new file would get.
mode_t mode_for(const std::string& target) {
  struct stat info;
  if (stat(target.c_str(), &info) == 0) return info.st_mode & 07777;
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

bool sync_path(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  return close(fd) == 0 && synced;
}

}  // namespace

AtomicFile::AtomicFile(const std::string& path) : path(path) {
  if (path.empty()) throw file_error(path);
  const std::string target = resolved_target(path);
  struct stat info;
  const bool exists = stat(target.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) throw file_error(path);
  if (exists && !S_ISREG(info.st_mode)) {
    // A device or a pipe (/dev/null, /dev/stdout) is written in place:
    // renaming over it would replace the device by a file.
    out.open(target, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out.is_open()) throw file_error(path);
    return;
  }
  std::string pattern =
      directory_of(target) + "/." + name_of(target) + ".tmp-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) throw file_error(path);
  temporary = name.data();
  const bool moded = fchmod(fd, mode_for(target)) == 0;
  close(fd);
  out.open(temporary, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!moded || !out.is_open()) {
    std::remove(temporary.c_str());
    throw file_error(path);
  }
}

AtomicFile::~AtomicFile() {
  if (!committed && !temporary.empty()) std::remove(temporary.c_str());
}

void AtomicFile::commit() {
  out.close();
  if (temporary.empty()) {
    if (out.fail()) throw file_error(path);
    committed = true;
    return;
  }
  const std::string target = resolved_target(path);
  if (out.fail() || !sync_path(temporary, O_RDONLY) ||
      std::rename(temporary.c_str(), target.c_str()) != 0)
    throw file_error(path);
  committed = true;
  // The rename itself reaches the disk with its directory.
  sync_path(directory_of(target), O_RDONLY | O_DIRECTORY);
}

}  // namespace brisvel
