// One training of any solver: the one choice of its trainer from the
// parameters (the dual solver, the SGD family in passes or with draws with
// replacement), run as every training runs (trainer.h); and the SGD
// family's whole trainings as the experiment runner and the contract run
// them. The observers (observer.h) watch a training between its steps.
#ifndef BRISVEL_TRAINING_TRAINING_H
#define BRISVEL_TRAINING_TRAINING_H

#include <cstdint>
#include <functional>
#include <vector>

#include "data/WeightVector.h"
#include "options/train_params.h"
#include "training/draws_training.h"
#include "training/observer.h"
#include "training/partitions.h"
#include "training/resume.h"
#include "training/sampling.h"
#include "training/scoring.h"
#include "training/trainer.h"

namespace brisvel {

class BlockedSet;

// What a trainer trains on: the SGD family draws its examples from the
// source, the dual solver holds its partitions of the set (either may be
// null where its solver is not chosen); the training set's scores give the
// step's automatic offset; the weights have this dimension.
struct TrainerInputs {
  ExampleSource* source = nullptr;
  PartitionedSet* set = nullptr;
  const ScoringSet* train = nullptr;
  uint32_t dimension = 0;
  // A training set read a block at a time: the dual solver by blocks.
  const BlockedSet* blocks = nullptr;
};

// The one place where the solver is chosen, from params.solver and
// params.passes.on: checks at once that the training can run (it throws
// before any clock starts), and gives the maker of its trainer, which
// run_trainer calls once the clock runs.
TrainerMaker choose_trainer(const TrainerInputs& inputs,
                            const TrainParams& params,
                            const TrainerStart& start = TrainerStart());

// The parameters as a model records its training: the dual solver's
// partitions as it chooses them for n examples; the automatic solver's as
// the dual's.
TrainParams recorded_params(const TrainParams& params, uint64_t n);

// Where the automatic solver trained, the record of the solver that ran:
// Newton's where it ran for a problem (its results count its iterations),
// else the dual's.
void record_solver_ran(const TrainParams& params,
                       const std::vector<TrainResults>& results,
                       TrainParams& recorded);

// The checkpoints' spacing of a training: the one asked for, else the
// solver's default (kDefaultCheckpointRounds; every pass in passes; a tenth
// of the iterations of the draws).
long long checkpoint_spacing(const TrainParams& params);

// One whole training of the SGD family as the experiment runner runs it:
// the clock starts before the vectors are built; after the last iteration
// the returned vector is measured on both sets, and the vectors are
// released. What diverged is measured as it is: a table row may show it.
TrainResults train_and_measure(ExampleSource& source, const ScoringSet& train,
                               const ScoringSet& test, uint32_t dimension,
                               const TrainParams& params,
                               RandomGenerator& generator,
                               TrainObserver* observer);

// One whole training of the SGD family as the trainers run it:
// train_and_measure (from start, where given: see Training), then the
// returned vector handed to output (which may write it) before the vectors
// are released. A vector or objective that is not finite throws instead:
// it is never written or reported as a result.
TrainResults run_training(
    ExampleSource& source, const ScoringSet& train, const ScoringSet& test,
    uint32_t dimension, const TrainParams& params, RandomGenerator& generator,
    TrainObserver* observer,
    const std::function<void(const WeightVector&)>& output,
    const std::vector<double>* start = nullptr,
    const TrainerCheckpoints& checkpoints = TrainerCheckpoints());

}  // namespace brisvel

#endif
