/*
 * Carries data between the processes in two ways. Exchange sends each process its own block, in
 * one collective call or in steps that bound the packed copy; its send and receive counts must be
 * set before either run. PassedVectors moves a vector from rank to rank in chunks, packed sparse
 * where that is shorter, and either sums it on the way or hands it round. Its calls go through
 * prepare, then sends and receives, then finish, which must end before the send buffer is used
 * again. These operations are collective, so every process has to make the same calls in the same
 * order.
 */
#include "mpi/exchange.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "data/brisvel_error.h"

namespace brisvel {

namespace {

// Every process learns whether any has a count beyond an exchange's, and all
// throw the same error then.
void check_counts(ProcessGroup& group, bool beyond, const std::string& what) {
  // The meeting is collective, so a process whose own counts fit must come here too.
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

// The tags of a passed vector's chunks: the running sums on their way up
// the ranks, and the vector that goes round.
constexpr int kRunningTag = 34, kRoundTag = 35;

// A sparse chunk's entry: its coordinate (uint32) and value (double).
constexpr size_t kEntryBytes = sizeof(uint32_t) + sizeof(double);

// Compares bits because x == 0.0 also holds for -0, whose sign would then be lost on the way.
bool is_plus_zero(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits == 0;
}

// Packs v[begin, end) at out as a chunk travels (at most its dense bytes):
// dense, or its entries other than +0 where they take fewer bytes (a -0 is
// an entry: it is not +0's bits); returns its bytes.
size_t pack_chunk(const double* v, uint32_t begin, uint32_t end, char* out) {
  uint64_t kept = 0;
  for (uint32_t j = begin; j < end; ++j)
    if (!is_plus_zero(v[j])) ++kept;
  const size_t dense = size_t(end - begin) * sizeof(double);
  // An entry takes 12 bytes against 8 for a dense value. In a chunk of 6 coordinates (48 bytes), 3
  // kept entries travel sparse in 36 bytes, but 4 would take 48 and go dense. Sending the tie
  // dense is what lets unpack_chunk tell the forms apart by length alone.
  if (kept * kEntryBytes >= dense) {
    std::memcpy(out, v + begin, dense);
    return dense;
  }
  char* p = out;
  for (uint32_t j = begin; j < end; ++j) {
    if (is_plus_zero(v[j])) continue;
    // j is the coordinate in the whole vector, not in the chunk. Copied with memcpy because
    // 12-byte entries leave values unaligned.
    std::memcpy(p, &j, sizeof j);
    std::memcpy(p + sizeof j, v + j, sizeof(double));
    p += kEntryBytes;
  }
  return static_cast<size_t>(p - out);
}

// Takes a chunk of bytes at in into to[begin, end): a sparse one is
// shorter than the dense form, which it never equals.
void unpack_chunk(const char* in, size_t bytes, double* to, uint32_t begin,
                  uint32_t end) {
  const size_t dense = size_t(end - begin) * sizeof(double);
  if (bytes == dense) {
    std::memcpy(to + begin, in, dense);
    return;
  }
  // A sparse chunk does not name its +0 entries, so they are set here first; a chunk of nothing
  // but +0 arrives as 0 bytes.
  std::fill(to + begin, to + end, 0.0);
  for (const char* p = in; p < in + bytes; p += kEntryBytes) {
    uint32_t j;
    std::memcpy(&j, p, sizeof j);
    std::memcpy(to + j, p + sizeof j, sizeof(double));
  }
}

// body(begin, end) for each chunk of [0, d) in order.
template <class Body>
void for_chunks(uint32_t d, Body&& body) {
  // begin is 64 bits wide so that stepping past a d near 2^32 cannot wrap round and loop forever.
  for (uint64_t begin = 0; begin < d; begin += kPassedCoordinates)
    body(static_cast<uint32_t>(begin), static_cast<uint32_t>(std::min<uint64_t>(
                                           d, begin + kPassedCoordinates)));
}

}  // namespace

// Counts {3, 0, 2} give offsets {0, 3, 3} and total 5. MPI takes int counts, so larger values are
// cut to INT_MAX while total stays exact; on false, out and offsets must not be used for an
// exchange.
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

// Without what, the fit is not checked and no meeting takes place, so all processes must agree on
// whether they give it.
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

// Needs set_sends first: what each process sends to this one becomes its receive count here. Each
// count fits an int, but their sum may not, hence the check. The counts are copied to incoming
// because set_receives writes over receive_counts.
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

// pack is called for a process q with its units in order, each call going on where the last one
// for q ended, so a caller can keep a cursor for each q. Received units land at once in their
// final place in `in`, which must have room for all of them.
void Exchange::run_in_steps(
    uint64_t step_units, const std::function<void(int, uint64_t, void*)>& pack,
    void* in, MPI_Datatype type) {
  const int P = group.size();
  // A caller that divides a byte budget among many processes may arrive at 0, which would divide
  // by zero below.
  step_units = std::max<uint64_t>(step_units, 1);
  int unit = 0;
  MPI_Type_size(type, &unit);
  const auto steps_for = [&](int count) {
    return (static_cast<uint64_t>(count) + step_units - 1) / step_units;
  };
  MeetingReport mine;
  for (int q = 0; q < P; ++q)
    mine.values[0] = std::max({mine.values[0], steps_for(send_counts[q]),
                               steps_for(receive_counts[q])});
  // Every process runs the largest number of steps any of them needs, since each MPI_Alltoallv
  // involves all; those that are done take part with counts of 0.
  uint64_t steps = 0;
  for (const MeetingReport& report : group.meet_or_stop(nullptr, mine))
    steps = std::max(steps, report.values[0]);
  // A step's units of a count of which first are already sent.
  const auto in_step = [&](int count, uint64_t first) {
    // A count of 10 in steps of 4 gives 4, 4, 2 and then 0.
    const uint64_t total = static_cast<uint64_t>(count);
    return static_cast<int>(first < total ? std::min(step_units, total - first)
                                          : 0);
  };
  std::vector<int> counts(static_cast<size_t>(P)),
      offsets(static_cast<size_t>(P)), in_counts(static_cast<size_t>(P)),
      in_offsets(static_cast<size_t>(P));
  std::vector<char> out;
  for (uint64_t step = 0; step < steps; ++step) {
    const uint64_t first = step * step_units;
    int packed = 0;
    for (int q = 0; q < P; ++q) {
      counts[q] = in_step(send_counts[q], first);
      offsets[q] = packed;
      packed += counts[q];
      in_counts[q] = in_step(receive_counts[q], first);
      // The min stops the offset at the end of q's block once all its units are in; first itself
      // goes on growing and may pass an int.
      in_offsets[q] = receive_offsets[q] +
                      static_cast<int>(std::min<uint64_t>(
                          first, static_cast<uint64_t>(receive_counts[q])));
    }
    out.resize(static_cast<size_t>(packed) * static_cast<size_t>(unit));
    for (int q = 0; q < P; ++q)
      if (counts[q] > 0)
        pack(q, static_cast<uint64_t>(counts[q]),
             out.data() + static_cast<size_t>(offsets[q]) * unit);
    // Comes after the resize and the packing, which can throw, and before the collective call that
    // would wait for a missing process.
    group.meet_or_stop();
    MPI_Alltoallv(out.data(), counts.data(), offsets.data(), type, in,
                  in_counts.data(), in_offsets.data(), type, group.comm);
  }
}

void PassedVectors::prepare(uint32_t d, int vectors) {
  const size_t chunks =
      (size_t(d) + kPassedCoordinates - 1) / kPassedCoordinates;
  // The dense size is the most a chunk can take, so this holds every chunk of every vector sent.
  // The buffer must not grow later: pending sends read from it.
  const size_t room = size_t(d) * sizeof(double) * static_cast<size_t>(vectors);
  if (out.size() < room) out.resize(room);
  if (in.size() < kPassedCoordinates * sizeof(double))
    in.resize(kPassedCoordinates * sizeof(double));
  requests.clear();
  requests.reserve(chunks * static_cast<size_t>(vectors));
  used = 0;
  group.meet_or_stop();
}

// Each chunk in room of its own until every send has ended, so that the
// sends never wait on the receivers.
void PassedVectors::send(int to, int tag, const double* v, uint32_t begin,
                         uint32_t end) {
  // Chunks lie one after another at their packed sizes, so used is both the next free byte and the
  // count of bytes sent.
  char* const at = out.data() + used;
  const size_t bytes = pack_chunk(v, begin, end, at);
  used += bytes;
  requests.emplace_back();
  MPI_Isend(at, static_cast<int>(bytes), MPI_BYTE, to, tag, group.comm,
            &requests.back());
}

void PassedVectors::receive(int from, int tag, double* to, uint32_t begin,
                            uint32_t end) {
  MPI_Status status;
  // Asks for the dense size as the upper limit; the length that really came tells which form it
  // is. Chunks carry no number: MPI keeps messages of one sender and tag in order, so they match
  // the loop over the chunks.
  MPI_Recv(in.data(), static_cast<int>(size_t(end - begin) * sizeof(double)),
           MPI_BYTE, from, tag, group.comm, &status);
  int bytes = 0;
  MPI_Get_count(&status, MPI_BYTE, &bytes);
  unpack_chunk(in.data(), static_cast<size_t>(bytes), to, begin, end);
}

// Passes each chunk on as soon as it is in, without waiting for the whole vector. With 4 processes
// and source 3 the way is 3, 0, 1, 2, and rank 2 sends nothing because its next is the source.
void PassedVectors::relay(int source, double* v, uint32_t d) {
  const int P = group.size(), me = group.rank();
  const int from = (me + P - 1) % P, next = (me + 1) % P;
  for_chunks(d, [&](uint32_t begin, uint32_t end) {
    receive(from, kRoundTag, v, begin, end);
    if (next != source) send(next, kRoundTag, v, begin, end);
  });
}

uint64_t PassedVectors::finish() {
  MPI_Waitall(static_cast<int>(requests.size()), requests.data(),
              MPI_STATUSES_IGNORE);
  return used;
}

uint64_t PassedVectors::sum_along_ranks(
    double* to, uint32_t d,
    const std::function<void(uint32_t, uint32_t)>& add_own) {
  // Room for two vectors, as a process may send the running sums and later relay the total before
  // its first sends have ended.
  prepare(d, 2);
  const int me = group.rank(), last = group.size() - 1;
  // Rank 0 starts each chunk from zeros and each later rank adds to what it received, so the
  // additions happen in rank order. Until the relay, `to` holds only a partial sum on all but the
  // last rank.
  for_chunks(d, [&](uint32_t begin, uint32_t end) {
    if (me > 0)
      receive(me - 1, kRunningTag, to, begin, end);
    else
      std::fill(to + begin, to + end, 0.0);
    add_own(begin, end);
    if (me < last)
      send(me + 1, kRunningTag, to, begin, end);
    else if (last > 0)
      send(0, kRoundTag, to, begin, end);
  });
  // The total overwrites the partial sums. The last rank already has it, and a single process is
  // the last rank, so it sends nothing.
  if (me != last) relay(last, to, d);
  return finish();
}

// All processes must name the same source and d. values is read on the source and overwritten on
// the others; the result is the bytes this process sent, 0 when it is alone.
uint64_t PassedVectors::pass_around(int source, double* values, uint32_t d) {
  prepare(d, 1);
  const int P = group.size(), me = group.rank();
  if (me != source)
    relay(source, values, d);
  else if (P > 1)
    for_chunks(d, [&](uint32_t begin, uint32_t end) {
      send((me + 1) % P, kRoundTag, values, begin, end);
    });
  return finish();
}

}  // namespace brisvel
