#include "mpi/process_group.h"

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
