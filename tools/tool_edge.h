// The edge of every tool: the one place where an error that reached the top
// is printed and becomes the exit status; the files a tool writes (tried at
// once, written whole or not at all, put in place only when the run has
// succeeded, and not left behind by a signal); and the refusal, before
// anything is read, to write over one of the tool's own inputs ("train t.txt
// t.txt" would replace the training data by a model) or to write two outputs
// to one file.
#ifndef BRISVEL_TOOLS_TOOL_EDGE_H
#define BRISVEL_TOOLS_TOOL_EDGE_H

#include <exception>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "data/system/atomic_file.h"

namespace brisvel {

// Runs tool_main; a BrisvelError prints its message lines and an allocation
// failure (which would otherwise abort the process) prints one line, both on
// standard error with status 1. Standard output is flushed and checked
// before a tool reports success. See install_signal_cleanup for signals.
int run_tool_main(int (*tool_main)(int, char**), int argc, char** argv);

// The parts of run_tool_main that an edge of its own (one process of many)
// shares: an error's lines written to err (anything but a BrisvelError or an
// allocation failure is thrown on), and the check of standard output, which
// gives status 1 with its message on err when the output was lost.
void print_tool_error(const std::exception_ptr& error, std::ostream& err);
int checked_standard_output(int status, std::ostream& err);

// A standard descriptor (0, 1, 2) that the tool was started without is
// taken by /dev/null opened the other way round, so that reading or writing
// it still fails as on a closed descriptor, and no file the tool opens can
// become its standard output. run_tool_main calls it.
void hold_standard_descriptors();

// Flushes standard output; throws "error w/ standard output" when what was
// written to it was lost.
void check_standard_output();

// Signals. SIGXFSZ (a file beyond `ulimit -f`) is ignored, so that the
// write that crosses the limit fails and is told as any write error. SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGABRT (abort()), SIGPIPE, SIGALRM, SIGUSR1 and
// SIGUSR2 remove the named temporary files and the folders that a guard
// holds, then end the process as the signal would have. (SIGKILL cannot be
// caught: a temporary file without a name goes with the process, a named
// one stays, but the target is never half written.)

// Installs the handlers once per process; run_tool_main calls it. A process
// of a job across processes (in_job), whose launcher ends them all with
// SIGTERM and itself with status 1 without a word, lingers a moment in the
// handler, so that the others meet their signal before they meet its end;
// with a program name, it also writes "<program>: stopped by <signal>" on
// standard error.
void install_signal_cleanup(bool in_job = false, const char* program = nullptr);

// Removes the files and folders that the guards hold now, as a signal
// would (async-signal-safe), for a process that ends without unwinding.
void remove_guarded_files();

// The signal's name ("SIGKILL"), or "a signal" for one without a name here.
const char* signal_name(int signal_number);

// From here on the process ends on its own: a signal then (the launcher's
// SIGTERM to a job that is ending anyway) writes no line.
void end_signal_notes();

class RemoveOnSignal {
 public:
  // A file to remove, or an empty folder (folder) to remove after the files.
  explicit RemoveOnSignal(const std::string& path, bool folder = false);
  ~RemoveOnSignal();
  RemoveOnSignal(const RemoveOnSignal&) = delete;
  RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;

 private:
  std::string path;  // the handler reads it: it lives as long as the guard
  int slot = -1;     // -1 when every slot was taken
};

// A file a tool writes (a model, predictions): created at once, written
// whole or not at all (AtomicFile), and not left behind by a signal.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path)
      : file(path), guard(file.temporary) {}

  std::ostream& stream() { return file.stream(); }
  void commit() { file.commit(); }

  AtomicFile file;
  RemoveOnSignal guard;
};

// Tries to write path: makes its temporary file and removes it, so that a
// path that cannot be written is told before any work; throws as
// AtomicFile does.
void try_output(const std::string& path);

// The outputs of a run, put in place together when it has succeeded: each
// file's text is complete and synced first, then standard output is
// checked, and only then do the files replace their targets. So a run that
// ends with status 1 for any of these reasons leaves every old output as it
// was. (What can still fail between two renames, in the same folder, is
// told, with the outputs before it in place.)
class FinishedOutputs {
 public:
  // A file whose text is complete: synced now, put in place at commit.
  void add_file(std::unique_ptr<OutputFile> file);
  // A text held until commit, which writes it to path.
  void add_text(const std::string& path, std::string text);
  // A folder that paths of add_text lie in: made at commit if it is
  // missing, and removed again if the commit fails before it holds a file.
  void add_folder(const std::string& path);

  // Writes the texts, checks standard output, and puts every file in
  // place; throws the first failure.
  void commit();

 private:
  std::vector<std::unique_ptr<OutputFile>> files;
  std::vector<std::pair<std::string, std::string>> texts;
  std::vector<std::string> folders;
};

struct RolePath {
  std::string role;  // "the model file", "the training file", ...
  std::string path;  // "-" for an input: standard input
};

// An output of a tool: a file, or a trace folder (folder), whose files
// runs.tsv and N.tsv (N = 1, 2, ...) are its outputs.
struct OutputPath {
  std::string role;
  std::string path;
  bool folder = false;
};

// Throws a BrisvelError with status 1's usage kind when an output is an
// input, "<program>: <output role> <path> is <input role>: refusing to
// overwrite it" (the same path, the same file on disk, the file behind
// standard input for "-", a link to one), or when two outputs are one file,
// "<program>: <role> <path> is also <role>: refusing to write two outputs
// to one file" (a folder's files included). Empty paths are no files.
void check_paths(const std::string& program,
                 const std::vector<OutputPath>& outputs,
                 const std::vector<RolePath>& inputs);

}  // namespace brisvel

#endif
