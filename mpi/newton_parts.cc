/*
 * Gives each process a contiguous run of whole blocks and adds over the runs in rank order, so
 * that floating-point sums come out as one process would make them. hold_blocks moves the examples
 * when the block count changes and sends the labels at every call; held_ then points into part and
 * arrived. The newton flag, set there and cleared by hold, decides whether this run or dual
 * answers. The exchanges and sums are collective, so all processes must make the same calls in the
 * same order.
 */
#include "mpi/newton_parts.h"

#include <algorithm>
#include <chrono>

#include "training/scoring.h"

namespace brisvel {

namespace {

double now() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The tags of the sums' messages: each kind between two processes arrives
// in the order sent, and the running sums apart from the totals.
constexpr int kScalarTag = 31;
constexpr int kRunningTag = 32;
constexpr int kTotalTag = 33;

// A product's running sum travels in chunks of this many values (256 KiB),
// so that a process adds its blocks to one chunk while the next process
// adds its own to the chunk before.
constexpr size_t kChunkValues = size_t(1) << 15;

// Compares before subtracting because the values are unsigned: [0, 5) and [7, 9) give begin 7 and
// end 5, hence 0, where 5 - 7 would wrap.
uint64_t overlap(uint64_t a_begin, uint64_t a_end, uint64_t b_begin,
                 uint64_t b_end) {
  const uint64_t begin = std::max(a_begin, b_begin);
  const uint64_t end = std::min(a_end, b_end);
  return end > begin ? end - begin : 0;
}

}  // namespace

// With parts starting at 0 and 4 of n = 10 examples and 4 blocks, which begin at 0, 2, 5 and 7,
// the second part's first block is b = (16 + 9) / 10 = 2, beginning at 10 * 2 / 4 = 5. The runs
// are {0, 5, 10}, so example 4 goes to process 0. blocks must be positive, being a divisor.
std::vector<uint64_t> block_runs(const PartLayout& layout, uint64_t blocks) {
  const uint64_t n = layout.total();
  std::vector<uint64_t> runs(layout.offsets.size(), n);
  for (size_t r = 0; r < runs.size(); ++r) {
    const uint64_t first = layout.offsets[r];
    if (n == 0 || first >= n) continue;
    // The first block b with n b / B >= first: b >= first B / n.
    const unsigned __int128 scaled =
        static_cast<unsigned __int128>(first) * blocks;
    const uint64_t b = static_cast<uint64_t>((scaled + n - 1) / n);
    runs[r] =
        static_cast<uint64_t>(static_cast<unsigned __int128>(n) * b / blocks);
  }
  return runs;
}

MpiNewtonSet::MpiNewtonSet(ProcessGroup& group, const DataSet& part,
                           const PartLayout& layout, MpiPartitionedSet& dual,
                           NewtonTraffic& traffic)
    : group(group),
      part(part),
      layout(layout),
      dual(dual),
      traffic(traffic),
      exchange(group),
      label_exchange(group) {
  MPI_Type_contiguous(static_cast<int>(sizeof(IndexValuePair)), MPI_BYTE,
                      &unit_type);
  MPI_Type_commit(&unit_type);
}

MpiNewtonSet::~MpiNewtonSet() { MPI_Type_free(&unit_type); }

void MpiNewtonSet::hold(const PartitionPlan& plan,
                        const ClassWeights& classes) {
  // The moved examples and planned stay as they are, so a later hold_blocks with the same block
  // count skips the move.
  newton = false;
  dual.hold(plan, classes);
}

PartitionRun MpiNewtonSet::held() const {
  return newton ? PartitionRun{0, 1} : dual.held();
}

const HeldExamples& MpiNewtonSet::examples() const {
  return newton ? held_ : dual.examples();
}

// Each own example before this process's run goes to the process whose run
// holds it, as a header unit (its pair count as the index) and its pairs.
void MpiNewtonSet::move_examples(uint64_t blocks) {
  const int P = group.size(), me = group.rank();
  runs = block_runs(layout, blocks);
  const uint64_t first = layout.first(me), end = layout.first(me + 1);
  // The own examples kept, as positions in part. With parts [0, 4) and [4, 10) and runs {0, 5,
  // 10}, process 1 keeps [1, 6). Where no block begins in a part, both bounds clamp to its size
  // and nothing is kept.
  kept_begin = std::min(std::max(runs[me], first), end) - first;
  kept_end = std::max(std::min(runs[me + 1], end), first) - first;
  kept_end = std::max(kept_end, kept_begin);
  std::vector<uint64_t> counts(static_cast<size_t>(P), 0);
  for (int q = 0; q < P; ++q) {
    if (q == me) continue;
    const uint64_t from = std::max(runs[q], first),
                   to = std::min(runs[q + 1], end);
    for (uint64_t i = from; i < to; ++i)
      counts[q] += 1 + part.examples[i - first].size;
  }
  exchange.set_sends(counts,
                     "the examples that a process sends to the process of "
                     "their block hold more pairs");
  std::vector<IndexValuePair> out(exchange.sent);
  for (int q = 0; q < P; ++q) {
    if (q == me) continue;
    IndexValuePair* p = out.data() + exchange.send_offsets[q];
    const uint64_t from = std::max(runs[q], first),
                   to = std::min(runs[q + 1], end);
    for (uint64_t i = from; i < to; ++i) {
      const ExampleView x = part.examples[i - first];
      p->index = static_cast<uint32_t>(x.size);
      p->value = 0;
      p = std::copy(x.begin(), x.end(), p + 1);
    }
  }
  // receive_as_sent goes straight into a collective call, so out is allocated and filled before
  // this meeting; an exception between the two would leave the other processes waiting.
  group.meet_or_stop();
  exchange.receive_as_sent(
      "the examples that a process receives for its blocks hold more pairs");
  // arrived_views and held_.examples point into this buffer, so it must not be resized without
  // rebuilding both.
  arrived.assign(exchange.received, IndexValuePair{0, 0});
  exchange.run(out.data(), arrived.data(), unit_type);
  traffic.moved_bytes += exchange.sent * sizeof(IndexValuePair);
  // The senders are later processes, in rank order: the set's order.
  arrived_views.clear();
  const IndexValuePair* p = arrived.data();
  const IndexValuePair* const stop = p + arrived.size();
  while (p < stop) {
    // A header with index 3 gives a view of the next 3 pairs, and the next header is 4 units on;
    // an example without pairs still has its header, so it keeps its place.
    arrived_views.emplace_back(p + 1, p->index);
    p += 1 + p->index;
  }
}

// The problem's labels, along the examples' ways.
void MpiNewtonSet::send_labels() {
  // Both sides work out the counts from layout and runs, so none are exchanged. With parts [0, 4)
  // and [4, 10) and runs {0, 5, 10}, process 1 sends overlap(4, 10, 0, 5) = 1 label and process 0
  // expects that 1. The totals fit an int because each example took at least one unit in the
  // checked move.
  const int P = group.size(), me = group.rank();
  const uint64_t first = layout.first(me), end = layout.first(me + 1);
  std::vector<uint64_t> out_counts(static_cast<size_t>(P), 0),
      in_counts(static_cast<size_t>(P), 0);
  for (int q = 0; q < P; ++q) {
    if (q == me) continue;
    out_counts[q] = overlap(first, end, runs[q], runs[q + 1]);
    in_counts[q] =
        overlap(layout.first(q), layout.first(q + 1), runs[me], runs[me + 1]);
  }
  label_exchange.set_sends(out_counts);
  label_exchange.set_receives(in_counts);
  std::vector<int> out(label_exchange.sent), in(label_exchange.received);
  for (int q = 0; q < P; ++q) {
    if (q == me) continue;
    const uint64_t from = std::max(runs[q], first);
    for (uint64_t k = 0; k < out_counts[q]; ++k)
      out[static_cast<size_t>(label_exchange.send_offsets[q]) + k] =
          part.labels[from + k - first];
  }
  label_exchange.run(out.data(), in.data(), MPI_INT);
  // The order must match the examples in hold_blocks: kept ones first, then arrivals by sending
  // rank.
  labels.assign(part.labels.begin() + static_cast<std::ptrdiff_t>(kept_begin),
                part.labels.begin() + static_cast<std::ptrdiff_t>(kept_end));
  labels.insert(labels.end(), in.begin(), in.end());
}

void MpiNewtonSet::hold_blocks(uint64_t blocks, const ClassWeights& classes) {
  newton = true;
  if (planned != blocks) {
    move_examples(blocks);
    planned = blocks;
  }
  send_labels();
  const uint64_t kept = kept_end - kept_begin;
  const uint64_t count = kept + arrived_views.size();
  held_.examples.resize(count);
  held_.labels = labels;
  held_.weights.resize(count);
  held_.index.resize(count);
  held_.in_memory_order.resize(count);
  held_.starts = {0, count};
  const uint64_t begin = runs[static_cast<size_t>(group.rank())];
  for (uint64_t h = 0; h < count; ++h) {
    held_.examples[h] =
        h < kept ? part.examples[kept_begin + h] : arrived_views[h - kept];
    held_.weights[h] = hinge_weight(classes, held_.labels[h], nullptr, 0);
    held_.index[h] = begin + h;
    held_.in_memory_order[h] = h;
  }
}

// The chain starts from rank 0's sums; on other ranks the received values replace what the caller
// left there. add_own must add to sums in place and must not throw, since the next rank waits in
// MPI_Recv.
void MpiNewtonSet::sum_in_held_order(double* sums, int count,
                                     const std::function<void()>& add_own) {
  group.meet_or_stop();
  const double start = now();
  const int rank = group.rank(), last = group.size() - 1;
  if (rank > 0)
    MPI_Recv(sums, count, MPI_DOUBLE, rank - 1, kScalarTag, group.comm,
             MPI_STATUS_IGNORE);
  add_own();
  if (rank < last)
    MPI_Send(sums, count, MPI_DOUBLE, rank + 1, kScalarTag, group.comm);
  MPI_Bcast(sums, count, MPI_DOUBLE, last, group.comm);
  ++traffic.scalar_sums;
  traffic.exchange_seconds += now() - start;
}

// own holds count blocks of length values, one after another. Only what rank 0 has in out enters
// the sum. A process with count 0 still receives and forwards every chunk, which keeps the chain
// unbroken.
void MpiNewtonSet::add_blocks_in_order(const double* own, uint64_t count,
                                       size_t length, double* out) {
  group.meet_or_stop();
  const double start = now();
  const uint64_t sent_before = traffic.product_bytes;
  const int rank = group.rank(), last = group.size() - 1;
  // Rounds up: 100000 values make 4 chunks, the last starting at 98304 with 1696 values.
  const size_t chunks = (length + kChunkValues - 1) / kChunkValues;
  std::vector<MPI_Request> sends;
  sends.reserve(chunks);
  // MPI_Isend may still read the values after it returns, so a chunk handed to send must stay
  // unchanged until MPI_Waitall; the loops move on to other chunks.
  const auto send = [&](double* from, size_t values, int to, int tag) {
    sends.emplace_back();
    MPI_Isend(from, static_cast<int>(values), MPI_DOUBLE, to, tag, group.comm,
              &sends.back());
    traffic.product_bytes += values * sizeof(double);
  };
  // The running sum, chunk after chunk: the blocks of the processes before
  // this one, then its own in order.
  for (size_t c = 0; c < chunks; ++c) {
    const size_t begin = c * kChunkValues;
    const size_t values = std::min(kChunkValues, length - begin);
    if (rank > 0)
      MPI_Recv(out + begin, static_cast<int>(values), MPI_DOUBLE, rank - 1,
               kRunningTag, group.comm, MPI_STATUS_IGNORE);
    // Taking one chunk through all own blocks keeps the additions to each coordinate in block
    // order and lets the chunk leave before the next is begun.
    for (uint64_t b = 0; b < count; ++b) {
      const double* block = own + b * length;
      for (size_t j = begin; j < begin + values; ++j)
        out[j] = out[j] + block[j];
    }
    if (rank < last)
      send(out + begin, values, rank + 1, kRunningTag);
    else if (last > 0)
      send(out + begin, values, 0, kTotalTag);
  }
  // The sent chunks are read before the total takes their place.
  MPI_Waitall(static_cast<int>(sends.size()), sends.data(),
              MPI_STATUSES_IGNORE);
  sends.clear();
  // The total from the last process, along the ranks from 0.
  if (rank < last) {
    // With 3 processes the total goes from 2 to 0 to 1; rank 1 does not forward it, as rank 2
    // already has it.
    for (size_t c = 0; c < chunks; ++c) {
      const size_t begin = c * kChunkValues;
      const size_t values = std::min(kChunkValues, length - begin);
      MPI_Recv(out + begin, static_cast<int>(values), MPI_DOUBLE,
               rank == 0 ? last : rank - 1, kTotalTag, group.comm,
               MPI_STATUS_IGNORE);
      if (rank + 1 < last) send(out + begin, values, rank + 1, kTotalTag);
    }
    MPI_Waitall(static_cast<int>(sends.size()), sends.data(),
                MPI_STATUSES_IGNORE);
  }
  ++traffic.products;
  traffic.largest_bytes =
      std::max(traffic.largest_bytes, traffic.product_bytes - sent_before);
  traffic.exchange_seconds += now() - start;
}

void MpiNewtonSet::max_of_all(std::vector<double>& values) {
  group.meet_or_stop();
  MPI_Allreduce(MPI_IN_PLACE, values.data(), static_cast<int>(values.size()),
                MPI_DOUBLE, MPI_MAX, group.comm);
}

std::vector<double> MpiNewtonSet::in_set_order(const std::vector<double>& own) {
  if (!newton) return dual.in_set_order(own);
  MeetingReport mine;
  // The sizes travel with the meeting, so rank 0 knows the counts without another exchange; runs
  // joined in rank order are already in set order.
  mine.values[0] = own.size();
  const std::vector<MeetingReport> reports = group.meet_or_stop(nullptr, mine);
  std::vector<int> counts(reports.size()), offsets(reports.size());
  uint64_t total = 0;
  for (size_t r = 0; r < reports.size(); ++r) {
    counts[r] = static_cast<int>(reports[r].values[0]);
    offsets[r] = static_cast<int>(total);
    total += reports[r].values[0];
  }
  // Only the writing process gets the values; the others return an empty vector.
  std::vector<double> all(writes() ? total : 0);
  MPI_Gatherv(own.data(), static_cast<int>(own.size()), MPI_DOUBLE, all.data(),
              counts.data(), offsets.data(), MPI_DOUBLE, 0, group.comm);
  return all;
}

}  // namespace brisvel
