// The examples of a training set held in parts, one a process. Every process
// makes the same draws (from the same generator) and runs the same
// iterations on the replicated weight vector; for each block of draws the
// processes that hold the drawn examples send them to all, so that every
// process has the block's examples in draw order, bit for bit the ones one
// process holding the whole set would use.
//
// A set to be scored that is held in parts, one a process in rank order
// (the training and test sets of a training across processes). Each process
// scores its own examples, on its threads, while the others score theirs;
// the sums are then taken in the set's order by handing the running sums
// from rank to rank (rank_order.h), so they are those of one process.
// Every process calls each function with the same vector.
#ifndef BRISVEL_MPI_PART_SETS_H
#define BRISVEL_MPI_PART_SETS_H

#include <mpi.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "data/simple_sparse_vec_hash.h"
#include "mpi/data_parts.h"
#include "mpi/process_group.h"
#include "training/sampling.h"
#include "training/scoring.h"

namespace brisvel {

// The draws of a block, and of one exchange: every process holds the
// others' drawn examples of a block, so blocks are kept small (a few MiB of
// examples); a block larger than this (a validation sample, a large batch)
// is exchanged this many draws at a time.
constexpr size_t kGatherDraws = 2048;

class GatheredSource : public ExampleSource {
 public:
  // part: this process's examples, the layout's part group.rank().
  GatheredSource(ProcessGroup& group, const DataSet& part,
                 const PartLayout& layout);
  ~GatheredSource() override;
  GatheredSource(const GatheredSource&) = delete;
  GatheredSource& operator=(const GatheredSource&) = delete;

  uint64_t size() const override { return layout.total(); }
  size_t block_draws() const override { return kGatherDraws; }
  // Every process calls it with the same indices. The block points into
  // this process's part for its own draws and into block.storage for the
  // others'.
  void fetch(const uint32_t* indices, size_t count,
             ExampleBlock& block) override;

  ProcessGroup& group;
  const DataSet& part;
  const PartLayout layout;

 private:
  // The example of a place in the set that this process holds.
  ExampleView own(uint32_t index) const;
  // Meets; lays out every process's units of the draws [first, first +
  // count) (none with one process) and returns their total.
  uint64_t lay_out_units(const uint32_t* indices, size_t first, size_t count);
  void exchange(const uint32_t* indices, size_t first, size_t count,
                std::vector<IndexValuePair>& units, ExampleBlock& block);
  // The block's examples from this part and from units.
  void take_examples(const uint32_t* indices, size_t first, size_t count,
                     const std::vector<IndexValuePair>& units,
                     ExampleBlock& block);

  std::vector<int> owners;  // of each draw of a fetch
  // An exchange's buffer (one of block.storage) is in units of one pair:
  // each example is a header (its pair count as the index, its label as the
  // value) and its pairs.
  std::vector<int> counts, displacements;  // in units, one a process
  MPI_Datatype unit_type;
};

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

}  // namespace brisvel

#endif
