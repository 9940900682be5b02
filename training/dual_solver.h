// Dual coordinate ascent for the linear SVM, in partitions.
//
// The problem. The primal objective
//   P(w) = lambda/2 |w|^2 + (1/n) sum_i c_i max(0, 1 - y_i <w, x_i>),
// c_i the weight of example i's hinge term (its class's times its own; 1
// without weights; a bias is one more feature of every example), has, with
// C = 1 / (lambda n), the dual
//   D(alpha) = lambda (sum_i alpha_i - 1/2 |w(alpha)|^2),
//   0 <= alpha_i <= U_i = C c_i,   w(alpha) = sum_i alpha_i y_i x_i,
// the L1-loss SVM dual times lambda, so that P(w(alpha)) >= P* >= D(alpha)
// for every feasible alpha: the gap P - D bounds the objective's distance
// to the optimum P*, and certifies it.
//
// The method. Coordinate ascent on D, after Hsieh, Chang, Lin, Keerthi and
// Sundararajan, "A Dual Coordinate Descent Method for Large-scale Linear
// SVM", ICML 2008: a step maximizes D over one alpha_i in closed form,
//   alpha_i <- min(max(alpha_i - G / Q_ii, 0), U_i),
//   G = y_i <w, x_i> - 1,  Q_ii = |x_i|^2,
// and keeps w = w(alpha) by adding the change times y_i x_i; with their
// shrinking: an example at a bound whose gradient pushes it further out is
// set aside (and brought back when the weights make it violate its bound).
//
// In K partitions, after CoCoA+ (Ma, Smith, Jaggi, Jordan, Richtarik and
// Takac, "Adding vs. Averaging in Distributed Primal-Dual Optimization",
// ICML 2015; Jaggi, Smith, Takac, Terhorst, Krishnan, Hofmann and Jordan,
// "Communication-Efficient Distributed Dual Coordinate Ascent", NIPS 2014):
// a round runs the steps of every partition (partitions.h) on its own
// examples against the round's weights w, each step of partition k seeing
// w + sigma' dw_k, dw_k the partition's own change so far, with its
// curvature scaled by sigma' (G / (sigma' Q_ii)); the partitions' changes
// are then added to w (gamma = 1). sigma' = K is the scaling that is safe
// for adding whatever the data. With K = 1 a round is one epoch of the
// sequential method on w itself.
//
// The draws. Every round takes K values from the run's generator, one for
// each partition in partition order; partition k's value orders its round
// (shuffle_by_splitmix, dual_steps.h).
//
// The gap decomposes over the examples: with m_i = y_i <w, x_i>,
// P - D = lambda sum_i U_i max(0, 1 - m_i) - alpha_i (1 - m_i), each term
// at least 0, and 0 for an example set aside at its bound. Each step adds
// its example's term (before the step) to an estimate of the gap; when the
// estimate (scaled by the ratio of gap and estimate at the last
// measurement) is below twice tol, and in rounds 1, 2, 4, 8, ..., the round
// measures P(w) over the whole set (summed as the final measurement sums
// it) and brings back the examples set aside that violate their bound. The
// training stops when the measured (P - D) / P is below tol, or after the
// rounds allowed.
//
// A start (a model continued) gives the variables that its margins call
// for under the hinge smoothed over [1 - h, 1 + h] (its bound below the
// band, 0 above, half of it on the margin), scaled along their ray to D's
// maximum there so that D(start) >= D(0); w starts as their image (any
// feasible alpha is a start of the ascent, and w must be its image). A
// caller's kept variables start it instead. Either way the start's weights
// w0 are an incumbent: P(w0), measured once, bounds every gap (min(P(w),
// P(w0)) - D, still a certificate since D <= P* for any feasible alpha),
// the training stops at once where it is within tol, and it returns w0
// where P(w0) is below the rounds' P, so that a continued training never
// ends above its start. A resumed checkpoint takes its start again, for the
// same incumbent.
#ifndef BRISVEL_TRAINING_DUAL_SOLVER_H
#define BRISVEL_TRAINING_DUAL_SOLVER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/WeightVector.h"
#include "options/param_table.h"
#include "options/train_params.h"
#include "training/partitions.h"
#include "training/resume.h"
#include "training/sampling.h"
#include "training/scoring.h"
#include "training/trainer.h"

namespace brisvel {

// The partitions a training on this many examples uses.
int partitions_for(const TrainParams& params, uint64_t examples);

// Throws where a training of the dual solver cannot start: a set without
// examples, a start of another dimension.
void check_dual_trainable(PartitionedSet& set, uint32_t dimension,
                          const TrainerStart& start);

// The dual solver's trainer over the set (which it asks to hold the
// examples of this process's partitions), from the start's variables or
// weights unless it resumes a checkpoint.
std::unique_ptr<Trainer> make_dual_trainer(PartitionedSet& set,
                                           uint32_t dimension,
                                           const TrainParams& params,
                                           const TrainerStart& start);

// Asked after each round that measured P, before the last, by a caller that
// may take the training over (the automatic solver): true ends the rounds
// there, the certificate that round's.
using DualHandOver = std::function<bool(const DualOutcome& last)>;
std::unique_ptr<Trainer> make_dual_trainer(PartitionedSet& set,
                                           uint32_t dimension,
                                           const TrainParams& params,
                                           const TrainerStart& start,
                                           DualHandOver hand_over);

// One whole training of the dual solver as run_training runs an SGD one:
// the clock, the training (from the start's margins, where given; see
// above) with its checkpoints, the measurement on both sets (results.dual
// holds the certificate), and the vector handed to output. The dimension
// covers the held examples' indices. A vector or objective that is not
// finite throws instead.
TrainResults run_dual_training(
    PartitionedSet& set, const ScoringSet& train, const ScoringSet& test,
    uint32_t dimension, const TrainParams& params, RandomGenerator& generator,
    TrainObserver* observer,
    const std::function<void(const WeightVector&)>& output,
    const std::vector<double>* start = nullptr,
    const TrainerCheckpoints& checkpoints = TrainerCheckpoints(),
    const DualVariablesIo& variables = DualVariablesIo());

// Why a training of the dual solver ended above its tolerance tol, in one
// line ("stopped after R rounds at the relative duality gap G, not below
// -tol T", the option named as the edge names it, then the causes and
// remedies; newton: whether Newton's method could run, as it cannot across
// processes), or nothing: the warning of train and the estimator alike.
std::optional<std::string> dual_convergence_warning(const TrainResults& results,
                                                    double tol,
                                                    ParamFront front,
                                                    bool newton = true);

}  // namespace brisvel

#endif
