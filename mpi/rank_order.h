// Sums that are defined in a set's order, over a set held in parts, one a
// process in rank order. Each process computes the terms of its part on its
// own, in parallel with the others; then the running sums travel from rank
// to rank, each process adding its terms in order to the sums of the parts
// before it, so that every addition is the one that one process holding
// the whole set would make. The last sums are then every process's.
#ifndef BRISVEL_MPI_RANK_ORDER_H
#define BRISVEL_MPI_RANK_ORDER_H

#include <functional>

#include "mpi/process_group.h"

constexpr int kRunningSums = 3;

// Meets first (see process_group.h); then sums holds, in each process in
// turn, the running sums of the parts before it while add_own_terms adds
// its part's terms to them; after the call every process holds the sums
// over the whole set. add_own_terms must not throw.
void sum_in_rank_order(ProcessGroup& group, double (&sums)[kRunningSums],
                       const std::function<void()>& add_own_terms);

#endif
