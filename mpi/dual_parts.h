// The dual solver's training set held in parts, one a process: process r of
// P runs the partitions [ceil(r K / P), ceil((r + 1) K / P)) and holds their
// examples. Reading cuts the file by bytes, and a partition's examples lie
// all over the set (partitions.h), so before the first round each process
// sends each of its examples to the process that runs its partition (one
// exchange of pairs, in steps of a few MiB so that no process holds a
// packed copy of its part; a problem's labels follow the same way, a word
// an example). The parts as read stay as they are, for the measurement.
//
// A round's changes of the weights are summed as one process sums them,
// partition after partition in order: the running sums go from rank to
// rank, each process adding its own partitions' changes in order, and the
// total then goes round to every process (exchange.h), so a process sends
// at most two d-vectors a round whatever the partitions. The objective of
// the gap is scored where the examples were read: each process scores its
// part as read with the round's weights (the same products as the held
// examples'), and the parts' sums travel from rank to rank, in the set's
// order.
#ifndef BRISVEL_MPI_DUAL_PARTS_H
#define BRISVEL_MPI_DUAL_PARTS_H

#include <mpi.h>

#include <cstdint>
#include <vector>

#include "data/simple_sparse_vec_hash.h"
#include "mpi/data_parts.h"
#include "mpi/exchange.h"
#include "mpi/process_group.h"
#include "training/partitions.h"

namespace brisvel {

// The partitions [first, end) of process rank of size: earlier ranks first,
// so with fewer partitions than processes some run none (and rank 0 always
// runs partition 0).
PartitionRun process_partitions(int rank, int size, int partitions);

// What the exchanges of a dual training cost this process, for -times.
struct DualTraffic {
  int partitions = 0;
  double moving_seconds = 0;    // the examples moved before the rounds
  uint64_t moved_bytes = 0;     // sent then
  double rounds_start = 0;      // wall seconds when the rounds began
  double rounds_end = 0;        // and when the last exchange of one ended
  long long rounds = 0;         // the weights' changes summed
  double exchange_seconds = 0;  // in the rounds' exchanges, waits included
  uint64_t sent_bytes = 0;      // by the rounds' exchanges
};

class MpiPartitionedSet : public PartitionedSet {
 public:
  // part: this process's examples as read, the layout's part group.rank().
  MpiPartitionedSet(ProcessGroup& group, const DataSet& part,
                    const PartLayout& layout, DualTraffic& traffic);
  ~MpiPartitionedSet() override;
  MpiPartitionedSet(const MpiPartitionedSet&) = delete;
  MpiPartitionedSet& operator=(const MpiPartitionedSet&) = delete;

  uint64_t size() override { return layout.total(); }
  void hold(const PartitionPlan& plan, const ClassWeights& classes) override;
  PartitionRun held() const override { return run; }
  const HeldExamples& examples() const override { return held_; }
  void sum_changes(const std::vector<WeightChange>& changes, uint32_t d,
                   std::vector<double>& sum) override;
  void share(WeightVector& w) override;
  void sum_over_partitions(double (&sums)[kPartitionSums],
                           const std::function<void()>& add_own) override;
  void sum_in_set_order(const WeightVector& w, const double* hinge_arguments,
                        OrderedSum& sum) override;
  bool writes() const override { return group.rank() == 0; }
  std::vector<double> in_set_order(const std::vector<double>& own) override;
  std::vector<uint8_t> in_set_order(const std::vector<uint8_t>& own) override;
  std::vector<double> in_partition_order(
      const std::vector<double>& own) override;

  ProcessGroup& group;
  const DataSet& part;
  const PartLayout layout;
  DualTraffic& traffic;

 private:
  void move_examples(const PartitionPlan& plan);
  void sort_by_runner(const PartitionPlan& plan);
  void send_examples();
  void list_in_set_order();
  void send_labels();
  // The end of a round's exchange that began at start, for -times.
  void exchanged_since(double start);
  template <class T>
  std::vector<T> gathered(const std::vector<T>& own, MPI_Datatype type);
  template <class T>
  std::vector<T> in_set_order_of(const std::vector<T>& own, MPI_Datatype type);

  // The plan whose examples are held (0 partitions: none yet).
  int planned = 0;
  PartitionRun run;
  HeldExamples held_;
  // The examples this process holds, in the set's order: those it received
  // from each process in rank order, its own among them; each one's place
  // in the set, its view, and its label of the problem.
  std::vector<uint64_t> places;
  std::vector<ExampleView> views;
  std::vector<int> labels;
  std::vector<IndexValuePair> arrived;  // the pairs received
  // Of each process q: the own examples sent to it (their places in the
  // part, in order), and where those received from it start in `places`.
  std::vector<std::vector<uint64_t>> sent_to;
  std::vector<uint64_t> received_from;  // one more than the processes
  std::vector<double> own_terms;        // the part's hinge arguments, measured
  Exchange exchange;
  PassedVectors passed;
  MPI_Datatype unit_type;
};

}  // namespace brisvel

#endif
