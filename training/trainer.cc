/*
 * Runs one training from start to measured result and refuses inputs or outcomes that cannot give
 * a model. run_trainer builds the trainer, runs it, measures its vector and lets it amend the
 * results; only a checked end goes on to test for divergence, hand over and write output. Failures
 * leave as BrisvelError exceptions.
 */
#include "training/trainer.h"

#include <algorithm>
#include <cmath>

#include "data/brisvel_error.h"
#include "data/system/runtime.h"

namespace brisvel {

void check_start(uint64_t examples, uint32_t dimension,
                 const TrainerStart& start) {
  if (examples == 0) throw training_error("the training set holds no example");
  if (start.weights != nullptr && start.weights->size() != dimension)
    throw training_error("a start of " + std::to_string(start.weights->size()) +
                         " weights for a vector of " +
                         std::to_string(dimension));
}

// Only builds the error; the caller throws it.
BrisvelError training_error(const std::string& why) {
  return BrisvelError(ErrorKind::kTraining, "Cannot train: " + why);
}

void check_finite(const WeightVector& w, const TrainResults& results) {
  // Finite weights are not enough: a weight of 1e200 is finite, but its square overflows and makes
  // the objective infinite.
  if (!is_finite_vector(w) || !std::isfinite(results.obj_value))
    throw BrisvelError(ErrorKind::kTraining,
                       "Training diverged: the weights or the objective are "
                       "not finite numbers; no model was written");
}

void start_from(const std::vector<double>& start, WeightVector& w) {
  // Checked before the copy, which would otherwise run past the end of w.values or leave some
  // weights unset.
  if (start.size() != w.dimension)
    throw training_error("a start of " + std::to_string(start.size()) +
                         " weights for a vector of " +
                         std::to_string(w.dimension));
  std::copy(start.begin(), start.end(), w.values);
  // The copy writes the values directly, so the cached norm has to be summed anew.
  w.recompute_norm();
}

TrainResults run_trainer(const TrainerMaker& make, const ScoringSet& train,
                         const ScoringSet& test, const TrainParams& params,
                         RandomGenerator& generator, TrainObserver* observer,
                         const TrainerCheckpoints& checkpoints,
                         const TrainingEnd& end) {
  // Read before make, so that building the trainer counts as training time.
  const long start_seconds = cpu_seconds();
  if (observer != nullptr) observer->training_started();
  const std::unique_ptr<Trainer> trainer = make();
  trainer->run(generator, observer, checkpoints);
  TrainResults results = measure(
      trainer->result(), train, test, params.lambda, start_seconds,
      params.class_weights, observer != nullptr ? observer->cpu_spent() : 0);
  trainer->report(results);
  if (end.checked) {
    // Must precede the hand-over and the output, so that a diverged vector reaches neither.
    check_finite(trainer->result(), results);
    trainer->hand_over();
    if (end.output) end.output(trainer->result());
  }
  return results;
}

}  // namespace brisvel
