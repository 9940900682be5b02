#include "tools/tool_edge.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <new>

#include "data/WeightVector.h"
#include "data/brisvel_error.h"
#include "data/system/threads.h"

namespace brisvel {

// A result that could not be written is no result: a full disk or a closed
// standard output is reported, not taken for success.
int checked_standard_output(int status, std::ostream& err) {
  std::cout.flush();
  if (std::cout.fail()) {
    err << "error w/ standard output" << std::endl;
    return 1;
  }
  return status;
}

void check_standard_output() {
  std::cout.flush();
  if (std::cout.fail())
    throw BrisvelError(ErrorKind::kFile, "error w/ standard output");
}

void print_tool_error(const std::exception_ptr& error, std::ostream& err) {
  try {
    std::rethrow_exception(error);
  } catch (const BrisvelError& e) {
    print_error(err, e);
  } catch (const WeightVectorAllocError& e) {
    err << "Out of memory: " << e.what() << std::endl;
  } catch (const std::bad_alloc&) {
    err << "Out of memory" << std::endl;
  }
}

void hold_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is fd itself.
    const int held = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != fd) close(held);
  }
}

int run_tool_main(int (*tool_main)(int, char**), int argc, char** argv) {
  hold_standard_descriptors();
  install_signal_cleanup();
  let_heaps_grow_in_large_steps();
  try {
    return checked_standard_output(tool_main(argc, argv), std::cerr);
  } catch (...) {
    print_tool_error(std::current_exception(), std::cerr);
  }
  return 1;
}

namespace {

// A signal handler may call only async-signal-safe functions (unlink, rmdir,
// signal, raise) and read only what cannot change under it: each slot holds
// a guard's path, published whole by one atomic store, and the guard keeps
// the text alive until it has cleared its slot.
constexpr int kSlots = 1024;
std::atomic<const char*> files_to_remove[kSlots];
std::atomic<const char*> folders_to_remove[kSlots];
static_assert(std::atomic<const char*>::is_always_lock_free,
              "a signal handler reads the slots");

// The line the handler writes before it ends the process, if any: set once,
// before the handlers are installed.
char stopped_line[512];
std::atomic<size_t> stopped_line_size{0};
std::atomic<bool> lingers{false};

void remove_and_die(int signal_number) {
  remove_guarded_files();
  if (const size_t size = stopped_line_size.load()) {
    const char* name = signal_name(signal_number);
    ssize_t ignored = write(STDERR_FILENO, stopped_line, size);
    ignored = write(STDERR_FILENO, name, std::strlen(name));
    ignored = write(STDERR_FILENO, "\n", 1);
    (void)ignored;
  }
  // A process whose peers ended first would find them gone and end on its
  // own, before its signal comes; and the launcher forwards the line from a
  // pipe that it stops reading once it has seen the process end.
  if (lingers.load()) {
    const timespec moment = {0, 200 * 1000 * 1000};
    nanosleep(&moment, nullptr);
  }
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

}  // namespace

void remove_guarded_files() {
  for (const std::atomic<const char*>& slot : files_to_remove)
    if (const char* path = slot.load()) unlink(path);
  for (const std::atomic<const char*>& slot : folders_to_remove)
    if (const char* path = slot.load()) rmdir(path);
}

const char* signal_name(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGABRT:
      return "SIGABRT";
    case SIGPIPE:
      return "SIGPIPE";
    case SIGALRM:
      return "SIGALRM";
    case SIGUSR1:
      return "SIGUSR1";
    case SIGUSR2:
      return "SIGUSR2";
    case SIGKILL:
      return "SIGKILL";
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGTRAP:
      return "SIGTRAP";
    case SIGSYS:
      return "SIGSYS";
    case SIGXCPU:
      return "SIGXCPU";
    case SIGXFSZ:
      return "SIGXFSZ";
  }
  return "a signal";
}

void install_signal_cleanup(bool in_job, const char* program) {
  lingers.store(in_job);
  if (program != nullptr) {
    const std::string line = std::string(program) + ": stopped by ";
    const size_t size = std::min(line.size(), sizeof stopped_line);
    std::memcpy(stopped_line, line.data(), size);
    stopped_line_size.store(size);
  }
  // A file that reaches the size limit gets EFBIG from write, as a full
  // disk gets ENOSPC, instead of ending the process without a word.
  signal(SIGXFSZ, SIG_IGN);
  // abort() too (std::terminate, a failed check): one process of a job
  // across processes that aborts must not leave the job's file begun.
  const int ending[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGABRT,
                        SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = remove_and_die;
  sigemptyset(&action.sa_mask);
  for (int signal_number : ending) sigaddset(&action.sa_mask, signal_number);
  for (int signal_number : ending) {
    // A signal that the tool's caller ignores stays ignored (nohup, the
    // background jobs of a script).
    struct sigaction old;
    if (sigaction(signal_number, nullptr, &old) == 0 &&
        old.sa_handler == SIG_IGN)
      continue;
    sigaction(signal_number, &action, nullptr);
  }
}

void end_signal_notes() {
  stopped_line_size.store(0);
  lingers.store(false);
}

RemoveOnSignal::RemoveOnSignal(const std::string& path, bool folder)
    : path(path) {
  if (path.empty()) return;
  std::atomic<const char*>* slots =
      folder ? folders_to_remove : files_to_remove;
  for (int i = 0; i < kSlots; ++i) {
    const char* none = nullptr;
    if (slots[i].compare_exchange_strong(none, this->path.c_str())) {
      slot = folder ? kSlots + i : i;
      return;
    }
  }
}

RemoveOnSignal::~RemoveOnSignal() {
  if (slot < 0) return;
  if (slot >= kSlots)
    folders_to_remove[slot - kSlots].store(nullptr);
  else
    files_to_remove[slot].store(nullptr);
}

void try_output(const std::string& path) { OutputFile tried(path); }

namespace {

// How many finished files stay open: those beyond are given their
// temporary names and closed, so that a batch of many traces stays within
// the process's descriptors (and keeps some for everything else).
size_t open_outputs_at_most() {
  constexpr size_t kKept = 128;
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
      limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur < 2 * kKept)
    return kKept / 2;
  return static_cast<size_t>(limit.rlim_cur) - kKept;
}

}  // namespace

void FinishedOutputs::add_file(std::unique_ptr<OutputFile> file) {
  file->file.complete();
  if (files.size() >= open_outputs_at_most()) file->file.park();
  files.push_back(std::move(file));
}

void FinishedOutputs::add_text(const std::string& path, std::string text) {
  texts.emplace_back(path, std::move(text));
}

void FinishedOutputs::add_folder(const std::string& path) {
  folders.push_back(path);
}

void FinishedOutputs::commit() {
  // Folders made here go again, with the temporary files in them, if the
  // commit fails before any file is put in place.
  std::vector<std::string> made;
  std::vector<std::unique_ptr<RemoveOnSignal>> guards;
  try {
    for (const std::string& folder : folders) {
      struct stat info;
      if (stat(folder.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode))
          throw file_error(folder, "a trace folder must be a directory");
        continue;
      }
      if (mkdir(folder.c_str(), 0777) != 0)
        throw system_file_error(folder, errno);
      made.push_back(folder);
      guards.push_back(std::make_unique<RemoveOnSignal>(folder, true));
    }
    for (auto& [path, text] : texts) {
      auto file = std::make_unique<OutputFile>(path);
      file->stream() << text;
      std::string().swap(text);
      add_file(std::move(file));
    }
    texts.clear();
    check_standard_output();
  } catch (...) {
    files.clear();
    for (const std::string& folder : made) rmdir(folder.c_str());
    throw;
  }
  for (const std::unique_ptr<OutputFile>& file : files) file->commit();
  files.clear();
}

namespace {

struct FileId {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId& other) const {
    return exists && other.exists && device == other.device &&
           inode == other.inode;
  }
};

FileId id_of(const struct stat& info) {
  return {true, info.st_dev, info.st_ino};
}

// The file an input path reads; for "-", the file behind standard input
// when it is one (a pipe or a terminal holds no file of a path).
FileId input_id(const std::string& path) {
  struct stat info;
  if (path == "-")
    return fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode)
               ? id_of(info)
               : FileId();
  return stat(path.c_str(), &info) == 0 ? id_of(info) : FileId();
}

std::string folder_part(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_part(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The real path of a folder, or its absolute path made plain when it does
// not exist.
std::string real_folder(const std::string& folder) {
  char real[PATH_MAX];
  if (realpath(folder.c_str(), real) != nullptr) return real;
  std::error_code ignored;
  return std::filesystem::absolute(folder, ignored).lexically_normal().string();
}

// The written path of an output, or the path itself for a loop of links
// (writing it fails and says so).
std::string written_or_given(const std::string& path) {
  try {
    return written_path(path);
  } catch (const BrisvelError&) {
    return path;
  }
}

// The one name of the directory entry that writing path replaces: its
// links followed, in its folder's real path. Two outputs with one such name
// would write one file.

std::string entry_of(const std::string& path) {
  const std::string written = written_or_given(path);
  std::string folder = real_folder(folder_part(written));
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + name_part(written);
}

// The names of a trace folder's files: runs.tsv and N.tsv for N from 1.
bool is_folder_file_name(const std::string& name) {
  if (name == "runs.tsv") return true;
  const size_t digits = name.size() - 4;
  if (name.size() < 5 || name.compare(digits, 4, ".tsv") != 0 || name[0] == '0')
    return false;
  for (size_t i = 0; i < digits; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

// The trace folder's files that exist, each with its file, in the order of
// their names.
std::vector<std::pair<std::string, FileId>> folder_files(
    const std::string& folder) {
  std::vector<std::pair<std::string, FileId>> files;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return files;
  while (const dirent* entry = readdir(dir)) {
    if (!is_folder_file_name(entry->d_name)) continue;
    const std::string path = folder + "/" + entry->d_name;
    struct stat info;
    if (stat(path.c_str(), &info) == 0) files.emplace_back(path, id_of(info));
  }
  closedir(dir);
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return files;
}

BrisvelError usage_error(const std::string& text) {
  return BrisvelError(ErrorKind::kUsage, text);
}

std::string input_role(const RolePath& in) {
  return in.path == "-" ? in.role + " (standard input)" : in.role;
}

void check_against_inputs(const std::string& program, const OutputPath& out,
                          const std::vector<RolePath>& inputs) {
  const auto refuse = [&](const std::string& role, const std::string& path,
                          const RolePath& in) {
    return usage_error(program + ": " + role + " " + path + " is " +
                       input_role(in) + ": refusing to overwrite it");
  };
  if (out.folder) {
    const std::vector<std::pair<std::string, FileId>> files =
        folder_files(out.path);
    for (const RolePath& in : inputs)
      for (const auto& [path, id] : files)
        if (!in.path.empty() && id == input_id(in.path))
          throw refuse("the trace folder's file", path, in);
    return;
  }
  struct stat info;
  const FileId id = stat(out.path.c_str(), &info) == 0 ? id_of(info) : FileId();
  for (const RolePath& in : inputs)
    if (!in.path.empty() && (out.path == in.path || id == input_id(in.path)))
      throw refuse(out.role, out.path, in);
}

void check_two_outputs(const std::string& program, const OutputPath& a,
                       const OutputPath& b) {
  if (a.folder && b.folder) return;
  const OutputPath& file = a.folder ? b : a;
  const OutputPath& other = a.folder ? a : b;
  const std::string entry = entry_of(file.path);
  std::string what;
  if (!other.folder) {
    if (entry == entry_of(other.path)) what = other.role;
  } else if (entry == entry_of(other.path)) {
    what = other.role;
  } else if (folder_part(entry) == real_folder(written_or_given(other.path)) &&
             is_folder_file_name(name_part(entry))) {
    what = "a file of " + other.role + " " + other.path;
  }
  if (!what.empty())
    throw usage_error(program + ": " + file.role + " " + file.path +
                      " is also " + what +
                      ": refusing to write two outputs to one file");
}

}  // namespace

void check_paths(const std::string& program,
                 const std::vector<OutputPath>& outputs,
                 const std::vector<RolePath>& inputs) {
  std::vector<const OutputPath*> given;
  for (const OutputPath& out : outputs)
    if (!out.path.empty()) given.push_back(&out);
  for (const OutputPath* out : given)
    check_against_inputs(program, *out, inputs);
  for (size_t i = 0; i < given.size(); ++i)
    for (size_t j = i + 1; j < given.size(); ++j)
      check_two_outputs(program, *given[i], *given[j]);
}

}  // namespace brisvel
