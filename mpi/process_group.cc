#include "mpi/process_group.h"

#include <algorithm>
#include <climits>
#include <exception>

#include "data/brisvel_error.h"

namespace brisvel {

ProcessGroup::ProcessGroup(MPI_Comm world) {
  MPI_Comm_dup(world, &comm);
  MPI_Comm_rank(comm, &rank_);
  MPI_Comm_size(comm, &size_);
}

ProcessGroup::~ProcessGroup() { MPI_Comm_free(&comm); }

std::vector<MeetingReport> ProcessGroup::meet(const MeetingReport& mine) {
  constexpr int kWords = 1 + kMeetingValues;
  static_assert(sizeof(MeetingReport) == kWords * sizeof(uint64_t),
                "a report is sent as plain words");
  std::vector<MeetingReport> reports(static_cast<size_t>(size_));
  MPI_Allgather(&mine, kWords, MPI_UINT64_T, reports.data(), kWords,
                MPI_UINT64_T, comm);
  return reports;
}

std::vector<MeetingReport> ProcessGroup::meet_or_stop(
    std::exception_ptr own_fault, const MeetingReport& mine) {
  MeetingReport report = mine;
  if (own_fault) report.failed = 1;
  std::vector<MeetingReport> reports = meet(report);
  if (any_failed(reports)) throw FaultAnnounced(own_fault);
  return reports;
}

bool any_failed(const std::vector<MeetingReport>& reports) {
  for (const MeetingReport& report : reports)
    if (report.failed != 0) return true;
  return false;
}

void sum_in_rank_order(ProcessGroup& group, double (&sums)[kRunningSums],
                       const std::function<void()>& add_own_terms) {
  group.meet_or_stop();
  constexpr int kTag = 1;
  const int rank = group.rank(), last = group.size() - 1;
  if (rank > 0)
    MPI_Recv(sums, kRunningSums, MPI_DOUBLE, rank - 1, kTag, group.comm,
             MPI_STATUS_IGNORE);
  add_own_terms();
  if (rank < last)
    MPI_Send(sums, kRunningSums, MPI_DOUBLE, rank + 1, kTag, group.comm);
  MPI_Bcast(sums, kRunningSums, MPI_DOUBLE, last, group.comm);
}

std::vector<int> labels_of_all(ProcessGroup& group,
                               const std::vector<int>& own) {
  MeetingReport mine;
  mine.values[0] = own.size();
  const std::vector<MeetingReport> reports = group.meet_or_stop(nullptr, mine);
  std::vector<int> counts(reports.size()), displacements(reports.size());
  int total = 0;
  for (size_t r = 0; r < reports.size(); ++r) {
    counts[r] = static_cast<int>(reports[r].values[0]);
    displacements[r] = total;
    total += counts[r];
  }
  std::vector<int> all(static_cast<size_t>(total));
  MPI_Allgatherv(own.data(), static_cast<int>(own.size()), MPI_INT, all.data(),
                 counts.data(), displacements.data(), MPI_INT, group.comm);
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

std::vector<double> values_of_all(ProcessGroup& group,
                                  const std::vector<double>& own) {
  // Each process's count at most INT_MAX / processes, so that the total
  // fits MPI's int; checked before the meeting, where a process may fail.
  std::exception_ptr fault;
  if (own.size() > static_cast<size_t>(INT_MAX / group.size()))
    fault = std::make_exception_ptr(BrisvelError(
        ErrorKind::kParams, "too many values to exchange among the processes"));
  MeetingReport mine;
  mine.values[0] = own.size();
  const std::vector<MeetingReport> reports = group.meet_or_stop(fault, mine);
  std::vector<int> counts(reports.size()), displacements(reports.size());
  uint64_t total = 0;
  for (size_t r = 0; r < reports.size(); ++r) {
    counts[r] = static_cast<int>(reports[r].values[0]);
    displacements[r] = static_cast<int>(total);
    total += reports[r].values[0];
  }
  std::vector<double> all(static_cast<size_t>(total));
  MPI_Allgatherv(own.data(), static_cast<int>(own.size()), MPI_DOUBLE,
                 all.data(), counts.data(), displacements.data(), MPI_DOUBLE,
                 group.comm);
  return all;
}

uint64_t sum_of_all(ProcessGroup& group, uint64_t own) {
  MeetingReport mine;
  mine.values[0] = own;
  uint64_t sum = 0;
  for (const MeetingReport& report : group.meet_or_stop(nullptr, mine))
    sum += report.values[0];
  return sum;
}

}  // namespace brisvel
