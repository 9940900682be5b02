// A training of any solver behind one interface, and the one way that every
// training runs: the clock started before the trainer's vectors are built,
// the observer told, the training run, its result measured on both sets and
// its own report added; then, for a result to keep, the check that it is
// made of finite numbers before it is handed over.
#ifndef BRISVEL_TRAINING_TRAINER_H
#define BRISVEL_TRAINING_TRAINER_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/WeightVector.h"
#include "data/brisvel_error.h"
#include "options/train_params.h"
#include "training/checkpoint.h"
#include "training/observer.h"
#include "training/resume.h"
#include "training/sampling.h"
#include "training/scoring.h"

namespace brisvel {

// "Cannot train: <why>", the error of a training that cannot run.
BrisvelError training_error(const std::string& why);

// Throws "Training diverged: ..." where the weights or the objective are
// not finite numbers: a result that is not a number is never written or
// reported as one.
void check_finite(const WeightVector& w, const TrainResults& results);

// Sets w (of multiplier 1) to the start's weights, its squared norm summed
// in coordinate order; a start of another dimension throws.
void start_from(const std::vector<double>& start, WeightVector& w);

// The dual variables that a training starts from and ends with, in the
// set's order (a model holds weights alone; a caller that kept a training's
// variables for the same examples continues it from them): from, where
// given, instead of a start's margins, each brought within its bounds (the
// bounds move with lambda and the weights); into, where given, receives
// them (on the writing process).
struct DualVariablesIo {
  const std::vector<double>* from = nullptr;
  std::vector<double>* into = nullptr;
};

// Where a training starts: a model's weights (null: zero), and the dual
// solver's variables kept by the caller.
struct TrainerStart {
  const std::vector<double>* weights = nullptr;
  DualVariablesIo variables;
};

// Throws where a training of a set of this many examples cannot start
// from the start: a set without examples, a start of another dimension.
void check_start(uint64_t examples, uint32_t dimension,
                 const TrainerStart& start);

class Trainer {
 public:
  virtual ~Trainer() = default;
  // Makes every draw of the training and runs it to its end, telling the
  // observer (where not null) as it goes; with checkpoints, writes its state
  // every so often and when it ends, or first restores the state of one
  // (replaying its draws) and goes on from there.
  virtual void run(RandomGenerator& generator, TrainObserver* observer,
                   const TrainerCheckpoints& checkpoints) = 0;
  // The vector the training returns.
  virtual const WeightVector& result() const = 0;
  // The state from which the training goes on, into a checkpoint and back:
  // each trainer lists its fields once (CheckpointFields), for both.
  void save(Checkpoint& c) {
    CheckpointFields f = CheckpointFields::writer(c);
    fields(f);
  }
  void restore(const Checkpoint& c) {
    CheckpointFields f = CheckpointFields::reader(c);
    fields(f);
    restored();
  }
  // What the training knows of how it went (the iterations, the passes'
  // outcome, the dual certificate), into results measured on result().
  virtual void report(TrainResults& results) = 0;
  // Once the result is known to be finite: hands over what the caller keeps
  // beside the vector (the dual variables).
  virtual void hand_over() {}

 protected:
  virtual void fields(CheckpointFields& f) = 0;
  // After restore: what follows from the fields read.
  virtual void restored() {}
};

// Makes a trainer, once the training's clock runs.
using TrainerMaker = std::function<std::unique_ptr<Trainer>()>;

// What is done with a training's result: an experiment's row is measured as
// it is (unchecked); a result to keep (checked) throws where it is not
// finite, and is then handed to output (which may write it; may be empty).
struct TrainingEnd {
  bool checked = true;
  std::function<void(const WeightVector&)> output;
};

// Every training: the clock and the observer's training_started, the
// trainer made and run, its result measured on both sets (params' lambda
// and class weights, the observer's own time left out) and its report; then
// the end.
TrainResults run_trainer(const TrainerMaker& make, const ScoringSet& train,
                         const ScoringSet& test, const TrainParams& params,
                         RandomGenerator& generator, TrainObserver* observer,
                         const TrainerCheckpoints& checkpoints,
                         const TrainingEnd& end);

}  // namespace brisvel

#endif
