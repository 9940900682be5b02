#include "data/system/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "data/brisvel_error.h"

namespace brisvel {

namespace {

// As many links as the kernel follows before it calls it a loop.
constexpr int kMostLinks = 40;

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

// Six letters or digits for a temporary name (never from rand(), whose
// sequence is the trainings').
std::string random_letters() {
  static const char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) !=
      static_cast<ssize_t>(sizeof bytes)) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long mix = static_cast<unsigned long>(now.tv_nsec) ^
                        (static_cast<unsigned long>(getpid()) << 20);
    for (unsigned char& b : bytes) {
      b = static_cast<unsigned char>(mix);
      mix = mix * 6364136223846793005UL + 1442695040888963407UL;
      b ^= static_cast<unsigned char>(mix >> 56);
    }
  }
  std::string letters;
  for (unsigned char b : bytes) letters.push_back(kLetters[b % 62]);
  return letters;
}

// A file without a name in dir, or -1 where the system cannot make one (or
// could not link it into place later: that goes through /proc).
int open_unnamed(const std::string& dir, mode_t mode) {
#ifdef O_TMPFILE
  if (access("/proc/self/fd", X_OK) != 0) return -1;
  return open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
#else
  (void)dir;
  (void)mode;
  return -1;
#endif
}

// Gives the open file without a name the name `name`; fails (EEXIST) when
// the name is taken.
bool link_unnamed(int fd, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(),
                AT_SYMLINK_FOLLOW) == 0;
}

void sync_directory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// A stream's buffer over a file descriptor. The first failed write keeps
// its errno and fails every later one.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd(fd), space(size_t(1) << 16) {
    setp(space.data(), space.data() + space.size());
  }

  int error = 0;

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n > epptr() - pptr() && !drain()) return 0;
    if (n <= epptr() - pptr()) {
      std::memcpy(pptr(), s, static_cast<size_t>(n));
      pbump(static_cast<int>(n));
      return n;
    }
    return write_all(s, static_cast<size_t>(n)) ? n : 0;
  }

  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    const bool written =
        write_all(pbase(), static_cast<size_t>(pptr() - pbase()));
    setp(space.data(), space.data() + space.size());
    return written;
  }

  bool write_all(const char* p, size_t n) {
    if (error != 0) return false;
    while (n > 0) {
      const ssize_t done = write(fd, p, n);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) {
        error = done < 0 ? errno : EIO;
        return false;
      }
      p += done;
      n -= static_cast<size_t>(done);
    }
    return true;
  }

  int fd;
  std::vector<char> space;
};

}  // namespace

std::string written_path(const std::string& path) {
  std::string current = path;
  for (int links = 0; links <= kMostLinks; ++links) {
    struct stat info;
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
      return current;
    char text[PATH_MAX];
    const ssize_t size = readlink(current.c_str(), text, sizeof text);
    if (size < 0) throw system_file_error(path, errno);
    if (size == static_cast<ssize_t>(sizeof text))
      throw system_file_error(path, ENAMETOOLONG);
    const std::string to(text, static_cast<size_t>(size));
    current = to[0] == '/' ? to : directory_of(current) + "/" + to;
  }
  throw system_file_error(path, ELOOP);
}

AtomicFile::AtomicFile(const std::string& path) : path(path), out(nullptr) {
  if (path.empty()) throw file_error(path);
  target = written_path(path);
  struct stat info;
  const bool exists = stat(target.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) throw system_file_error(path, EISDIR);
  if (exists && !S_ISREG(info.st_mode)) {
    // A device or a pipe (/dev/null, /dev/stdout) is written in place:
    // renaming over it would replace the device by a file.
    fd = open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) throw system_file_error(path, errno);
    in_place = true;
  } else {
    const std::string dir = directory_of(target);
    const std::string prefix = dir + "/." + name_of(target) + ".tmp-";
    const mode_t mode = mode_for(target);
    fd = open_unnamed(dir, mode);
    if (fd >= 0) {
      temporary = prefix + random_letters();
    } else {
      std::string pattern = prefix + "XXXXXX";
      fd = mkostemp(pattern.data(), O_CLOEXEC);
      if (fd < 0) throw system_file_error(path, errno);
      temporary = pattern;
      named = true;
    }
    if (fchmod(fd, mode) != 0) fail();
  }
  buffer = std::make_unique<DescriptorBuffer>(fd);
  out.rdbuf(buffer.get());
}

AtomicFile::~AtomicFile() {
  if (fd >= 0) close(fd);
  if (!committed && named) unlink(temporary.c_str());
}

// The destructor removes what was made.
void AtomicFile::fail() { throw system_file_error(path, errno); }

void AtomicFile::complete() {
  if (completed) return;
  out.flush();
  const int write_error = static_cast<DescriptorBuffer*>(buffer.get())->error;
  if (write_error != 0) throw system_file_error(path, write_error);
  if (!out) throw file_error(path);
  // A device needs no sync (some refuse it); its write errors are known.
  if (!in_place && fsync(fd) != 0) fail();
  completed = true;
}

void AtomicFile::park() {
  complete();
  if (fd < 0 || in_place) return;
  if (!named) {
    if (!link_unnamed(fd, temporary)) fail();
    named = true;
  }
  const int closing = fd;
  fd = -1;
  if (close(closing) != 0) fail();
}

void AtomicFile::commit() {
  complete();
  if (!in_place) {
    bool placed = false;
    if (!named) {
      // A target that does not exist yet takes the file's first name at
      // once; one that exists is replaced by a rename, in one step.
      placed = link_unnamed(fd, target);
      if (!placed && errno != EEXIST) fail();
      if (!placed && !link_unnamed(fd, temporary)) fail();
      named = !placed;
    }
    if (!placed && std::rename(temporary.c_str(), target.c_str()) != 0) fail();
    named = false;
  }
  committed = true;
  if (fd >= 0) {
    const int closing = fd;
    fd = -1;
    if (close(closing) != 0 && in_place) throw system_file_error(path, errno);
  }
  // The new name reaches the disk with its directory.
  if (!in_place) sync_directory(directory_of(target));
}

}  // namespace brisvel
