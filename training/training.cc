/*
 * Turns parameters into a runnable training in two stages: a check that throws at once, then a
 * maker that builds the trainer when run_trainer calls it. choose_trainer picks among the solvers,
 * while train_and_measure and run_training go straight to the SGD family and differ in how the
 * result ends. The other functions settle what is recorded of a training and how far apart its
 * checkpoints lie.
 */
#include "training/training.h"

#include <algorithm>
#include <memory>

#include "data/brisvel_error.h"
#include "training/auto_solver.h"
#include "training/block_solver.h"
#include "training/dual_solver.h"
#include "training/newton_solver.h"
#include "training/passes.h"

namespace brisvel {

namespace {

// The SGD family's trainer: in passes, or with draws with replacement; its
// automatic step offset taken from the training set once the clock runs.
TrainerMaker sgd_trainer(const TrainerInputs& in, const TrainParams& params,
                         const TrainerStart& start) {
  // Runs here, outside the lambda, so parameters that cannot train throw before a clock starts.
  check_trainable(in.source->size(), params);
  // The captures are copies, but in and start hold plain pointers: the source, the scoring set and
  // the start's weights must outlive the maker and the trainer it makes.
  return [in, params, start]() -> std::unique_ptr<Trainer> {
    // A captured copy is const inside the lambda, so the computed offset goes into a second one.
    TrainParams resolved = params;
    if (params.eta_offset_auto)
      resolved.eta_offset =
          auto_eta_offset(params.lambda, in.train->mean_squared_norm());
    if (params.passes.on)
      return std::make_unique<PassTraining>(*in.source, in.dimension, resolved,
                                            start.weights);
    return std::make_unique<Training>(*in.source, in.dimension, resolved,
                                      start.weights);
  };
}

}  // namespace

TrainerMaker choose_trainer(const TrainerInputs& in, const TrainParams& params,
                            const TrainerStart& start) {
  // Blocks are tested before the solver, so in.set and in.source may be null on this path; kAuto
  // is accepted and trains by blocks too.
  if (in.blocks != nullptr) {
    if (params.solver != Solver::kDual && params.solver != Solver::kAuto)
      throw training_error(
          "a set read by blocks (-memory) trains the dual "
          "solver alone");
    check_block_trainable(*in.blocks, in.dimension, start);
    return [in, params] {
      return make_block_trainer(*in.blocks, in.dimension, params);
    };
  }
  switch (params.solver) {
    case Solver::kSgd:
      return sgd_trainer(in, params, start);
    case Solver::kDual:
      check_dual_trainable(*in.set, in.dimension, start);
      return [in, params, start] {
        return make_dual_trainer(*in.set, in.dimension, params, start);
      };
    case Solver::kNewton:
      check_newton_trainable(*in.set, in.dimension, params, start);
      return [in, params, start] {
        return make_newton_trainer(*in.set, in.dimension, params, start);
      };
    case Solver::kAuto:
      check_dual_trainable(*in.set, in.dimension, start);
      return [in, params, start] {
        return make_auto_trainer(*in.set, in.dimension, params, start);
      };
  }
  // Each case above returns, so only a value outside the enumerators arrives here.
  throw BrisvelError(ErrorKind::kTraining, "a solver of no trainer");
}

TrainParams recorded_params(const TrainParams& params, uint64_t n) {
  // kAuto is replaced in the copy first, so that the partitions' test below covers it as well as
  // kDual.
  TrainParams recorded = params;
  // The automatic solver records the dual's training, which it is where
  // the dual converges (where Newton's ran, train_classifier says so).
  if (params.solver == Solver::kAuto) recorded.solver = Solver::kDual;
  // By blocks the steps run in the set's order, in no partitions.
  if (recorded.solver == Solver::kDual && params.memory_mib == 0)
    recorded.dual.partitions = partitions_for(params, n);
  return recorded;
}

void record_solver_ran(const TrainParams& params,
                       const std::vector<TrainResults>& results,
                       TrainParams& recorded) {
  if (params.solver != Solver::kAuto) return;
  // One result with Newton iterations is enough to record kNewton for the whole set of results; an
  // empty list records kDual.
  recorded.solver = Solver::kDual;
  for (const TrainResults& r : results)
    if (r.dual.newton_iterations > 0) recorded.solver = Solver::kNewton;
}

long long checkpoint_spacing(const TrainParams& p) {
  if (p.checkpoint_every > 0) return p.checkpoint_every;
  if (p.solver == Solver::kDual || p.solver == Solver::kAuto)
    return kDefaultCheckpointRounds;
  if (p.passes.on) return 1;  // every pass
  // A tenth rounded up: 25 iterations give 34 / 10 = 3, and 0 gives 0, raised to 1. The cast comes
  // before the addition so that a count near the int limit cannot overflow.
  return std::max<long long>(1, (static_cast<long long>(p.num_iters) + 9) / 10);
}

TrainResults train_and_measure(ExampleSource& source, const ScoringSet& train,
                               const ScoringSet& test, uint32_t dimension,
                               const TrainParams& params,
                               RandomGenerator& generator,
                               TrainObserver* observer) {
  // Without a set or blocks these inputs suit the SGD family alone, so sgd_trainer is called
  // directly and params.solver is not consulted.
  const TrainerInputs in{&source, nullptr, &train, dimension};
  return run_trainer(sgd_trainer(in, params, TrainerStart()), train, test,
                     params, generator, observer, TrainerCheckpoints(),
                     TrainingEnd{false, nullptr});
}

TrainResults run_training(
    ExampleSource& source, const ScoringSet& train, const ScoringSet& test,
    uint32_t dimension, const TrainParams& params, RandomGenerator& generator,
    TrainObserver* observer,
    const std::function<void(const WeightVector&)>& output,
    const std::vector<double>* start, const TrainerCheckpoints& checkpoints) {
  const TrainerInputs in{&source, nullptr, &train, dimension};
  // A null start leaves from.weights null, which means training from zero.
  TrainerStart from;
  from.weights = start;
  return run_trainer(sgd_trainer(in, params, from), train, test, params,
                     generator, observer, checkpoints,
                     TrainingEnd{true, output});
}

}  // namespace brisvel
