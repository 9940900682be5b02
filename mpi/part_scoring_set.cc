#include "mpi/part_scoring_set.h"

#include <algorithm>
#include <vector>

#include "mpi/rank_order.h"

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
