#include "mpi/exchange.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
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

// The tags of a passed vector's chunks: the running sums on their way up
// the ranks, and the vector that goes round.
constexpr int kRunningTag = 34, kRoundTag = 35;

// A sparse chunk's entry: its coordinate (uint32) and value (double).
constexpr size_t kEntryBytes = sizeof(uint32_t) + sizeof(double);

bool is_plus_zero(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits == 0;
}

// v[begin, end) as a chunk travels: dense, or its entries other than +0
// where they take fewer bytes (a -0 is an entry: it is not +0's bits).
void pack_chunk(const double* v, uint32_t begin, uint32_t end,
                std::vector<char>& out) {
  uint64_t kept = 0;
  for (uint32_t j = begin; j < end; ++j)
    if (!is_plus_zero(v[j])) ++kept;
  const uint64_t dense = uint64_t(end - begin) * sizeof(double);
  if (kept * kEntryBytes >= dense) {
    out.resize(dense);
    std::memcpy(out.data(), v + begin, dense);
    return;
  }
  out.resize(kept * kEntryBytes);
  char* p = out.data();
  for (uint32_t j = begin; j < end; ++j) {
    if (is_plus_zero(v[j])) continue;
    std::memcpy(p, &j, sizeof j);
    std::memcpy(p + sizeof j, v + j, sizeof(double));
    p += kEntryBytes;
  }
}

// Receives a chunk into to[begin, end): a sparse one is shorter than the
// dense form, which it never equals.
void receive_chunk(ProcessGroup& group, int from, int tag, double* to,
                   uint32_t begin, uint32_t end, std::vector<char>& buffer) {
  const size_t dense = size_t(end - begin) * sizeof(double);
  buffer.resize(dense);
  MPI_Status status;
  MPI_Recv(buffer.data(), static_cast<int>(dense), MPI_BYTE, from, tag,
           group.comm, &status);
  int bytes = 0;
  MPI_Get_count(&status, MPI_BYTE, &bytes);
  if (static_cast<size_t>(bytes) == dense) {
    std::memcpy(to + begin, buffer.data(), dense);
    return;
  }
  std::fill(to + begin, to + end, 0.0);
  for (const char *p = buffer.data(), *stop = p + bytes; p < stop;
       p += kEntryBytes) {
    uint32_t j;
    std::memcpy(&j, p, sizeof j);
    std::memcpy(to + j, p + sizeof j, sizeof(double));
  }
}

// body(begin, end) for each chunk of [0, d) in order.
template <class Body>
void for_chunks(uint32_t d, Body&& body) {
  for (uint64_t begin = 0; begin < d; begin += kPassedCoordinates)
    body(static_cast<uint32_t>(begin), static_cast<uint32_t>(std::min<uint64_t>(
                                           d, begin + kPassedCoordinates)));
}

// The chunks a process sends, each in a buffer of its own until every send
// has ended, so that the sends never wait on the receivers.
class Outbox {
 public:
  explicit Outbox(ProcessGroup& group) : group(group) {}
  void send(int to, int tag, const double* v, uint32_t begin, uint32_t end) {
    buffers.emplace_back();
    pack_chunk(v, begin, end, buffers.back());
    requests.emplace_back();
    MPI_Isend(buffers.back().data(), static_cast<int>(buffers.back().size()),
              MPI_BYTE, to, tag, group.comm, &requests.back());
    bytes += buffers.back().size();
  }
  // Waits for the sends; returns their bytes.
  uint64_t finish() {
    MPI_Waitall(static_cast<int>(requests.size()), requests.data(),
                MPI_STATUSES_IGNORE);
    return bytes;
  }

 private:
  ProcessGroup& group;
  std::deque<std::vector<char>> buffers;
  std::vector<MPI_Request> requests;
  uint64_t bytes = 0;
};

// The chunks of v[0, d) as they come round from source, each passed on to
// the next process unless that is source.
void relay(ProcessGroup& group, int source, double* v, uint32_t d,
           Outbox& out) {
  const int P = group.size(), me = group.rank();
  const int from = (me + P - 1) % P, next = (me + 1) % P;
  std::vector<char> buffer;
  for_chunks(d, [&](uint32_t begin, uint32_t end) {
    receive_chunk(group, from, kRoundTag, v, begin, end, buffer);
    if (next != source) out.send(next, kRoundTag, v, begin, end);
  });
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

void Exchange::run_in_steps(
    uint64_t step_units, const std::function<void(int, uint64_t, void*)>& pack,
    void* in, MPI_Datatype type) {
  const int P = group.size();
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
  uint64_t steps = 0;
  for (const MeetingReport& report : group.meet_or_stop(nullptr, mine))
    steps = std::max(steps, report.values[0]);
  // A step's units of a count of which first are already sent.
  const auto in_step = [&](int count, uint64_t first) {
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
      in_offsets[q] = receive_offsets[q] +
                      static_cast<int>(std::min<uint64_t>(
                          first, static_cast<uint64_t>(receive_counts[q])));
    }
    out.resize(static_cast<size_t>(packed) * static_cast<size_t>(unit));
    for (int q = 0; q < P; ++q)
      if (counts[q] > 0)
        pack(q, static_cast<uint64_t>(counts[q]),
             out.data() + static_cast<size_t>(offsets[q]) * unit);
    group.meet_or_stop();
    MPI_Alltoallv(out.data(), counts.data(), offsets.data(), type, in,
                  in_counts.data(), in_offsets.data(), type, group.comm);
  }
}

uint64_t sum_along_ranks(
    ProcessGroup& group, double* to, uint32_t d,
    const std::function<void(uint32_t, uint32_t)>& add_own) {
  group.meet_or_stop();
  const int me = group.rank(), last = group.size() - 1;
  Outbox out(group);
  std::vector<char> buffer;
  for_chunks(d, [&](uint32_t begin, uint32_t end) {
    if (me > 0)
      receive_chunk(group, me - 1, kRunningTag, to, begin, end, buffer);
    else
      std::fill(to + begin, to + end, 0.0);
    add_own(begin, end);
    if (me < last)
      out.send(me + 1, kRunningTag, to, begin, end);
    else if (last > 0)
      out.send(0, kRoundTag, to, begin, end);
  });
  if (me != last) relay(group, last, to, d, out);
  return out.finish();
}

uint64_t pass_around(ProcessGroup& group, int source, double* values,
                     uint32_t d) {
  group.meet_or_stop();
  const int P = group.size(), me = group.rank();
  Outbox out(group);
  if (me != source)
    relay(group, source, values, d, out);
  else if (P > 1)
    for_chunks(d, [&](uint32_t begin, uint32_t end) {
      out.send((me + 1) % P, kRoundTag, values, begin, end);
    });
  return out.finish();
}

}  // namespace brisvel
