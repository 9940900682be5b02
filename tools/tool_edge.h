// The edge of every tool: the one place where an error that reached the top
// is printed and becomes the exit status; the files a tool writes (created at
// once, written whole or not at all, and not left behind by a signal); and
// the refusal, before anything is read, to write over one of the tool's own
// inputs ("train t.txt t.txt" would replace the training data by a model).
#ifndef BRISVEL_TOOLS_TOOL_EDGE_H
#define BRISVEL_TOOLS_TOOL_EDGE_H

#include <exception>
#include <iosfwd>
#include <string>
#include <vector>

#include "data/atomic_file.h"

namespace brisvel {

// Runs tool_main; a BrisvelError prints its message lines and an allocation
// failure (which would otherwise abort the process) prints one line, both on
// standard error with status 1. Standard output is flushed and checked
// before a tool reports success. SIGINT, SIGTERM, SIGHUP and SIGABRT remove
// the temporary files of unfinished outputs.
int run_tool_main(int (*tool_main)(int, char**), int argc, char** argv);

// The parts of run_tool_main that an edge of its own (one process of many)
// shares: an error's lines written to err (anything but a BrisvelError or an
// allocation failure is thrown on), and the check of standard output, which
// gives status 1 with its message on err when the output was lost.
void print_tool_error(const std::exception_ptr& error, std::ostream& err);
int checked_standard_output(int status, std::ostream& err);

// Temporary output files that SIGINT, SIGTERM, SIGHUP or SIGABRT (abort())
// must not leave behind: while a guard lives, a handler removes its file and
// then ends the process as the signal would have. (SIGKILL cannot be caught:
// then the temporary file stays, but the target is never half written.)

// Installs the handlers once per process; run_tool_main calls it.
void install_signal_cleanup();

class RemoveOnSignal {
 public:
  explicit RemoveOnSignal(const std::string& path);
  ~RemoveOnSignal();
  RemoveOnSignal(const RemoveOnSignal&) = delete;
  RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;

  int slot;  // -1 when all slots were taken
};

// A file a tool writes (a model, predictions): created at once, before any
// work, so that a path that cannot be written is reported first; written
// whole or not at all (AtomicFile); and not left behind by a signal.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path)
      : file(path), guard(file.temporary) {}

  std::ostream& stream() { return file.stream(); }
  void commit() { file.commit(); }

  AtomicFile file;
  RemoveOnSignal guard;
};

struct RolePath {
  std::string role;  // "the model file", "the training file", ...
  std::string path;
};

// Throws a BrisvelError "<program>: <output role> <path> is <input role>"
// when an output is an input: the same path, or the same file on disk.
void check_outputs_are_not_inputs(const std::string& program,
                                  const std::vector<RolePath>& outputs,
                                  const std::vector<RolePath>& inputs);

}  // namespace brisvel

#endif
