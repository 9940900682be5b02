// Newton's method in the primal for the linear SVM, with the dual solver's
// certificate.
//
// The problem is the dual solver's (dual_solver.h):
//   P(w) = lambda/2 |w|^2 + (1/n) sum_i c_i max(0, 1 - y_i <w, x_i>),
// c_i the weight of example i's hinge term (its class's times its own; a
// bias is one more feature), with the dual D(alpha) = lambda (sum_i alpha_i
// - 1/2 |w(alpha)|^2), 0 <= alpha_i <= U_i = C c_i, C = 1 / (lambda n).
//
// The method, after Chapelle, "Training a Support Vector Machine in the
// Primal", Neural Computation 19(5), 2007: Newton's method on the hinge
// smoothed to a quadratic near its kink,
//   l_mu(z) = 0 (z <= 0), z^2 / (2 mu) (0 < z < mu), z - mu/2 (z >= mu),
// with the smoothing mu driven towards 0 by continuation. Over lambda,
//   F_mu(w) = 1/2 |w|^2 + sum_i U_i l_mu(1 - y_i <w, x_i>)
// is piecewise quadratic: its Hessian I + sum_{0 < z_i < mu} (U_i / mu)
// x_i x_i^T is solved exactly for a few hundred features (Cholesky) and by
// conjugate gradients with its diagonal as preconditioner beyond (as the
// trust-region Newton of Lin, Weng and Keerthi, JMLR 2008, with Hsia, Chiang
// and Lin's preconditioner, ACML 2018), and the step's length is the exact
// minimum along it (a one-dimensional piecewise quadratic, O(n) a trial).
//
// The certificate. At any w the smoothed loss's derivatives a_i =
// clip(z_i / mu, 0, 1) give the feasible dual point alpha_i = U_i a_i; D is
// taken at w(alpha) = sum_i alpha_i y_i x_i, summed anew, so P(w) - D(alpha)
// bounds P(w) - P* whatever the rounding. At the smoothed optimum w =
// w(alpha), and the gap is sum over the examples within mu of the kink of
// lambda U_i (z_i - z_i^2 / mu) <= lambda mu / 4 U_i: mu shrinks whenever
// the smoothed problem is solved better than the hinge's gap, until the
// relative gap is below a hundredth of -tol (its last iterations are
// cheap), or the iterations allowed have run.
//
// The products with the data (X v, X^T u) are each example's own, or sums
// over examples in fixed blocks of the set's order (of n and d alone) added
// in block order, and the other sums over examples run in the set's order,
// so the bits depend neither on the threads nor on the processes, each of
// which holds whole blocks (PartitionedSet::hold_blocks).
#ifndef BRISVEL_TRAINING_NEWTON_SOLVER_H
#define BRISVEL_TRAINING_NEWTON_SOLVER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "data/WeightVector.h"
#include "options/train_params.h"
#include "training/partitions.h"
#include "training/trainer.h"

namespace brisvel {

// How a Newton training ended, before the measurement: its iterations, D
// of its dual point (times lambda, as DualOutcome::dual), its own P, and its
// dual variables in held order.
struct NewtonEnd {
  long long iterations = 0;
  double dual = 0, primal = 0;
  std::vector<double> alpha;
};

// What makes the dual slow, measured on the held examples: the features'
// scales (the largest |value| of the widest column over that of the
// narrowest, of the columns with a value other than 0), and C = 1/(lambda n)
// times the examples' mean squared norm; the message of a training that
// ends above -tol names them.
struct ProblemScales {
  double spread = 1, c_norm = 0;
};
// across: the processes that hold the rest of the set (null: none), every
// one of which calls it, with the dimension.
ProblemScales measure_scales(const HeldExamples& held, uint64_t n,
                             double lambda, PartitionedSet* across = nullptr,
                             uint32_t dimension = 0);

// Runs Newton's method from w (of multiplier 1; the examples' indices below
// its dimension) on the held examples of a set of n, the whole set in its
// order, to a hundredth of params.dual.tol or params.newton.iterations; w
// ends as the result.
NewtonEnd newton_solve(const HeldExamples& held, uint64_t n,
                       const TrainParams& params, WeightVector& w);

// The same over the set, which it holds in Newton's blocks
// (PartitionedSet::hold_blocks): its dual variables are then those of
// set.examples().
NewtonEnd newton_solve(PartitionedSet& set, const TrainParams& params,
                       WeightVector& w);

// Throws where a training of this solver cannot start: no examples, a start
// of another dimension, a checkpoint (the method keeps none).
void check_newton_trainable(PartitionedSet& set, uint32_t dimension,
                            const TrainParams& params,
                            const TrainerStart& start);

// The trainer over the set (held in one partition, the set's order), from
// the start's variables (their w(alpha)) or weights, else zero.
std::unique_ptr<Trainer> make_newton_trainer(PartitionedSet& set,
                                             uint32_t dimension,
                                             const TrainParams& params,
                                             const TrainerStart& start);

// Fills results.dual as the dual solver does (P the measured objective, D
// of the Newton's dual point), with rounds and partitions those of a dual
// that ran first (0 without), the Newton's iterations and the scales.
void report_newton(const NewtonEnd& end, const ProblemScales& scales,
                   const TrainParams& params, long long rounds, int partitions,
                   uint64_t n, TrainResults& results);

}  // namespace brisvel

#endif
