#include "training/iterate_policy.h"

#include <algorithm>
#include <string>

#include "data/brisvel_error.h"
#include "training/scoring.h"

namespace brisvel {

namespace {

// The keys of every trainer of the draws, which each holds whether it uses
// them or not (one without them holds 0, 1 and 0); a reader refuses a next
// checkpoint beyond the trainer's, and an average of more iterates than
// the trainer averages (most_averaged; -1: a key it sets aside).
void shared_fields(CheckpointFields& f, long long& averaged,
                   double& best_objective, size_t& next_checkpoint,
                   size_t checkpoints, long long most_averaged) {
  f.count("averaged", averaged);
  f.check([&](const Checkpoint& c) {
    if (most_averaged >= 0 && (averaged < 0 || averaged > most_averaged))
      throw file_error(c.path, "the checkpoint's averaged " +
                                   c.value("averaged") +
                                   " is more than the trainer's iterations");
  });
  f.number("best_objective", best_objective);
  f.count("next_checkpoint", next_checkpoint);
  f.check([&](const Checkpoint& c) {
    if (next_checkpoint > checkpoints)
      throw file_error(c.path, "the checkpoint's next_checkpoint " +
                                   c.value("next_checkpoint") +
                                   " is beyond the trainer's five");
  });
}

}  // namespace

void IteratePolicy::report(TrainObserver& observer, long long t,
                           long long total, const WeightVector& w) {
  observer.after_iteration(t - 1, total, w, 1.0);
}

std::unique_ptr<IteratePolicy> make_iterate_policy(const TrainParams& params,
                                                   uint32_t dimension) {
  switch (params.trainer) {
    case TrainerKind::kAverage:
      return std::make_unique<AverageOfIterates>(params, dimension);
    case TrainerKind::kValidate:
      return std::make_unique<BestOnValidation>(params, dimension);
    case TrainerKind::kLastIterate:
      break;
  }
  return std::make_unique<LastIterate>();
}

void LastIterate::fields(CheckpointFields& f) {
  long long averaged = 0;
  double best_objective = 1.0;
  size_t next_checkpoint = 0;
  shared_fields(f, averaged, best_objective, next_checkpoint, 0, -1);
}

AverageOfIterates::AverageOfIterates(const TrainParams& params,
                                     uint32_t dimension)
    : num_iters(params.num_iters),
      num_avg(params.num_avg),
      divisor(params.num_avg <= params.num_iters ? params.num_avg
                                                 : params.num_iters),
      kept(dimension),
      average(kept, 1 / divisor) {}

// Averages the iterates after which fewer than num_avg iterations remain;
// the sum is taken in a wide type so that no int values can overflow it.
void AverageOfIterates::after_iteration(const WeightVector& w, long long t,
                                        const StepScratch& step) {
  if (t - 2 + num_avg < num_iters) return;
  // The average's norm is read only at the end (or by an observer), so it
  // is summed then, from the same values.
  average.add(w, step);
  ++averaged;
}

void AverageOfIterates::finish() {
  if (averaged == 0) return;
  average.bring_up_to_date();
  kept.recompute_norm();
}

// The mean of the iterates averaged so far, the iterate itself before the
// first of them.
void AverageOfIterates::report(TrainObserver& observer, long long t,
                               long long total, const WeightVector& w) {
  if (averaged == 0) {
    observer.after_iteration(t - 1, total, w, 1.0);
    return;
  }
  if (observer.wants_vector(t - 1, total)) {
    average.bring_up_to_date();
    kept.recompute_norm();
  }
  observer.after_iteration(t - 1, total, kept,
                           divisor / static_cast<double>(averaged));
}

void AverageOfIterates::fields(CheckpointFields& f) {
  f.vector("kept", kept);
  double best_objective = 1.0;
  size_t next_checkpoint = 0;
  shared_fields(f, averaged, best_objective, next_checkpoint, 0,
                static_cast<long long>(num_avg) + 1);
}

BestOnValidation::BestOnValidation(const TrainParams& params,
                                   uint32_t dimension)
    : params(params), kept(dimension) {}

void BestOnValidation::draw(ExampleSource& source, RandomGenerator& generator,
                            uint32_t n) {
  const std::vector<uint32_t> indices =
      draw_validation_sample(generator, params.num_valid, n);
  source.fetch(indices.data(), indices.size(), sample);
  checkpoints = draw_checkpoints(generator, params.num_iters);
}

// The sample's indices, then the five checkpoints.
uint64_t BestOnValidation::own_draws() const {
  return static_cast<uint64_t>(std::max(params.num_valid, 0)) + 5;
}

// A training that continues a model keeps it until a checkpoint beats it,
// as one from zero keeps the zero vector.
void BestOnValidation::start(const WeightVector& w) {
  kept.assign(w);
  best_objective =
      validation_objective(w, sample, params.lambda, params.class_weights);
}

// The zero vector scores exactly 1 on any sample; a checkpoint that ties
// the best so far replaces it, and a NaN score never does.
void BestOnValidation::after_iteration(const WeightVector& w, long long t,
                                       const StepScratch&) {
  if (next_checkpoint == checkpoints.size() ||
      t - 2 != checkpoints[next_checkpoint])
    return;
  const double v =
      validation_objective(w, sample, params.lambda, params.class_weights);
  if (best_objective >= v) {
    kept.assign(w);
    best_objective = v;
  }
  ++next_checkpoint;
}

void BestOnValidation::fields(CheckpointFields& f) {
  f.vector("kept", kept);
  long long averaged = 0;
  shared_fields(f, averaged, best_objective, next_checkpoint,
                checkpoints.size(), -1);
}

}  // namespace brisvel
