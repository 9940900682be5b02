// The dual solver over a set read a block at a time, for a set larger than
// memory (train -memory).
//
// The problem is the dual solver's (dual_solver.h): P(w) = lambda/2 |w|^2 +
// (1/n) sum_i c_i max(0, 1 - y_i <w, x_i>), its dual D(alpha) = lambda
// (sum_i alpha_i - |w(alpha)|^2 / 2) over 0 <= alpha_i <= C c_i, C = 1 /
// (lambda n), and the gap P(w(alpha)) - D(alpha) its certificate.
//
// The method: block minimization after Yu, Hsieh, Chang and Lin, "Large
// Linear Classification When Data Cannot Fit in Memory", KDD 2010. The set
// is cut into blocks that fit in memory (block_source.h), and a pass takes
// the blocks in the set's order: it reads a block (the next one is read
// meanwhile), and maximizes D over the block's variables, the others held,
// by sweeps of the dual solver's coordinate steps (dual_steps.h) on w
// itself. Every example's variable is kept from pass to pass (8 bytes an
// example) and w stays w(alpha). A sweep's order comes from one value of
// the run's generator; a block's visit ends after kBlockSweeps sweeps, or
// once its projected gradients span less than kBlockTolerance. So the
// blocks (fixed by -memory and the file) decide the bits, never the
// threads.
//
// The certificate. Pass r + 1 scores every block against w_r, the weights
// at its start, before it steps on the block: P(w_r) summed in the set's
// order as the measurement of the training set sums it, for the cost of one
// product an example. With D of the variables after pass r + 1 (any
// feasible alpha bounds P*), the training stops once (P(w_r) - D) / P(w_r)
// is below -tol and returns w_r; a training that runs out of passes
// measures its last weights in a pass of their own.
#ifndef BRISVEL_TRAINING_BLOCK_SOLVER_H
#define BRISVEL_TRAINING_BLOCK_SOLVER_H

#include <cstdint>
#include <memory>

#include "options/train_params.h"
#include "training/blocked_data.h"
#include "training/trainer.h"

namespace brisvel {

// Throws where a training by blocks cannot start: a set without examples, a
// start (-init) or kept variables, which it does not continue.
void check_block_trainable(const BlockedSet& set, uint32_t dimension,
                           const TrainerStart& start);

std::unique_ptr<Trainer> make_block_trainer(const BlockedSet& set,
                                            uint32_t dimension,
                                            const TrainParams& params);

}  // namespace brisvel

#endif
