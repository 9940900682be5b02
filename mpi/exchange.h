// The exchanges among a job's processes laid out from each process's count
// of units: the counts and offsets, in rank order, that MPI takes as ints,
// and the check that every total fits one, which the processes make at a
// meeting so that all of them throw together. Each exchange starts with a
// meeting (process_group.h).
#ifndef BRISVEL_MPI_EXCHANGE_H
#define BRISVEL_MPI_EXCHANGE_H

#include <mpi.h>

#include <cstdint>
#include <vector>

#include "mpi/process_group.h"

namespace brisvel {

// The counts and offsets of an exchange from per-process counts, each
// clipped to an int; false when the total is beyond an int.
bool lay_out(const std::vector<uint64_t>& counts, std::vector<int>& out,
             std::vector<int>& offsets, uint64_t& total);

// One MPI_Alltoallv: the units this process sends to each process and
// receives from each.
class Exchange {
 public:
  explicit Exchange(ProcessGroup& group);

  // The units for each process. With what (naming them), the processes
  // meet, and when any has a total beyond an int all throw "Cannot train:
  // <what>, more than one exchange between processes carries (<its
  // largest>)"; without, the counts are known to fit.
  void set_sends(const std::vector<uint64_t>& counts,
                 const char* what = nullptr);
  // The units from each process, as set_sends.
  void set_receives(const std::vector<uint64_t>& counts,
                    const char* what = nullptr);
  // The units from each process as each sends them: one MPI_Alltoall of
  // the send counts, which must follow a meeting; checked as set_receives.
  void receive_as_sent(const char* what);
  // Meets, then sends out's units and receives into in (room for the
  // totals).
  void run(const void* out, void* in, MPI_Datatype type);

  ProcessGroup& group;
  std::vector<int> send_counts, send_offsets, receive_counts, receive_offsets;
  uint64_t sent = 0, received = 0;  // the totals, in units
};

}  // namespace brisvel

#endif
