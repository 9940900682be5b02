// The examples of a training set held in parts, one a process. Every process
// makes the same draws (from the same generator) and runs the same
// iterations on the replicated weight vector; for each block of draws the
// processes that hold the drawn examples send them to all, so that every
// process has the block's examples in draw order, bit for bit the ones one
// process holding the whole set would use.
#ifndef BRISVEL_MPI_GATHERED_SOURCE_H
#define BRISVEL_MPI_GATHERED_SOURCE_H

#include <mpi.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "data/data_set.h"
#include "mpi/part_layout.h"
#include "mpi/process_group.h"
#include "training/example_source.h"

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
  void exchange(const uint32_t* indices, size_t first, size_t count,
                size_t& stored, ExampleBlock& block);

  std::vector<int> owners;  // of each draw of a fetch
  // The exchange buffer, in units of one pair: each example is a header
  // (its pair count as the index, its label as the value) and its pairs.
  std::vector<IndexValuePair> units;
  std::vector<int> counts, displacements;  // in units, one a process
  MPI_Datatype unit_type;
};

#endif
