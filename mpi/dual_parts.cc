#include "mpi/dual_parts.h"

#include <algorithm>
#include <chrono>

#include "mpi/exchange.h"

namespace brisvel {

namespace {

// Only differences between two readings mean something; a steady clock has no fixed calendar
// origin and does not jump when the system time is set.
double now() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What the move packs at a time, for all the other processes together.
constexpr uint64_t kMoveStepBytes = uint64_t(4) << 20;

// Keeps the hinge arguments of the part, which are added once the running
// sums of the parts before it are here.
class Recorder : public OrderedSum {
 public:
  explicit Recorder(std::vector<double>& terms) : terms(terms) {}
  void add(const double* arguments, const int*, const double*,
           size_t count) override {
    terms.insert(terms.end(), arguments, arguments + count);
  }
  std::vector<double>& terms;
};

}  // namespace

PartitionRun process_partitions(int rank, int size, int partitions) {
  const auto start = [&](int r) {
    // Rounds r * partitions / size up. 3 partitions on 2 processes start at 0, 2, 3; 2 partitions
    // on 4 processes start at 0, 1, 1, 2, 2, so ranks 1 and 3 run none.
    return static_cast<int>(
        (static_cast<long long>(r) * partitions + size - 1) / size);
  };
  return PartitionRun{start(rank), start(rank + 1)};
}

MpiPartitionedSet::MpiPartitionedSet(ProcessGroup& group, const DataSet& part,
                                     const PartLayout& layout,
                                     DualTraffic& traffic)
    : group(group),
      part(part),
      layout(layout),
      traffic(traffic),
      sent_to(static_cast<size_t>(group.size())),
      received_from(static_cast<size_t>(group.size()) + 1, 0),
      exchange(group),
      passed(group) {
  MPI_Type_contiguous(static_cast<int>(sizeof(IndexValuePair)), MPI_BYTE,
                      &unit_type);
  MPI_Type_commit(&unit_type);
}

// Freeing a type is an MPI call, so the set must be destroyed before MPI is finalized.
MpiPartitionedSet::~MpiPartitionedSet() { MPI_Type_free(&unit_type); }

// Each own example to the list of the process that runs its partition.
void MpiPartitionedSet::sort_by_runner(const PartitionPlan& plan) {
  const int P = group.size();
  std::vector<int> runner(static_cast<size_t>(plan.partitions));
  for (int q = 0; q < P; ++q) {
    const PartitionRun r = process_partitions(q, P, plan.partitions);
    for (int k = r.first; k < r.end; ++k) runner[static_cast<size_t>(k)] = q;
  }
  const uint64_t first = layout.first(group.rank());
  for (std::vector<uint64_t>& sent : sent_to) sent.clear();
  for (uint64_t e = 0; e < part.labels.size(); ++e)
    sent_to[static_cast<size_t>(
                runner[static_cast<size_t>(plan.partition_of(first + e))])]
        .push_back(e);
}

// Each example as a header unit (its pair count as the index, its place in
// the set as the value, exact below 2^53) and its pairs, as the gathered
// source sends them; packed a step at a time, straight from the part.
void MpiPartitionedSet::send_examples() {
  const int P = group.size(), me = group.rank();
  std::vector<uint64_t> counts(static_cast<size_t>(P), 0);
  for (int q = 0; q < P; ++q)
    if (q != me)
      for (uint64_t e : sent_to[static_cast<size_t>(q)])
        counts[static_cast<size_t>(q)] += 1 + part.examples[e].size;
  exchange.set_sends(counts,
                     "the examples that a process sends to the processes of "
                     "their partitions hold more pairs");
  group.meet_or_stop();
  exchange.receive_as_sent(
      "the examples that a process receives for its partitions hold more "
      "pairs");
  arrived.assign(exchange.received, IndexValuePair{0, 0});
  // Where the stream to each process stands: its next example, and the
  // units of it already sent (its header first).
  struct Cursor {
    size_t example = 0;
    uint64_t units = 0;
  };
  std::vector<Cursor> cursors(static_cast<size_t>(P));
  const uint64_t first = layout.first(me);
  const auto pack = [&](int q, uint64_t count, void* to) {
    IndexValuePair* p = static_cast<IndexValuePair*>(to);
    Cursor& c = cursors[static_cast<size_t>(q)];
    const std::vector<uint64_t>& sent = sent_to[static_cast<size_t>(q)];
    while (count > 0) {
      const uint64_t e = sent[c.example];
      const ExampleView x = part.examples[e];
      if (c.units == 0) {
        p->index = static_cast<uint32_t>(x.size);
        p->value = static_cast<double>(first + e);
        ++p;
        --count;
        ++c.units;
      }
      const uint64_t pairs = std::min<uint64_t>(count, 1 + x.size - c.units);
      p = std::copy(x.begin() + (c.units - 1),
                    x.begin() + (c.units - 1 + pairs), p);
      count -= pairs;
      c.units += pairs;
      if (c.units == 1 + x.size) c = Cursor{c.example + 1, 0};
    }
  };
  const uint64_t step_units = kMoveStepBytes / sizeof(IndexValuePair) /
                              static_cast<uint64_t>(std::max(1, P - 1));
  exchange.run_in_steps(step_units, pack, arrived.data(), unit_type);
  traffic.moved_bytes = exchange.sent * sizeof(IndexValuePair);
}

// The held examples in the set's order: the parts follow each other in
// rank order, and each sends its examples in its own order.
void MpiPartitionedSet::list_in_set_order() {
  const int P = group.size(), me = group.rank();
  const uint64_t first = layout.first(me);
  places.clear();
  views.clear();
  for (int q = 0; q < P; ++q) {
    received_from[static_cast<size_t>(q)] = places.size();
    if (q == me) {
      for (uint64_t e : sent_to[static_cast<size_t>(q)]) {
        places.push_back(first + e);
        views.push_back(part.examples[e]);
      }
      continue;
    }
    const IndexValuePair* p =
        arrived.data() + exchange.receive_offsets[static_cast<size_t>(q)];
    const IndexValuePair* end =
        p + exchange.receive_counts[static_cast<size_t>(q)];
    while (p < end) {
      places.push_back(static_cast<uint64_t>(p->value));
      views.emplace_back(p + 1, p->index);
      p += 1 + p->index;
    }
  }
  received_from[static_cast<size_t>(P)] = places.size();
}

void MpiPartitionedSet::move_examples(const PartitionPlan& plan) {
  const double start = now();
  sort_by_runner(plan);
  send_examples();
  list_in_set_order();
  traffic.partitions = plan.partitions;
  traffic.moving_seconds = now() - start;
  traffic.rounds_start = traffic.rounds_end = now();
}

// The problem's labels, along the examples' ways.
void MpiPartitionedSet::send_labels() {
  const int P = group.size(), me = group.rank();
  std::vector<uint64_t> counts(static_cast<size_t>(P), 0);
  for (int q = 0; q < P; ++q)
    if (q != me) counts[static_cast<size_t>(q)] = sent_to[q].size();
  exchange.set_sends(counts);
  std::vector<int> out(exchange.sent);
  for (int q = 0; q < P; ++q)
    if (q != me)
      for (size_t j = 0; j < sent_to[q].size(); ++j)
        out[static_cast<size_t>(exchange.send_offsets[q]) + j] =
            part.labels[sent_to[q][j]];
  std::vector<uint64_t> incoming(static_cast<size_t>(P), 0);
  for (int q = 0; q < P; ++q)
    if (q != me) incoming[q] = received_from[q + 1] - received_from[q];
  exchange.set_receives(incoming);
  std::vector<int> in(exchange.received);
  exchange.run(out.data(), in.data(), MPI_INT);
  labels.resize(places.size());
  for (int q = 0; q < P; ++q) {
    const uint64_t begin = received_from[q], end = received_from[q + 1];
    for (uint64_t c = begin; c < end; ++c)
      labels[c] = q == me
                      ? part.labels[sent_to[q][c - begin]]
                      : in[static_cast<size_t>(exchange.receive_offsets[q]) +
                           (c - begin)];
  }
}

void MpiPartitionedSet::hold(const PartitionPlan& plan,
                             const ClassWeights& classes) {
  run = process_partitions(group.rank(), group.size(), plan.partitions);
  if (planned != plan.partitions) {
    move_examples(plan);
    planned = plan.partitions;
  }
  send_labels();
  hold_examples(
      plan, run, places.size(), [&](uint64_t c) { return places[c]; },
      [&](uint64_t c, ExampleView& x, int& label, double& weight) {
        x = views[c];
        label = labels[c];
        weight = hinge_weight(classes, label, nullptr, 0);
      },
      held_);
}

void MpiPartitionedSet::exchanged_since(double start) {
  traffic.rounds_end = now();
  traffic.exchange_seconds += traffic.rounds_end - start;
}

void MpiPartitionedSet::sum_changes(const std::vector<WeightChange>& changes,
                                    uint32_t d, std::vector<double>& sum) {
  const double start = now();
  sum.resize(d);
  double* const to = sum.data();
  traffic.sent_bytes +=
      passed.sum_along_ranks(to, d, [&](uint32_t begin, uint32_t end) {
        add_changes_in_order(changes.data(), changes.size(), begin, end, to);
      });
  ++traffic.rounds;
  exchanged_since(start);
}

void MpiPartitionedSet::share(WeightVector& w) {
  const double start = now();
  traffic.sent_bytes += passed.pass_around(0, w.values, w.dimension);
  ++traffic.rounds;
  exchanged_since(start);
}

void MpiPartitionedSet::sum_over_partitions(
    double (&sums)[kPartitionSums], const std::function<void()>& add_own) {
  static_assert(kPartitionSums <= kRunningSums,
                "the partitions' sums travel among the parts' sums");
  const double start = now();
  // The running sums travel in the parts' array, whose last one is 0 here.
  double running[kRunningSums] = {};
  std::copy(sums, sums + kPartitionSums, running);
  sum_in_rank_order(group, running, [&] {
    std::copy(running, running + kPartitionSums, sums);
    add_own();
    std::copy(sums, sums + kPartitionSums, running);
  });
  std::copy(running, running + kPartitionSums, sums);
  traffic.sent_bytes += sizeof running;
  exchanged_since(start);
}

// The readers score their parts as read: the hinge arguments of the held
// examples (which the solver computed, to bring back shrunk ones) are the
// same products of the same pairs with the same weights, to the bit, and
// nothing of the set's size travels. The scoring is this process's work,
// not the exchange's: only the running sums' way counts as that.
void MpiPartitionedSet::sum_in_set_order(const WeightVector& w, const double*,
                                         OrderedSum& sum) {
  own_terms.clear();
  own_terms.reserve(part.labels.size());
  Recorder recorder(own_terms);
  InMemoryScoringSet(part.examples, part.labels).accumulate(w, recorder);
  const double start = now();
  sum_in_rank_order(group, sum.sums, [&] {
    sum.add(own_terms.data(), part.labels.data(), nullptr, own_terms.size());
  });
  if (group.rank() + 1 < group.size()) traffic.sent_bytes += sizeof sum.sums;
  exchanged_since(start);
}

template <class T>
std::vector<T> MpiPartitionedSet::gathered(const std::vector<T>& own,
                                           MPI_Datatype type) {
  MeetingReport mine;
  mine.values[0] = own.size();
  const std::vector<MeetingReport> reports = group.meet_or_stop(nullptr, mine);
  std::vector<uint64_t> counts(reports.size());
  for (size_t q = 0; q < reports.size(); ++q) counts[q] = reports[q].values[0];
  exchange.set_receives(counts, "a checkpoint's array holds more values");
  std::vector<T> all(group.rank() == 0 ? exchange.received : 0);
  group.meet_or_stop();
  MPI_Gatherv(own.data(), static_cast<int>(own.size()), type, all.data(),
              exchange.receive_counts.data(), exchange.receive_offsets.data(),
              type, 0, group.comm);
  return all;
}

template <class T>
std::vector<T> MpiPartitionedSet::in_set_order_of(const std::vector<T>& own,
                                                  MPI_Datatype type) {
  const std::vector<T> values = gathered(own, type);
  // The places travel as doubles, exact below 2^53. Both gathers use the same order, so values[i]
  // belongs at places_all[i]; own must therefore be in held_'s order.
  std::vector<double> where(held_.index.begin(), held_.index.end());
  const std::vector<double> places_all = gathered(where, MPI_DOUBLE);
  // The other ranks leave only here, since both gathers need every process.
  if (group.rank() != 0) return {};
  std::vector<T> all(layout.total());
  for (size_t i = 0; i < values.size(); ++i)
    all[static_cast<uint64_t>(places_all[i])] = values[i];
  return all;
}

std::vector<double> MpiPartitionedSet::in_set_order(
    const std::vector<double>& own) {
  return in_set_order_of(own, MPI_DOUBLE);
}

std::vector<uint8_t> MpiPartitionedSet::in_set_order(
    const std::vector<uint8_t>& own) {
  return in_set_order_of(own, MPI_UINT8_T);
}

std::vector<double> MpiPartitionedSet::in_partition_order(
    const std::vector<double>& own) {
  // Higher ranks run later partitions, so joining the arrays in rank order gives partition order,
  // provided each own array is in that order.
  return gathered(own, MPI_DOUBLE);
}

}  // namespace brisvel
