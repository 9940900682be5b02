#include "tools/mpi_edge.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <optional>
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

// A process's end: its status, or stalled: a meeting waited too long, and
// the process must end at once, without meeting the others again.
struct ProcessEnd {
  int status = 1;
  bool stalled = false;
};

// A line written straight to the process's standard error, also where the
// tool's streams lead nowhere (QuietUnlessFirst).
void write_line(const std::string& line) {
  const std::string text = line + "\n";
  const ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
  (void)ignored;
}

ProcessEnd run_process(int (*tool_main)(ProcessGroup&, int, char**), int argc,
                       char** argv) {
  ProcessGroup group(MPI_COMM_WORLD);
  std::ostringstream message;
  int status = 1;
  bool met = false;  // whether a meeting already told this process's end
  const std::string program = argc > 0 ? argv[0] : "train_mpi";
  try {
    try {
      const QuietUnlessFirst quiet(group);
      status = checked_standard_output(tool_main(group, argc, argv), message);
    } catch (const GroupStalled&) {
      throw;
    } catch (const FaultAnnounced& fault) {
      met = true;
      if (fault.own_fault) print_process_error(fault.own_fault, group, message);
    } catch (...) {
      print_process_error(std::current_exception(), group, message);
    }
    MeetingReport mine;
    mine.failed = status != 0;
    const bool failed = met || any_failed(group.meet(mine));
    if (!failed) return {status, false};
  } catch (const GroupStalled& stalled) {
    // What this process would have said goes first: it may be why.
    if (stalled.tells) {
      std::cerr << message.str() << std::flush;
      write_line(program + ": " + stalled.line);
    }
    return {1, true};
  }
  print_first_message(group, message.str());
  return {1, false};
}

// The rank that the launcher gives this process, from its environment (Open
// MPI, PMIx, MPICH and Slurm name it), or "0" without a launcher.
std::string launched_rank() {
  for (const char* name :
       {"OMPI_COMM_WORLD_RANK", "PMIX_RANK", "PMI_RANK", "SLURM_PROCID"})
    if (const char* rank = std::getenv(name)) return rank;
  return "0";
}

// Whether this process is the first of its host, which tells what every
// process of the host would (their limits are the shell's).
bool first_of_host() {
  for (const char* name :
       {"OMPI_COMM_WORLD_LOCAL_RANK", "MPI_LOCALRANKID", "SLURM_LOCALID"})
    if (const char* rank = std::getenv(name)) return std::string(rank) == "0";
  return launched_rank() == "0";
}

std::string host_name() {
  char host[HOST_NAME_MAX + 1] = "";
  gethostname(host, sizeof host - 1);
  return host;
}

// MPI's start-up writes its shared memory's files of 4 MiB each (Open MPI's
// btl_vader_segment_size) and dies of SIGXFSZ where `ulimit -f` is no
// larger: told at once instead. (A larger limit that a model or checkpoint
// crosses fails their write, which is told as a write error.)
constexpr rlim_t kStartUpFileBytes = rlim_t(4) << 20;

std::optional<std::string> file_size_problem(const std::string& program) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > kStartUpFileBytes)
    return std::nullopt;
  return program + ": the file size limit on " + host_name() +
         " (ulimit -f) is " + std::to_string(limit.rlim_cur / 1024) +
         " KiB, and the MPI start-up writes files of 4 MiB: raise it "
         "(ulimit -f unlimited) before mpirun";
}

// The launcher's signals that end the job; a rank that ends by one of them
// was ended with the job.
constexpr int kForwarded[] = {SIGTERM, SIGINT,  SIGHUP,
                              SIGQUIT, SIGUSR1, SIGUSR2};
std::atomic<pid_t> watched{0};
std::atomic<int> forwarded{0};
// Set by the child once it ends on its own (it has met the others' end, or
// leaves a stalled job): a signal then is the launcher's end of a job that
// ends anyway, and no line. Shared between the two processes.
std::atomic<int>* ends_on_its_own = nullptr;
static_assert(std::atomic<int>::is_always_lock_free,
              "shared between processes");

void note_own_end() {
  if (ends_on_its_own != nullptr) ends_on_its_own->store(1);
}

// "<program>: stopped by ", written by rank 0's parent when the launcher's
// signal comes, at once: the launcher stops reading a process's output soon
// after it has signalled it.
char stopped_line[512];
std::atomic<size_t> stopped_line_size{0};

void forward(int signal_number) {
  const int first = forwarded.exchange(signal_number);
  if (first == 0 && ends_on_its_own->load() == 0)
    if (const size_t size = stopped_line_size.load()) {
      const char* name = signal_name(signal_number);
      const char* why =
          " from the launcher, which ends every rank when one ends or when it "
          "is interrupted\n";
      ssize_t ignored = write(STDERR_FILENO, stopped_line, size);
      ignored = write(STDERR_FILENO, name, std::strlen(name));
      ignored = write(STDERR_FILENO, why, std::strlen(why));
      (void)ignored;
    }
  const pid_t child = watched.load();
  kill(child, signal_number);
  // A stopped process meets its signal once it runs.
  kill(child, SIGCONT);
}

// The process that the launcher started forks: the child runs the tool and
// MPI, the parent only waits for it and forwards the launcher's signals.
// So a rank that dies (SIGKILL, SIGSEGV) is named with its signal, and the
// parent's status 1 makes the launcher end the job. Returns in the child;
// the parent exits here.
void watch_from_parent(const std::string& program) {
  void* shared = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return;  // unwatched: the tool runs here
  ends_on_its_own = new (shared) std::atomic<int>(0);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) return;
  if (child == 0) {
    // Not left running when the parent is killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) raise(SIGKILL);
    return;
  }
  watched.store(child);
  if (launched_rank() == "0") {
    // Ended with the job: said once, by rank 0, as a consequence.
    const std::string line = program + ": stopped by ";
    const size_t size = std::min(line.size(), sizeof stopped_line);
    std::memcpy(stopped_line, line.data(), size);
    stopped_line_size.store(size);
  }
  signal(SIGPIPE, SIG_IGN);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = forward;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kForwarded) {
    struct sigaction old;
    if (sigaction(signal_number, nullptr, &old) == 0 &&
        old.sa_handler == SIG_IGN)
      continue;
    sigaction(signal_number, &action, nullptr);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
  const int ended_by = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
  const std::string rank = launched_rank();
  // The launcher may signal the whole process group: the child's signal can
  // come before the parent's own.
  if (forwarded.load() == 0 &&
      std::find(std::begin(kForwarded), std::end(kForwarded), ended_by) !=
          std::end(kForwarded)) {
    const timespec moment = {0, 300 * 1000 * 1000};
    nanosleep(&moment, nullptr);
  }
  if (const int signal_number = forwarded.load()) {
    signal(signal_number, SIG_DFL);
    raise(signal_number);
    _exit(1);
  }
  write_line(program + ": rank " + rank + " on " + host_name() + " ended by " +
             signal_name(ended_by));
  _exit(1);
}

// The program's name, for the watcher of the exchanges (set before it runs).
std::string watched_program;

// A blocking exchange waited too long (watch_exchanges): the main thread is
// caught in it, so this thread ends the process, its temporary files
// removed, with status 1, which ends the job.
void end_stalled_exchange(const std::string& line, bool tells) {
  if (tells) write_line(watched_program + ": " + line);
  remove_guarded_files();
  note_own_end();
  _exit(1);
}

}  // namespace

int run_mpi_tool_main(int (*tool_main)(ProcessGroup&, int, char**), int argc,
                      char** argv) {
  hold_standard_descriptors();
  const std::string program = argc > 0 ? argv[0] : "train_mpi";
  if (const std::optional<std::string> problem = file_size_problem(program)) {
    if (first_of_host()) write_line(*problem);
    return 1;
  }
  watch_from_parent(program);
  int threads = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &threads);
  // After MPI's start, which installs handlers of its own; the line of a
  // signal is the parent's (watch_from_parent).
  install_signal_cleanup(true);
  watched_program = program;
  watch_exchanges(end_stalled_exchange);
  let_heaps_grow_in_large_steps();
  const ProcessEnd end = run_process(tool_main, argc, argv);
  note_own_end();
  if (end.stalled) {
    // The others are waiting in a meeting that will not end: no MPI_Finalize,
    // whose own meeting would wait for ever. The parent's status 1 ends the
    // job.
    std::cout.flush();
    std::_Exit(1);
  }
  // Every process has met the others' end: the launcher may now end one
  // that is slow to go without the job having been stopped.
  end_signal_notes();
  MPI_Finalize();
  return end.status;
}

}  // namespace brisvel
