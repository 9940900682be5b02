// The exchanges among a job's processes laid out from each process's count
// of units: the counts and offsets, in rank order, that MPI takes as ints,
// and the check that every total fits one, which the processes make at a
// meeting so that all of them throw together. Each exchange starts with a
// meeting (process_group.h).
//
// A vector of doubles passed along the processes, a chunk of coordinates
// at a time, so that the chunks travel the processes together and the wait
// grows as P + d / chunk, not as P d. A chunk travels dense, or as the
// (index, value) pairs of its entries other than +0 where those take fewer
// bytes; the receiver fills the rest with +0, so either form carries the
// same bits.
#ifndef BRISVEL_MPI_EXCHANGE_H
#define BRISVEL_MPI_EXCHANGE_H

#include <mpi.h>

#include <cstdint>
#include <functional>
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
  // As run, in steps that send at most step_units units to each process, so
  // that what is packed at a time stays bounded: pack(q, count, out) writes
  // the next count units for process q. The processes agree on the steps
  // at a meeting.
  void run_in_steps(uint64_t step_units,
                    const std::function<void(int, uint64_t, void*)>& pack,
                    void* in, MPI_Datatype type);

  ProcessGroup& group;
  std::vector<int> send_counts, send_offsets, receive_counts, receive_offsets;
  uint64_t sent = 0, received = 0;  // the totals, in units
};

// The coordinates of a chunk of a passed vector: 64 KiB dense.
constexpr uint32_t kPassedCoordinates = 8192;

// Vectors passed along the processes, with the buffers of their chunks,
// which a training keeps from round to round; they are sized before the
// meeting, so that nothing between it and the last chunk can fail.
class PassedVectors {
 public:
  explicit PassedVectors(ProcessGroup& group) : group(group) {}

  // Meets first; then the running sums to[0, d) go from rank to rank: rank
  // 0 starts from +0, and each process, chunk by chunk, adds its terms with
  // add_own(begin, end) (which must not throw) to the sums of the processes
  // before it and passes them on; the last one's sums then go round to
  // every process. So every addition is the one that one process adding
  // all the terms in rank order would make. Returns the bytes this process
  // sent: at most two d-vectors.
  uint64_t sum_along_ranks(
      double* to, uint32_t d,
      const std::function<void(uint32_t, uint32_t)>& add_own);

  // Meets first; then every process holds source's values[0, d), passed
  // from rank to rank around from source. Returns the bytes this process
  // sent: at most one d-vector.
  uint64_t pass_around(int source, double* values, uint32_t d);

  ProcessGroup& group;

 private:
  // Room for the chunks of this many d-vectors, then the meeting.
  void prepare(uint32_t d, int vectors);
  // Packs v[begin, end) into the next room and sends it on.
  void send(int to, int tag, const double* v, uint32_t begin, uint32_t end);
  void receive(int from, int tag, double* to, uint32_t begin, uint32_t end);
  // The chunks of v[0, d) as they come round from source, each passed on
  // to the next process unless that is source.
  void relay(int source, double* v, uint32_t d);
  // Waits for the sends; returns their bytes.
  uint64_t finish();

  std::vector<char> out, in;  // the chunks sent, one received
  size_t used = 0;            // of out
  std::vector<MPI_Request> requests;
};

}  // namespace brisvel

#endif
