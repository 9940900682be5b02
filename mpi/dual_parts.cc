#include "mpi/dual_parts.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "mpi/exchange.h"

namespace brisvel {

namespace {

double now() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

template <class T>
void put(std::vector<char>& out, const T& value) {
  const char* p = reinterpret_cast<const char*>(&value);
  out.insert(out.end(), p, p + sizeof value);
}

template <class T>
T take(const char*& p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  p += sizeof value;
  return value;
}

// A change's entries in [begin, end), as it holds them: dense values, or
// (index, value) pairs; a flag byte and a count first.
void pack_range(const WeightChange& c, uint32_t begin, uint32_t end,
                std::vector<char>& out) {
  put<uint8_t>(out, c.dense ? 1 : 0);
  if (c.dense) {
    put<uint32_t>(out, end - begin);
    const char* v = reinterpret_cast<const char*>(c.values.data() + begin);
    out.insert(out.end(), v, v + sizeof(double) * (end - begin));
    return;
  }
  const IndexValuePair* const pairs_end = c.pairs.data() + c.pairs.size();
  const IndexValuePair* first = std::lower_bound(
      c.pairs.data(), pairs_end, begin,
      [](const IndexValuePair& p, uint32_t i) { return p.index < i; });
  const IndexValuePair* last = first;
  while (last != pairs_end && last->index < end) ++last;
  put<uint32_t>(out, static_cast<uint32_t>(last - first));
  for (const IndexValuePair* p = first; p != last; ++p) {
    put<uint32_t>(out, p->index);
    put<double>(out, p->value);
  }
}

// Adds one packed change to to[j], j in [begin, ...); returns the position
// after it.
const char* add_packed(const char* p, uint32_t begin, double* to) {
  const bool dense = take<uint8_t>(p) != 0;
  const uint32_t count = take<uint32_t>(p);
  if (dense) {
    for (uint32_t j = 0; j < count; ++j)
      to[begin + j] = to[begin + j] + take<double>(p);
    return p;
  }
  for (uint32_t e = 0; e < count; ++e) {
    const uint32_t j = take<uint32_t>(p);
    to[j] = to[j] + take<double>(p);
  }
  return p;
}

}  // namespace

PartitionRun process_partitions(int rank, int size, int partitions) {
  const auto start = [&](int r) {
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
      range_counts(static_cast<size_t>(group.size())),
      range_offsets(static_cast<size_t>(group.size())) {
  MPI_Type_contiguous(static_cast<int>(sizeof(IndexValuePair)), MPI_BYTE,
                      &unit_type);
  MPI_Type_commit(&unit_type);
}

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
// source sends them.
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
  const uint64_t first = layout.first(me);
  std::vector<IndexValuePair> out(exchange.sent);
  for (int q = 0; q < P; ++q) {
    if (q == me) continue;
    IndexValuePair* p =
        out.data() + exchange.send_offsets[static_cast<size_t>(q)];
    for (uint64_t e : sent_to[static_cast<size_t>(q)]) {
      const ExampleView x = part.examples[e];
      p->index = static_cast<uint32_t>(x.size);
      p->value = static_cast<double>(first + e);
      p = std::copy(x.begin(), x.end(), p + 1);
    }
  }
  group.meet_or_stop();
  exchange.receive_as_sent(
      "the examples that a process receives for its partitions hold more "
      "pairs");
  arrived.assign(exchange.received, IndexValuePair{0, 0});
  exchange.run(out.data(), arrived.data(), unit_type);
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
  // Each held example's place among the held ones in the set's order.
  held_places.resize(held_.size());
  for (uint64_t h = 0; h < held_.size(); ++h)
    held_places[h] = static_cast<uint64_t>(
        std::lower_bound(places.begin(), places.end(), held_.index[h]) -
        places.begin());
}

uint32_t MpiPartitionedSet::range_begin(uint32_t d, int rank) const {
  return static_cast<uint32_t>(uint64_t(d) * rank / group.size());
}

void MpiPartitionedSet::exchanged_since(double start) {
  traffic.rounds_end = now();
  traffic.exchange_seconds += traffic.rounds_end - start;
}

// The changes packed by coordinate range, range q for process q; returns
// the bytes for the other processes.
uint64_t MpiPartitionedSet::pack_changes(
    const std::vector<WeightChange>& changes, uint32_t d) {
  const int P = group.size(), me = group.rank();
  packed.clear();
  uint64_t others = 0;
  std::vector<uint64_t> counts(static_cast<size_t>(P));
  for (int q = 0; q < P; ++q) {
    const size_t before = packed.size();
    for (const WeightChange& c : changes)
      pack_range(c, range_begin(d, q), range_begin(d, q + 1), packed);
    counts[q] = packed.size() - before;
    if (q != me) others += counts[q];
  }
  exchange.set_sends(counts,
                     "a process's changes of the weights take more bytes");
  return others;
}

void MpiPartitionedSet::sum_changes(const std::vector<WeightChange>& changes,
                                    uint32_t d, std::vector<double>& sum) {
  const double start = now();
  const int P = group.size(), me = group.rank();
  sum.assign(d, 0.0);
  uint64_t sent_total = pack_changes(changes, d);
  exchange.receive_as_sent(
      "the changes of the weights that a process sums take more bytes");
  unpacked.resize(exchange.received);
  exchange.run(packed.data(), unpacked.data(), MPI_BYTE);
  // The processes send their partitions' changes in rank order, so this
  // range is summed partition after partition in order.
  const uint32_t begin = range_begin(d, me);
  const char* p = unpacked.data();
  const char* end = p + unpacked.size();
  while (p < end) p = add_packed(p, begin, sum.data());
  for (int q = 0; q < P; ++q) {
    range_offsets[q] = static_cast<int>(range_begin(d, q));
    range_counts[q] =
        static_cast<int>(range_begin(d, q + 1) - range_begin(d, q));
  }
  group.meet_or_stop();
  MPI_Allgatherv(MPI_IN_PLACE, 0, MPI_DATATYPE_NULL, sum.data(),
                 range_counts.data(), range_offsets.data(), MPI_DOUBLE,
                 group.comm);
  sent_total += uint64_t(range_begin(d, me + 1) - begin) * sizeof(double) *
                static_cast<uint64_t>(P - 1);
  ++traffic.rounds;
  traffic.sent_bytes += sent_total;
  exchanged_since(start);
}

void MpiPartitionedSet::share(WeightVector& w) {
  const double start = now();
  group.meet_or_stop();
  MPI_Bcast(w.values, static_cast<int>(w.dimension), MPI_DOUBLE, 0, group.comm);
  ++traffic.rounds;
  if (group.rank() == 0)
    traffic.sent_bytes += uint64_t(w.dimension) * sizeof(double) *
                          static_cast<uint64_t>(group.size() - 1);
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

// Each held example's score to the process that read it, into scores (in
// the part's order).
void MpiPartitionedSet::send_scores_back(const double* hinge_arguments) {
  const int P = group.size(), me = group.rank();
  // The scores in the held examples' order of the set, then back to the
  // processes that read them.
  std::vector<double> in_order(places.size());
  for (uint64_t h = 0; h < held_.size(); ++h)
    in_order[held_places[h]] = hinge_arguments[h];
  std::vector<uint64_t> counts(static_cast<size_t>(P), 0),
      incoming(static_cast<size_t>(P), 0);
  for (int q = 0; q < P; ++q) {
    if (q == me) continue;
    counts[q] = received_from[q + 1] - received_from[q];
    incoming[q] = sent_to[q].size();
  }
  exchange.set_sends(counts);
  std::vector<double> out(exchange.sent);
  for (int q = 0; q < P; ++q)
    if (q != me)
      std::copy(in_order.begin() + static_cast<long>(received_from[q]),
                in_order.begin() + static_cast<long>(received_from[q + 1]),
                out.begin() + exchange.send_offsets[q]);
  exchange.set_receives(incoming);
  std::vector<double> in(exchange.received);
  exchange.run(out.data(), in.data(), MPI_DOUBLE);
  scores.resize(part.labels.size());
  for (int q = 0; q < P; ++q)
    for (size_t j = 0; j < sent_to[q].size(); ++j)
      scores[sent_to[q][j]] =
          q == me ? in_order[received_from[q] + j]
                  : in[static_cast<size_t>(exchange.receive_offsets[q]) + j];
  traffic.sent_bytes += out.size() * sizeof(double);
}

void MpiPartitionedSet::sum_in_set_order(const double* hinge_arguments,
                                         OrderedSum& sum) {
  const double start = now();
  send_scores_back(hinge_arguments);
  sum_in_rank_order(group, sum.sums, [&] {
    sum.add(scores.data(), part.labels.data(), nullptr, scores.size());
  });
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
  std::vector<double> where(held_.index.begin(), held_.index.end());
  const std::vector<double> places_all = gathered(where, MPI_DOUBLE);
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
  return gathered(own, MPI_DOUBLE);
}

}  // namespace brisvel
