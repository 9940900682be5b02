// A set to be scored that is held in parts, one a process in rank order
// (the training and test sets of a training across processes). Each process
// scores its own examples, on its threads, while the others score theirs;
// the sums are then taken in the set's order by handing the running sums
// from rank to rank (rank_order.h), so they are those of one process.
// Every process calls each function with the same vector.
#ifndef BRISVEL_MPI_PART_SCORING_SET_H
#define BRISVEL_MPI_PART_SCORING_SET_H

#include <cstdint>

#include "data/data_set.h"
#include "mpi/process_group.h"
#include "training/scoring_set.h"

class PartScoringSet : public ScoringSet {
 public:
  // part: this process's examples; examples and labels: the whole set's.
  PartScoringSet(ProcessGroup& group, const DataSet& part, uint64_t examples,
                 uint64_t labels)
      : group(group), part(part), examples(examples), labels(labels) {}
  uint64_t example_count() const override { return examples; }
  uint64_t label_count() const override { return labels; }
  void accumulate(const WeightVector& w, OrderedSum& sum) const override;
  double mean_squared_norm() const override;

  ProcessGroup& group;
  const DataSet& part;
  const uint64_t examples, labels;
};

#endif
