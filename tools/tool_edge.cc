#include "tools/tool_edge.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <new>

#include "data/WeightVector.h"
#include "data/brisvel_error.h"
#include "data/threads.h"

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

int run_tool_main(int (*tool_main)(int, char**), int argc, char** argv) {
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

namespace {

bool same_file(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat first, second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

void check_outputs_are_not_inputs(const std::string& program,
                                  const std::vector<RolePath>& outputs,
                                  const std::vector<RolePath>& inputs) {
  for (const RolePath& out : outputs)
    for (const RolePath& in : inputs)
      if (!out.path.empty() && !in.path.empty() && out.path != "-" &&
          in.path != "-" && same_file(out.path, in.path))
        throw BrisvelError(ErrorKind::kUsage, program + ": " + out.role + " " +
                                                  out.path + " is " + in.role +
                                                  ": refusing to overwrite it");
}

}  // namespace brisvel
