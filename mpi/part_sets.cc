#include "mpi/part_sets.h"

#include <algorithm>
#include <climits>
#include <string>

#include "data/brisvel_error.h"
#include "mpi/exchange.h"

namespace brisvel {

GatheredSource::GatheredSource(ProcessGroup& group, const DataSet& part,
                               const PartLayout& layout)
    : group(group),
      part(part),
      layout(layout),
      counts(static_cast<size_t>(group.size())),
      displacements(static_cast<size_t>(group.size())) {
  MPI_Type_contiguous(static_cast<int>(sizeof(IndexValuePair)), MPI_BYTE,
                      &unit_type);
  MPI_Type_commit(&unit_type);
}

GatheredSource::~GatheredSource() { MPI_Type_free(&unit_type); }

void GatheredSource::fetch(const uint32_t* indices, size_t count,
                           ExampleBlock& block) {
  block.examples.resize(count);
  block.labels.resize(count);
  owners.resize(count);
  for (size_t i = 0; i < count; ++i) owners[i] = layout.owner(indices[i]);
  // One exchange buffer for each exchange of the block, kept until the
  // next fetch: the others' examples are used where they arrived.
  const size_t exchanges = (count + kGatherDraws - 1) / kGatherDraws;
  if (block.storage.size() < exchanges) block.storage.resize(exchanges);
  for (size_t first = 0, e = 0; first < count; first += kGatherDraws, ++e)
    exchange(indices, first, std::min(kGatherDraws, count - first),
             block.storage[e], block);
}

ExampleView GatheredSource::own(uint32_t index) const {
  return part.examples[index - layout.first(group.rank())];
}

uint64_t GatheredSource::lay_out_units(const uint32_t* indices, size_t first,
                                       size_t count) {
  const int me = group.rank();
  // A process alone sends nothing and needs no copy of its own examples.
  const bool others = group.size() > 1;
  MeetingReport mine;
  for (size_t i = first; i < first + count && others; ++i)
    if (owners[i] == me) mine.values[0] += 1 + own(indices[i]).size;
  const std::vector<MeetingReport> reports = group.meet_or_stop(nullptr, mine);
  std::vector<uint64_t> per_process(reports.size());
  for (size_t r = 0; r < reports.size(); ++r)
    per_process[r] = reports[r].values[0];
  uint64_t total = 0;
  // Every process sees the same total, so all of them stop here together.
  if (!lay_out(per_process, counts, displacements, total))
    throw BrisvelError(ErrorKind::kTraining,
                       "Cannot train: the examples of " +
                           std::to_string(count) + " draws hold " +
                           std::to_string(total) +
                           " pairs and labels, more than one exchange "
                           "between processes carries (" +
                           std::to_string(INT_MAX) + ")");
  return total;
}

void GatheredSource::exchange(const uint32_t* indices, size_t first,
                              size_t count, std::vector<IndexValuePair>& units,
                              ExampleBlock& block) {
  const int me = group.rank();
  units.resize(lay_out_units(indices, first, count));
  // A buffer that once held long examples gives the memory back.
  if (units.capacity() > 2 * units.size() + 4096) units.shrink_to_fit();
  group.meet_or_stop();

  if (group.size() > 1) {
    IndexValuePair* out = units.data() + displacements[static_cast<size_t>(me)];
    for (size_t i = first; i < first + count; ++i) {
      if (owners[i] != me) continue;
      const ExampleView x = own(indices[i]);
      out->index = static_cast<uint32_t>(x.size);
      out->value = part.labels[indices[i] - layout.first(me)];
      out = std::copy(x.begin(), x.end(), out + 1);
    }
    MPI_Allgatherv(MPI_IN_PLACE, 0, MPI_DATATYPE_NULL, units.data(),
                   counts.data(), displacements.data(), unit_type, group.comm);
  }
  take_examples(indices, first, count, units, block);
}

void GatheredSource::take_examples(const uint32_t* indices, size_t first,
                                   size_t count,
                                   const std::vector<IndexValuePair>& units,
                                   ExampleBlock& block) {
  const int me = group.rank();
  const uint64_t offset = layout.first(me);
  std::vector<int>& next =
      counts;  // reused: where each process's next example is
  for (size_t r = 0; r < next.size(); ++r) next[r] = displacements[r];
  for (size_t i = first; i < first + count; ++i) {
    if (owners[i] == me) {
      block.examples[i] = own(indices[i]);
      block.labels[i] = part.labels[indices[i] - offset];
      continue;
    }
    const IndexValuePair* header = units.data() + next[owners[i]];
    next[owners[i]] += 1 + static_cast<int>(header->index);
    block.examples[i] = ExampleView(header + 1, header->index);
    block.labels[i] = static_cast<int>(header->value);
  }
}

namespace {

// Keeps the terms of this process's part instead of adding them: they are
// added once the running sums of the parts before it are here.
// The part's labels stay where they are, and are handed along with the
// terms.
class TermRecorder : public OrderedSum {
 public:
  void add(const double* terms, const int*, const double*,
           size_t count) override {
    recorded.insert(recorded.end(), terms, terms + count);
  }
  std::vector<double> recorded;
};

// The plain sum in order, as one process sums the squared norms.
class PlainSum : public OrderedSum {
 public:
  void add(const double* terms, const int*, const double*,
           size_t count) override {
    for (size_t i = 0; i < count; ++i) sums[0] = sums[0] + terms[i];
  }
};

}  // namespace

void PartScoringSet::accumulate(const WeightVector& w, OrderedSum& sum) const {
  if (examples == 0) return;  // known to every process: no one scores
  TermRecorder arguments;
  arguments.recorded.reserve(part.labels.size());
  InMemoryScoringSet(part.examples, part.labels).accumulate(w, arguments);
  const std::vector<double>& terms = arguments.recorded;
  sum_in_rank_order(group, sum.sums, [&] {
    sum.add(terms.data(), part.labels.data(), nullptr, terms.size());
  });
}

double PartScoringSet::mean_squared_norm() const {
  const size_t own = std::min(part.examples.size(), part.labels.size());
  std::vector<double> norms(own);
  for (size_t i = 0; i < own; ++i) norms[i] = squared_norm_of(part.examples[i]);
  PlainSum sum;
  sum_in_rank_order(group, sum.sums,
                    [&] { sum.add(norms.data(), nullptr, nullptr, own); });
  // Parts read from data files hold a label for every example.
  const uint64_t count = std::min(examples, labels);
  return count == 0 ? 0 : sum.sums[0] / static_cast<double>(count);
}

}  // namespace brisvel
