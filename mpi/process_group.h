// The processes of one job, which hold a data set in parts (one a process,
// in rank order) and run the same training. Any process may fail on its own
// (a bad line in its part, memory it cannot get); the others must then not
// wait for it forever. So the processes meet: every exchange between them
// starts with a meeting, at which each tells whether it has failed, and a
// process that fails goes to the edge, whose own meeting stands in for the
// one it will not reach. Between a meeting and the exchange that follows it
// no code may throw. A process that does not come to a meeting at all (it
// is stopped, or its host hangs) stalls the job: the others wait for it
// within a limit, at first checking often and then at growing intervals,
// so that a long wait leaves the cores to others, and past the limit end
// the job with GroupStalled.
//
// Sums that are defined in a set's order, over a set held in parts, one a
// process in rank order. Each process computes the terms of its part on its
// own, in parallel with the others; then the running sums travel from rank
// to rank, each process adding its terms in order to the sums of the parts
// before it, so that every addition is the one that one process holding
// the whole set would make. The last sums are then every process's.
#ifndef BRISVEL_MPI_PROCESS_GROUP_H
#define BRISVEL_MPI_PROCESS_GROUP_H

#include <mpi.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace brisvel {

// What one process brings to a meeting: whether it has failed, and a few
// numbers that every process learns (counts, sizes).
constexpr int kMeetingValues = 6;
struct MeetingReport {
  uint64_t failed = 0;
  uint64_t values[kMeetingValues] = {};
};

// A meeting found a failure. own_fault is this process's own error, already
// told at the meeting, or null when the failure was another process's.
class FaultAnnounced : public std::exception {
 public:
  explicit FaultAnnounced(std::exception_ptr own_fault)
      : own_fault(std::move(own_fault)) {}
  const char* what() const noexcept override {
    return "a process of the job failed";
  }
  std::exception_ptr own_fault;
};

// A meeting that waited longer than the group's limit for a process that
// stopped answering (stopped, or on a host that hangs): the job cannot go
// on. line names the silent processes ("rank 3 on node7 stopped answering
// for 300 s"); tells: whether this process is the one that says so (rank 0,
// or rank 1 when rank 0 is the silent one), the others end quietly.
class GroupStalled : public std::exception {
 public:
  GroupStalled(std::string line, bool tells)
      : line(std::move(line)), tells(tells) {}
  const char* what() const noexcept override { return line.c_str(); }
  std::string line;
  bool tells;
};

// How long a meeting waits, without a limit given: at least this, and this
// many times the longest stretch of work between two meetings that any
// process has measured so far (this one's current stretch included).
constexpr double kDefaultWaitSeconds = 300;
constexpr double kWaitPerWork = 20;

class ProcessGroup {
 public:
  // The processes of comm, on a communicator of their own.
  explicit ProcessGroup(MPI_Comm comm);
  ~ProcessGroup();
  ProcessGroup(const ProcessGroup&) = delete;
  ProcessGroup& operator=(const ProcessGroup&) = delete;

  int rank() const { return rank_; }
  int size() const { return size_; }

  // Every process's report, in rank order.
  std::vector<MeetingReport> meet(const MeetingReport& mine);
  // meet, then throws FaultAnnounced(own_fault) when any process failed
  // (this one when own_fault is set).
  std::vector<MeetingReport> meet_or_stop(
      std::exception_ptr own_fault = nullptr,
      const MeetingReport& mine = MeetingReport());

  // The limit of a meeting's wait, in seconds; 0: the default rule above.
  // Rank 0 waits for every process, the others wait for rank 0 a little
  // longer (a quarter more, 2 s at least), so that a rank 0 that waits for a
  // silent process names it first.
  void set_wait_limit(double seconds) { wait_limit_ = seconds; }

  // The host that a process runs on, as it names itself.
  const std::string& host(int rank) const {
    return hosts_[static_cast<size_t>(rank)];
  }

  MPI_Comm comm;

 private:
  int rank_ = 0, size_ = 1;
  std::vector<std::string> hosts_;
  double wait_limit_ = 0;
  double longest_work_ = 0;  // seconds, the most that any process measured
  double last_meeting_end_ = 0;
};

bool any_failed(const std::vector<MeetingReport>& reports);

// The exchanges that follow a meeting wait in MPI's blocking calls, which
// cannot be given a limit: a process stopped in the middle of one stalls
// the others there. So the blocking calls of the job are watched (through
// MPI's profiling interface) by a thread of each process, which, when one
// has waited longer than the meetings' limit, calls stalled with the line
// that names the wait and whether this process tells it (as GroupStalled);
// stalled must end the process. The thread never calls MPI.
void watch_exchanges(void (*stalled)(const std::string& line, bool tells));

constexpr int kRunningSums = 3;

// Meets first (see process_group.h); then sums holds, in each process in
// turn, the running sums of the parts before it while add_own_terms adds
// its part's terms to them; after the call every process holds the sums
// over the whole set. add_own_terms must not throw.
void sum_in_rank_order(ProcessGroup& group, double (&sums)[kRunningSums],
                       const std::function<void()>& add_own_terms);

// Meets first; then every process holds the sorted labels of every
// process, each once, given its own (sorted, each once).
std::vector<int> labels_of_all(ProcessGroup& group,
                               const std::vector<int>& own);

// Meets; every process's counts summed (whole numbers: in any order).
uint64_t sum_of_all(ProcessGroup& group, uint64_t own);

// Meets first; then every process holds every process's values, in rank
// order one after another, given its own.
std::vector<double> values_of_all(ProcessGroup& group,
                                  const std::vector<double>& own);

}  // namespace brisvel

#endif
