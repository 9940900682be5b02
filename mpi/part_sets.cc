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
  const int me = group.rank();
  block.examples.resize(count);
  block.labels.resize(count);
  owners.resize(count);
  size_t others = 0;
  for (size_t i = 0; i < count; ++i) {
    owners[i] = layout.owner(indices[i]);
    if (owners[i] != me) ++others;
  }
  // Sized once, so that the pointers into it stay valid for the block.
  if (block.storage.size() < others) block.storage.resize(others);
  size_t stored = 0;
  for (size_t first = 0; first < count; first += kGatherDraws)
    exchange(indices, first, std::min(kGatherDraws, count - first), stored,
             block);
}

void GatheredSource::exchange(const uint32_t* indices, size_t first,
                              size_t count, size_t& stored,
                              ExampleBlock& block) {
  const int me = group.rank();
  const uint64_t offset = layout.first(me);
  const auto own = [&](size_t i) -> const simple_sparse_vector& {
    return part.examples[indices[i] - offset];
  };
  // A process alone sends nothing and needs no copy of its own examples.
  const bool others = group.size() > 1;
  MeetingReport mine;
  for (size_t i = first; i < first + count && others; ++i)
    if (owners[i] == me) mine.values[0] += 1 + own(i).pairs.size();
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
  group.meet_or_stop();

  if (others) {
    IndexValuePair* out = units.data() + displacements[static_cast<size_t>(me)];
    for (size_t i = first; i < first + count; ++i) {
      if (owners[i] != me) continue;
      const std::vector<IndexValuePair>& pairs = own(i).pairs;
      out->index = static_cast<uint32_t>(pairs.size());
      out->value = part.labels[indices[i] - offset];
      out = std::copy(pairs.begin(), pairs.end(), out + 1);
    }
    MPI_Allgatherv(MPI_IN_PLACE, 0, MPI_DATATYPE_NULL, units.data(),
                   counts.data(), displacements.data(), unit_type, group.comm);
  }

  std::vector<int>& next =
      counts;  // reused: where each process's next example is
  for (size_t r = 0; r < next.size(); ++r) next[r] = displacements[r];
  for (size_t i = first; i < first + count; ++i) {
    if (owners[i] == me) {
      block.examples[i] = &own(i);
      block.labels[i] = part.labels[indices[i] - offset];
      continue;
    }
    const IndexValuePair* header = units.data() + next[owners[i]];
    next[owners[i]] += 1 + static_cast<int>(header->index);
    std::vector<IndexValuePair>& pairs = block.storage[stored].pairs;
    pairs.assign(header + 1, header + 1 + header->index);
    // A slot that once held a long example gives the memory back.
    if (pairs.capacity() > 2 * pairs.size() + 64) pairs.shrink_to_fit();
    block.examples[i] = &block.storage[stored++];
    block.labels[i] = static_cast<int>(header->value);
  }
}

namespace {

// Keeps the terms of this process's part instead of adding them: they are
// added once the running sums of the parts before it are here.
class TermRecorder : public OrderedSum {
 public:
  void add(const double* terms, size_t count) override {
    recorded.insert(recorded.end(), terms, terms + count);
  }
  std::vector<double> recorded;
};

// The plain sum in order, as one process sums the squared norms.
class PlainSum : public OrderedSum {
 public:
  void add(const double* terms, size_t count) override {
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
  sum_in_rank_order(group, sum.sums,
                    [&] { sum.add(terms.data(), terms.size()); });
}

double PartScoringSet::mean_squared_norm() const {
  const size_t own = std::min(part.examples.size(), part.labels.size());
  std::vector<double> norms(own);
  for (size_t i = 0; i < own; ++i) norms[i] = part.examples[i].snorm();
  PlainSum sum;
  sum_in_rank_order(group, sum.sums, [&] { sum.add(norms.data(), own); });
  // Parts read from data files hold a label for every example.
  const uint64_t count = std::min(examples, labels);
  return count == 0 ? 0 : sum.sums[0] / static_cast<double>(count);
}

}  // namespace brisvel
