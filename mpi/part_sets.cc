#include "mpi/part_sets.h"

#include <algorithm>
#include <climits>
#include <string>

#include "data/brisvel_error.h"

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

void GatheredSource::exchange(const uint32_t* indices, size_t first,
                              size_t count, std::vector<IndexValuePair>& units,
                              ExampleBlock& block) {
  const int me = group.rank();
  const uint64_t offset = layout.first(me);
  const auto own = [&](size_t i) { return part.examples[indices[i] - offset]; };
  // A process alone sends nothing and needs no copy of its own examples.
  const bool others = group.size() > 1;
  MeetingReport mine;
  for (size_t i = first; i < first + count && others; ++i)
    if (owners[i] == me) mine.values[0] += 1 + own(i).size;
  const std::vector<MeetingReport> reports = group.meet_or_stop(nullptr, mine);

  uint64_t total = 0;
  for (size_t r = 0; r < reports.size(); ++r) {
    displacements[r] = static_cast<int>(std::min<uint64_t>(total, INT_MAX));
    total += reports[r].values[0];
    counts[r] =
        static_cast<int>(std::min<uint64_t>(reports[r].values[0], INT_MAX));
  }
  // Every process sees the same total, so all of them stop here together.
  if (total > INT_MAX)
    throw BrisvelError(ErrorKind::kTraining,
                       "Cannot train: the examples of " +
                           std::to_string(count) + " draws hold " +
                           std::to_string(total) +
                           " pairs and labels, more than one exchange "
                           "between processes carries (" +
                           std::to_string(INT_MAX) + ")");
  units.resize(total);
  // A buffer that once held long examples gives the memory back.
  if (units.capacity() > 2 * units.size() + 4096) units.shrink_to_fit();
  group.meet_or_stop();

  if (others) {
    IndexValuePair* out = units.data() + displacements[static_cast<size_t>(me)];
    for (size_t i = first; i < first + count; ++i) {
      if (owners[i] != me) continue;
      const ExampleView x = own(i);
      out->index = static_cast<uint32_t>(x.size);
      out->value = part.labels[indices[i] - offset];
      out = std::copy(x.begin(), x.end(), out + 1);
    }
    MPI_Allgatherv(MPI_IN_PLACE, 0, MPI_DATATYPE_NULL, units.data(),
                   counts.data(), displacements.data(), unit_type, group.comm);
  }

  std::vector<int>& next =
      counts;  // reused: where each process's next example is
  for (size_t r = 0; r < next.size(); ++r) next[r] = displacements[r];
  for (size_t i = first; i < first + count; ++i) {
    if (owners[i] == me) {
      block.examples[i] = own(i);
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
