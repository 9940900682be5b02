// A file that is written whole or not at all. The text goes to a temporary
// file in the target's folder, written through the descriptor that made it,
// then flushed, synced and put in place under the target's name only when
// complete: a full disk, a crash or a second writer never leaves a truncated
// or mixed file under the target's name, and on any failure the old target
// stays as it was.
//
// Where the system allows it (Linux's O_TMPFILE), the temporary file has no
// name until it is linked into place, so that no end of the process, not
// even SIGKILL, leaves it behind; elsewhere it is a named file
// ".<name>.tmp-XXXXXX" beside the target, which a failure removes (and the
// tools' signal handlers too). A target that is a symbolic link stays one:
// the file it names is written, also one that does not exist yet. A target
// that exists and is not a regular file (a device, a pipe) is written in
// place, its errors checked.
#ifndef BRISVEL_DATA_SYSTEM_ATOMIC_FILE_H
#define BRISVEL_DATA_SYSTEM_ATOMIC_FILE_H

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

namespace brisvel {

// The file that writing path replaces: path with its symbolic links
// followed, the last one's target also when it does not exist. Throws
// file_error(path) for a loop of links.
std::string written_path(const std::string& path);

class AtomicFile {
 public:
  // Makes the temporary file at once, so that a target that cannot be
  // written is reported before any work; throws file_error(path).
  explicit AtomicFile(const std::string& path);
  // Removes the temporary file unless commit succeeded.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  std::ostream& stream() { return out; }
  // Flushes and syncs the text, so that only putting it in place is left;
  // throws file_error(path) on any failure.
  void complete();
  // Completes the file and closes its descriptor (a process may hold only
  // so many), giving a temporary file without a name its name first.
  void park();
  // Completes the file and puts it in place of the target; throws
  // file_error(path) on any failure, with the old target as it was.
  void commit();

  std::string path;    // the target, as given
  std::string target;  // the file replaced: written_path(path)
  // The temporary file's name: the name it has, or the one it takes while
  // it is put in place; empty when the target is written in place.
  std::string temporary;

 private:
  void fail();
  std::unique_ptr<std::streambuf> buffer;
  std::ostream out;
  int fd = -1;
  bool named = false;  // whether the temporary file has its name now
  bool in_place = false, completed = false, committed = false;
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
