// A file that is written whole or not at all. The text goes to a temporary
// file beside the target, which is flushed, synced and renamed over the
// target only when complete: a full disk, a crash or a second writer never
// leaves a truncated or mixed file under the target's name, and on any
// failure the old target stays as it was. A target that exists and is not a
// regular file (a device, a pipe) is written in place, its errors checked.
#ifndef BRISVEL_DATA_ATOMIC_FILE_H
#define BRISVEL_DATA_ATOMIC_FILE_H

#include <fstream>
#include <string>

namespace brisvel {

class AtomicFile {
 public:
  // Creates the temporary file at once, so that a target that cannot be
  // written is reported before any work; throws file_error(path).
  explicit AtomicFile(const std::string& path);
  // Removes the temporary file unless commit succeeded.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  std::ostream& stream() { return out; }
  // Flushes, syncs and closes the temporary file and renames it over the
  // target; throws file_error(path) on any failure.
  void commit();

  std::string path;       // the target, as given
  std::string temporary;  // the file being written; empty when in place

 private:
  std::ofstream out;
  bool committed = false;
};

// Writes path whole through write(std::ostream&).
template <class Write>
void write_file_atomically(const std::string& path, Write write) {
  AtomicFile file(path);
  write(file.stream());
  file.commit();
}

}  // namespace brisvel

#endif
