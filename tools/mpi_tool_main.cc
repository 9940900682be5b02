#include "tools/mpi_tool_main.h"

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "data/worker_threads.h"
#include "tools/signal_cleanup.h"
#include "tools/tool_main.h"

namespace {

// The message of the lowest rank that has one, printed by rank 0: the
// processes hold the data in rank order, so that is the first fault in the
// data's order.
void print_first_message(ProcessGroup& group, const std::string& message) {
  const int mine = message.empty() ? group.size() : group.rank();
  int first = group.size();
  MPI_Allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, group.comm);
  if (first == group.size()) return;
  constexpr int kTag = 2;
  std::string text = message;
  if (first != 0 && group.rank() == first)
    MPI_Send(text.data(), static_cast<int>(text.size()), MPI_CHAR, 0, kTag,
             group.comm);
  if (group.rank() != 0) return;
  if (first != 0) {
    MPI_Status status;
    MPI_Probe(first, kTag, group.comm, &status);
    int size = 0;
    MPI_Get_count(&status, MPI_CHAR, &size);
    std::vector<char> received(static_cast<size_t>(size));
    MPI_Recv(received.data(), size, MPI_CHAR, first, kTag, group.comm,
             MPI_STATUS_IGNORE);
    text.assign(received.begin(), received.end());
  }
  std::cerr << text << std::flush;
}

int run_process(int (*tool_main)(ProcessGroup&, int, char**), int argc,
                char** argv) {
  ProcessGroup group(MPI_COMM_WORLD);
  std::ostringstream message;
  int status = 1;
  bool met = false;  // whether a meeting already told this process's end
  try {
    status = checked_standard_output(tool_main(group, argc, argv), message);
  } catch (const FaultAnnounced& fault) {
    met = true;
    if (fault.own_fault) print_tool_error(fault.own_fault, message);
  } catch (...) {
    print_tool_error(std::current_exception(), message);
  }
  MeetingReport mine;
  mine.failed = status != 0;
  const bool failed = met || any_failed(group.meet(mine));
  if (!failed) return status;
  print_first_message(group, message.str());
  return 1;
}

}  // namespace

int run_mpi_tool_main(int (*tool_main)(ProcessGroup&, int, char**), int argc,
                      char** argv) {
  int threads = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &threads);
  // After MPI's start, which installs handlers of its own.
  install_signal_cleanup();
  let_heaps_grow_in_large_steps();
  const int status = run_process(tool_main, argc, argv);
  MPI_Finalize();
  return status;
}
