// One training from zero, the same code path for every trainer: the draws,
// made a block at a time and fetched from the example source, the
// iterations, and what the trainer keeps between them (nothing, the running
// average, or the best checkpoint on a validation sample).
#ifndef BRISVEL_TRAINING_TRAINING_H
#define BRISVEL_TRAINING_TRAINING_H

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "data/WeightVector.h"
#include "training/example_source.h"
#include "training/random_generator.h"
#include "training/scoring_set.h"
#include "training/sgd_step.h"
#include "training/train_observer.h"
#include "training/train_params.h"
#include "training/train_results.h"

// Throws a BrisvelError for a training that cannot run on n examples: a
// negative validation sample, draws from an empty set, or from a set larger
// than the generator's range.
void check_trainable(uint64_t n, const TrainParams& params);

class Training {
 public:
  // Builds the iterate and, for the averaging and validating trainers, the
  // kept vector, all zero.
  Training(uint32_t dimension, const TrainParams& params);

  // Makes every draw of the training (the validating trainer's sample and
  // checkpoints first) and runs iterations t = 2 ... num_iters + 1.
  void run(ExampleSource& source, RandomGenerator& generator,
           TrainObserver* observer);

  // The vector the trainer returns.
  const WeightVector& result() const;

  TrainParams params;
  WeightVector w;                    // the iterate
  std::optional<WeightVector> kept;  // the average or the best checkpoint

 private:
  void draw_validation(ExampleSource& source, RandomGenerator& generator,
                       uint32_t n);
  void after_iteration(long long t);
  void report(TrainObserver& observer, long long t);

  StepScratch scratch;
  // The averaging trainer: the weight of each averaged iterate, and how many
  // have been added.
  double average_divisor = 0;
  long long averaged = 0;
  // The validating trainer.
  ExampleBlock sample;
  std::vector<long long> checkpoints;
  size_t next_checkpoint = 0;
  double best_objective = 1.0;
};

// One whole training as the experiment runner runs it: the clock starts
// before the vectors are built; after the last iteration the returned vector
// is measured on both sets, and the vectors are released. What diverged is
// measured as it is: a table row may show it.
TrainResults train_and_measure(ExampleSource& source, const ScoringSet& train,
                               const ScoringSet& test, uint32_t dimension,
                               const TrainParams& params,
                               RandomGenerator& generator,
                               TrainObserver* observer);

// One whole training as the trainers run it: train_and_measure, then the
// returned vector handed to output (which may write it) before the vectors
// are released. A vector or objective that is not finite throws instead: it
// is never written or reported as a result.
TrainResults run_training(
    ExampleSource& source, const ScoringSet& train, const ScoringSet& test,
    uint32_t dimension, const TrainParams& params, RandomGenerator& generator,
    TrainObserver* observer,
    const std::function<void(const WeightVector&)>& output);

#endif
