// Temporary output files that SIGINT, SIGTERM, SIGHUP or SIGABRT (abort())
// must not leave behind: while a guard lives, a handler removes its file and
// then ends the process as the signal would have. (SIGKILL cannot be caught:
// then the temporary file stays, but the target is never half written.)
#ifndef BRISVEL_TOOLS_SIGNAL_CLEANUP_H
#define BRISVEL_TOOLS_SIGNAL_CLEANUP_H

#include <string>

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

#endif
