// The training set held in parts for Newton's method (newton_solver.h),
// whose sums over the examples are taken in blocks, fixed ranges of the
// set's order: each process holds a run of whole blocks, the examples it
// read but those of a block that begins in an earlier part, which move to
// the process where their block begins (once: at most a block's a
// process). A problem's labels follow them, a word an example.
//
// The sums then run as one process runs them. A product's blocks travel as
// one running sum from rank to rank, each process adding its own blocks in
// order, in chunks so that the processes work at once on different
// coordinates; the last process hands the total on along the ranks again,
// so that each process sends at most two vectors of the product's length.
// Scalar sums travel the same way, a few values from rank to rank.
//
// The dual solver's calls go to its own set of the same parts
// (dual_parts.h).
#ifndef BRISVEL_MPI_NEWTON_PARTS_H
#define BRISVEL_MPI_NEWTON_PARTS_H

#include <mpi.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "data/simple_sparse_vec_hash.h"
#include "mpi/data_parts.h"
#include "mpi/dual_parts.h"
#include "mpi/exchange.h"
#include "mpi/process_group.h"
#include "training/partitions.h"

namespace brisvel {

// What Newton's exchanges cost this process, for -times.
struct NewtonTraffic {
  uint64_t moved_bytes = 0;     // the examples moved to their blocks
  long long products = 0;       // vector sums (products with the data)
  uint64_t product_bytes = 0;   // sent by them
  uint64_t largest_bytes = 0;   // by the largest (the factored system's)
  long long scalar_sums = 0;    // sums of a few values
  double exchange_seconds = 0;  // in the sums, waits included
};

// The part [first(r), first(r + 1)) of process r gives way to the run of
// whole blocks that begin in it: [start(r), start(r + 1)), start(r) the
// first block's beginning at or after first(r) (n for none).
std::vector<uint64_t> block_runs(const PartLayout& layout, uint64_t blocks);

class MpiNewtonSet : public PartitionedSet {
 public:
  // part: this process's examples as read, the layout's part group.rank();
  // dual: the dual solver's set of the same parts.
  MpiNewtonSet(ProcessGroup& group, const DataSet& part,
               const PartLayout& layout, MpiPartitionedSet& dual,
               NewtonTraffic& traffic);
  ~MpiNewtonSet() override;
  MpiNewtonSet(const MpiNewtonSet&) = delete;
  MpiNewtonSet& operator=(const MpiNewtonSet&) = delete;

  uint64_t size() override { return layout.total(); }
  void hold(const PartitionPlan& plan, const ClassWeights& classes) override;
  PartitionRun held() const override;
  const HeldExamples& examples() const override;
  void sum_changes(const std::vector<WeightChange>& changes, uint32_t d,
                   std::vector<double>& sum) override {
    dual.sum_changes(changes, d, sum);
  }
  void share(WeightVector& w) override { dual.share(w); }
  void sum_over_partitions(double (&sums)[kPartitionSums],
                           const std::function<void()>& add_own) override {
    dual.sum_over_partitions(sums, add_own);
  }
  void sum_in_set_order(const WeightVector& w, const double* hinge_arguments,
                        OrderedSum& sum) override {
    dual.sum_in_set_order(w, hinge_arguments, sum);
  }
  bool writes() const override { return group.rank() == 0; }
  std::vector<double> in_set_order(const std::vector<double>& own) override;
  std::vector<uint8_t> in_set_order(const std::vector<uint8_t>& own) override {
    return dual.in_set_order(own);
  }
  std::vector<double> in_partition_order(
      const std::vector<double>& own) override {
    return dual.in_partition_order(own);
  }

  void hold_blocks(uint64_t blocks, const ClassWeights& classes) override;
  void sum_in_held_order(double* sums, int count,
                         const std::function<void()>& add_own) override;
  void add_blocks_in_order(const double* own, uint64_t count, size_t length,
                           double* out) override;
  void max_of_all(std::vector<double>& values) override;
  int processes() const override { return group.size(); }

  ProcessGroup& group;
  const DataSet& part;
  const PartLayout layout;
  MpiPartitionedSet& dual;
  NewtonTraffic& traffic;

 private:
  void move_examples(uint64_t blocks);
  void send_labels();

  bool newton = false;         // whether the last hold was Newton's
  uint64_t planned = 0;        // the blocks held (0: none yet)
  std::vector<uint64_t> runs;  // block_runs of the plan
  // This process's run: its own examples [kept_begin, kept_end) of its
  // part, then those that arrived from later processes, in rank order.
  uint64_t kept_begin = 0, kept_end = 0;
  std::vector<IndexValuePair> arrived;  // headers (pair counts) and pairs
  std::vector<ExampleView> arrived_views;
  std::vector<int> labels;  // of the run, the problem's
  HeldExamples held_;
  Exchange exchange, label_exchange;
  MPI_Datatype unit_type;
};

}  // namespace brisvel

#endif
