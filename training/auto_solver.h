// The automatic solver: the dual solver (dual_solver.h), to its bits where
// it reaches -tol, handing its point to Newton's method (newton_solver.h)
// where, at the rate of its last rounds, it would stop above -tol at its
// cap. And what a training that ends above -tol is told: the cause
// measured, and the remedies.
#ifndef BRISVEL_TRAINING_AUTO_SOLVER_H
#define BRISVEL_TRAINING_AUTO_SOLVER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "options/param_table.h"
#include "options/train_params.h"
#include "training/checkpoint.h"
#include "training/partitions.h"
#include "training/trainer.h"

namespace brisvel {

// The rule of the hand-over: whether the relative gap of the last measured
// round, falling at its rate since the measurement of the last power of two
// up to half the rounds (log gap linear in the rounds), stays above tol at
// the cap.
class HandOverRule {
 public:
  HandOverRule(double tol, long long cap) : tol(tol), cap(cap) {}
  // After a measured round: true hands over.
  bool after(long long round, double relative_gap);
  // The decision at the last measurement.
  bool hands_over() const;
  // The measurements, in a checkpoint's keys and back.
  void save(Checkpoint& c) const;
  void restore(const Checkpoint& c);

  // No decision before this many rounds: the first rounds' rate says
  // little of the later ones'.
  static constexpr long long kFirstDecision = 16;

 private:
  double tol;
  long long cap;
  std::pair<long long, double> current{0, 0};        // the last measured
  std::vector<std::pair<long long, double>> powers;  // the last two of 2^k
};

// The trainer: the dual's alone where params.hands_over is off (across
// processes), else the dual's and then, where it hands over, Newton's. The
// dual's checkpoints keep the rule's measurements and its decision, so that
// a resumed run hands over where the run never stopped does.
std::unique_ptr<Trainer> make_auto_trainer(PartitionedSet& set,
                                           uint32_t dimension,
                                           const TrainParams& params,
                                           const TrainerStart& start);

// "R rounds", "R rounds and N Newton iterations", "N Newton iterations".
std::string ran_for(const TrainResults& results);

// What a training that ended above tol is told after its gap: the causes
// measured, and the remedies ("; try ...").
std::string convergence_advice(const TrainResults& results, ParamFront front,
                               bool newton = true);

}  // namespace brisvel

#endif
