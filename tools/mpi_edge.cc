#include "tools/mpi_edge.h"

#include <sys/stat.h>

#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "data/brisvel_error.h"
#include "data/system/threads.h"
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

// A file error of one process among several says why and where: the
// system's reason for a file that exists but cannot be used (a shard that
// is a folder, a model without read permission), and the process's rank
// and host, since the file may be missing or unreadable on one host only.
void print_process_error(const std::exception_ptr& error,
                         const ProcessGroup& group, std::ostream& err) {
  try {
    std::rethrow_exception(error);
  } catch (const BrisvelError& e) {
    struct stat info;
    const bool exists = !e.path.empty() && lstat(e.path.c_str(), &info) == 0;
    if (e.kind != ErrorKind::kFile || !e.detail.empty() || e.path.empty() ||
        (!exists && group.size() == 1)) {
      print_error(err, e);
      return;
    }
    std::string reason = e.path + ":";
    if (e.system_error != 0)
      reason += std::string(" ") + std::strerror(e.system_error);
    if (group.size() > 1) {
      char host[MPI_MAX_PROCESSOR_NAME] = "";
      int length = 0;
      MPI_Get_processor_name(host, &length);
      reason += " (rank " + std::to_string(group.rank()) + " on " +
                std::string(host, static_cast<size_t>(length)) + ")";
    }
    err << e.what() << "\n" << reason << std::endl;
  } catch (...) {
    print_tool_error(std::current_exception(), err);
  }
}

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
    if (fault.own_fault) print_process_error(fault.own_fault, group, message);
  } catch (...) {
    print_process_error(std::current_exception(), group, message);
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
  hold_standard_descriptors();
  int threads = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &threads);
  // After MPI's start, which installs handlers of its own. The launcher
  // ends every process with SIGTERM when it is interrupted (Ctrl-C) or one
  // process dies, and itself with status 1: rank 0 says so.
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  install_signal_cleanup(true, rank == 0 && argc > 0 ? argv[0] : nullptr);
  let_heaps_grow_in_large_steps();
  const int status = run_process(tool_main, argc, argv);
  // Every process has met the others' end: the launcher may now end one
  // that is slow to go without the job having been stopped.
  end_signal_notes();
  MPI_Finalize();
  return status;
}

}  // namespace brisvel
