// The processes of one job, which hold a data set in parts (one a process,
// in rank order) and run the same training. Any process may fail on its own
// (a bad line in its part, memory it cannot get); the others must then not
// wait for it forever. So the processes meet: every exchange between them
// starts with a meeting, at which each tells whether it has failed, and a
// process that fails goes to the edge, whose own meeting stands in for the
// one it will not reach. Between a meeting and the exchange that follows it
// no code may throw.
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

  MPI_Comm comm;

 private:
  int rank_ = 0, size_ = 1;
};

bool any_failed(const std::vector<MeetingReport>& reports);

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
