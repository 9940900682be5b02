// What the trainer of the draws with replacement returns, around its steps:
// the last iterate, the average of the last iterates, or the best of a few
// checkpoints on a validation sample (TrainerKind), one policy each. A
// policy sees the iterate after every step and may keep a vector of its
// own; it makes the draws of its own (the validation sample) before the
// steps' draws.
#ifndef BRISVEL_TRAINING_ITERATE_POLICY_H
#define BRISVEL_TRAINING_ITERATE_POLICY_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "data/WeightVector.h"
#include "options/train_params.h"
#include "training/averaging.h"
#include "training/observer.h"
#include "training/resume.h"
#include "training/sampling.h"
#include "training/step.h"

namespace brisvel {

class IteratePolicy {
 public:
  virtual ~IteratePolicy() = default;
  // The trainer's name in a checkpoint.
  virtual const char* key() const = 0;
  // Before every other draw of the training: its own, from n examples.
  virtual void draw(ExampleSource& /*source*/, RandomGenerator& /*generator*/,
                    uint32_t /*n*/) {}
  // How many values draw took from the generator.
  virtual uint64_t own_draws() const { return 0; }
  // A training that continues a model, not resumed: w is its start.
  virtual void start(const WeightVector& /*w*/) {}
  // After iteration t (2, 3, ...), whose step `step` tells, made w.
  virtual void after_iteration(const WeightVector& /*w*/, long long /*t*/,
                               const StepScratch& /*step*/) {}
  // Before the block's examples go (the next fetch may reuse their storage)
  // and before a checkpoint: what is pending is added.
  virtual void bring_up_to_date() {}
  // After the last iteration.
  virtual void finish() {}
  // Tells the observer after iteration t of total + 1 what the training
  // would return.
  virtual void report(TrainObserver& observer, long long t, long long total,
                      const WeightVector& w);
  // The vector the training returns, given the iterate.
  virtual const WeightVector& result(const WeightVector& w) const { return w; }
  // The policy's fields in the trainer's checkpoint.
  virtual void fields(CheckpointFields& f) = 0;
};

// The policy of params.trainer, for iterates of this dimension.
std::unique_ptr<IteratePolicy> make_iterate_policy(const TrainParams& params,
                                                   uint32_t dimension);

// The last iterate, as it is.
class LastIterate : public IteratePolicy {
 public:
  const char* key() const override { return "last"; }
  void fields(CheckpointFields& f) override;
};

// The average of the iterates after which fewer than num_avg iterations
// remain, added a block of iterations at a time (RunningAverage).
class AverageOfIterates : public IteratePolicy {
 public:
  AverageOfIterates(const TrainParams& params, uint32_t dimension);
  const char* key() const override { return "average"; }
  void after_iteration(const WeightVector& w, long long t,
                       const StepScratch& step) override;
  void bring_up_to_date() override { average.bring_up_to_date(); }
  void finish() override;
  void report(TrainObserver& observer, long long t, long long total,
              const WeightVector& w) override;
  const WeightVector& result(const WeightVector&) const override {
    return kept;
  }
  void fields(CheckpointFields& f) override;

 private:
  const int num_iters, num_avg;
  // The weight of each averaged iterate, how many have been added, and the
  // sum that adds them.
  const double divisor;
  long long averaged = 0;
  WeightVector kept;
  RunningAverage average;
};

// The best of five checkpoints (drawn) on a validation sample (drawn), the
// start (zero, or the model continued) until one scores better.
class BestOnValidation : public IteratePolicy {
 public:
  BestOnValidation(const TrainParams& params, uint32_t dimension);
  const char* key() const override { return "validate"; }
  void draw(ExampleSource& source, RandomGenerator& generator,
            uint32_t n) override;
  uint64_t own_draws() const override;
  void start(const WeightVector& w) override;
  void after_iteration(const WeightVector& w, long long t,
                       const StepScratch& step) override;
  const WeightVector& result(const WeightVector&) const override {
    return kept;
  }
  void fields(CheckpointFields& f) override;

 private:
  const TrainParams params;
  WeightVector kept;
  ExampleBlock sample;
  std::vector<long long> checkpoints;
  size_t next_checkpoint = 0;
  double best_objective = 1.0;
};

}  // namespace brisvel

#endif
