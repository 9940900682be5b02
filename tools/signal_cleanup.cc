#include "tools/signal_cleanup.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace {

// A signal handler can reach only static storage, and may call only
// async-signal-safe functions (unlink, signal, raise): the paths are kept in
// fixed buffers, and a slot is marked in use only once its path is complete.
constexpr int kSlots = 8;
constexpr size_t kPathBytes = 4096;
char paths[kSlots][kPathBytes];
volatile sig_atomic_t in_use[kSlots];

void remove_and_die(int signal_number) {
  for (int i = 0; i < kSlots; ++i)
    if (in_use[i]) unlink(paths[i]);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

}  // namespace

void install_signal_cleanup() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = remove_and_die;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  // abort() too (std::terminate, a failed check): one process of a job
  // across processes that aborts must not leave the job's file begun.
  sigaction(SIGABRT, &action, nullptr);
}

RemoveOnSignal::RemoveOnSignal(const std::string& path) : slot(-1) {
  if (path.empty() || path.size() >= kPathBytes) return;
  for (int i = 0; i < kSlots; ++i) {
    if (in_use[i]) continue;
    std::memcpy(paths[i], path.c_str(), path.size() + 1);
    in_use[i] = 1;
    slot = i;
    return;
  }
}

RemoveOnSignal::~RemoveOnSignal() {
  if (slot >= 0) in_use[slot] = 0;
}
