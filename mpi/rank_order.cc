/*
 * Chains a blocking receive, the caller's additions and a send through the ranks, so that they add
 * one after another, then broadcasts the last rank's sums.
 */
#include "mpi/rank_order.h"

void sum_in_rank_order(ProcessGroup& group, double (&sums)[kRunningSums],
                       const std::function<void()>& add_own_terms) {
  group.meet_or_stop();
  constexpr int kTag = 1;
  const int rank = group.rank(), last = group.size() - 1;
  if (rank > 0)
    MPI_Recv(sums, kRunningSums, MPI_DOUBLE, rank - 1, kTag, group.comm,
             MPI_STATUS_IGNORE);
  add_own_terms();
  if (rank < last)
    MPI_Send(sums, kRunningSums, MPI_DOUBLE, rank + 1, kTag, group.comm);
  MPI_Bcast(sums, kRunningSums, MPI_DOUBLE, last, group.comm);
}
