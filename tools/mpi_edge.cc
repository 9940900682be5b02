#include "tools/mpi_edge.h"

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "data/threads.h"
#include "tools/tool_edge.h"

namespace brisvel {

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

// Takes what is written and drops it, as a stream that never fails.
class DroppedOutput : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
};

// The standard streams of a process other than rank 0 lead nowhere while the
// tool runs, so that what every process would print (the option parser's
// complaint, say) is printed once.
class QuietUnlessFirst {
 public:
  explicit QuietUnlessFirst(const ProcessGroup& group) {
    if (group.rank() == 0) return;
    out = std::cout.rdbuf(&dropped);
    err = std::cerr.rdbuf(&dropped);
  }
  ~QuietUnlessFirst() {
    if (out != nullptr) std::cout.rdbuf(out);
    if (err != nullptr) std::cerr.rdbuf(err);
  }
  QuietUnlessFirst(const QuietUnlessFirst&) = delete;
  QuietUnlessFirst& operator=(const QuietUnlessFirst&) = delete;

 private:
  DroppedOutput dropped;
  std::streambuf* out = nullptr;
  std::streambuf* err = nullptr;
};

int run_process(int (*tool_main)(ProcessGroup&, int, char**), int argc,
                char** argv) {
  ProcessGroup group(MPI_COMM_WORLD);
  std::ostringstream message;
  int status = 1;
  bool met = false;  // whether a meeting already told this process's end
  try {
    const QuietUnlessFirst quiet(group);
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

}  // namespace brisvel
