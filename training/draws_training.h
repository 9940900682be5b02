// The training of the draws with replacement, one code path for every
// trainer of them: the draws, made a block at a time and fetched from the
// example source, the iterations (step.h), and around them the policy of
// what the trainer returns (iterate_policy.h: the last iterate, the average,
// the best checkpoint on a validation sample).
#ifndef BRISVEL_TRAINING_DRAWS_TRAINING_H
#define BRISVEL_TRAINING_DRAWS_TRAINING_H

#include <cstdint>
#include <memory>
#include <vector>

#include "data/WeightVector.h"
#include "options/train_params.h"
#include "training/iterate_policy.h"
#include "training/resume.h"
#include "training/sampling.h"
#include "training/step.h"
#include "training/trainer.h"

namespace brisvel {

// Throws a BrisvelError for a training of the SGD family that cannot run on
// n examples: a negative validation sample, draws or passes over an empty
// set, or over a set larger than the generator's range; or a mini-batch or
// validation sample whose buffers need more memory than the process can
// have (memory_limit()), so that it is refused before it is allocated.
void check_trainable(uint64_t n, const TrainParams& params);

class Training : public Trainer {
 public:
  // The zero iterate, or start's weights (dimension values, its squared
  // norm summed in coordinate order), which a validating trainer keeps
  // until a checkpoint scores better; the policy of params.trainer.
  Training(ExampleSource& source, uint32_t dimension, const TrainParams& params,
           const std::vector<double>* start = nullptr);

  // Makes every draw of the training (the policy's first) and runs
  // iterations t = 2 ... num_iters + 1, after params.iterations_done; with
  // checkpoints, writes its state every so many iterations and at the end,
  // or first resumes the state of one (replaying its draws) and runs from
  // its iteration on.
  void run(RandomGenerator& generator, TrainObserver* observer,
           const TrainerCheckpoints& saving = TrainerCheckpoints()) override;
  const WeightVector& result() const override { return policy->result(w); }
  // The state after iteration t - 1, from which iteration t goes on: the
  // iterate and the policy's (values, multiplier and squared norm, to the
  // bit); and the same read back.
  void report(TrainResults& results) override;

  TrainParams params;
  WeightVector w;  // the iterate

 private:
  void fields(CheckpointFields& f) override;
  void iterate(RandomGenerator& generator, TrainObserver* observer,
               const TrainerCheckpoints& saving);
  void write_checkpoint(const TrainerCheckpoints& saving);

  ExampleSource& source;
  std::unique_ptr<IteratePolicy> policy;
  bool started = false;  // from a start vector
  long long t = 2;       // the next iteration
  StepScratch scratch;
};

}  // namespace brisvel

#endif
