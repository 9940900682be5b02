#include "mpi/exchange.h"

#include <algorithm>
#include <climits>
#include <string>

#include "data/brisvel_error.h"

namespace brisvel {

namespace {

// Every process learns whether any has a count beyond an exchange's, and all
// throw the same error then.
void check_counts(ProcessGroup& group, bool beyond, const std::string& what) {
  MeetingReport mine;
  mine.values[0] = beyond ? 1 : 0;
  for (const MeetingReport& report : group.meet_or_stop(nullptr, mine))
    if (report.values[0] != 0)
      throw BrisvelError(ErrorKind::kTraining,
                         "Cannot train: " + what +
                             ", more than one exchange between processes "
                             "carries (" +
                             std::to_string(INT_MAX) + ")");
}

}  // namespace

bool lay_out(const std::vector<uint64_t>& counts, std::vector<int>& out,
             std::vector<int>& offsets, uint64_t& total) {
  total = 0;
  for (size_t q = 0; q < counts.size(); ++q) {
    out[q] = static_cast<int>(std::min<uint64_t>(counts[q], INT_MAX));
    offsets[q] = static_cast<int>(std::min<uint64_t>(total, INT_MAX));
    total += counts[q];
  }
  return total <= INT_MAX;
}

Exchange::Exchange(ProcessGroup& group)
    : group(group),
      send_counts(static_cast<size_t>(group.size())),
      send_offsets(static_cast<size_t>(group.size())),
      receive_counts(static_cast<size_t>(group.size())),
      receive_offsets(static_cast<size_t>(group.size())) {}

void Exchange::set_sends(const std::vector<uint64_t>& counts,
                         const char* what) {
  const bool fits = lay_out(counts, send_counts, send_offsets, sent);
  if (what != nullptr) check_counts(group, !fits, what);
}

void Exchange::set_receives(const std::vector<uint64_t>& counts,
                            const char* what) {
  const bool fits = lay_out(counts, receive_counts, receive_offsets, received);
  if (what != nullptr) check_counts(group, !fits, what);
}

void Exchange::receive_as_sent(const char* what) {
  MPI_Alltoall(send_counts.data(), 1, MPI_INT, receive_counts.data(), 1,
               MPI_INT, group.comm);
  std::vector<uint64_t> incoming(receive_counts.begin(), receive_counts.end());
  set_receives(incoming, what);
}

void Exchange::run(const void* out, void* in, MPI_Datatype type) {
  group.meet_or_stop();
  MPI_Alltoallv(out, send_counts.data(), send_offsets.data(), type, in,
                receive_counts.data(), receive_offsets.data(), type,
                group.comm);
}

}  // namespace brisvel
