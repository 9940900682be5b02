#include "training/training.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "data/brisvel_error.h"
#include "data/runtime.h"
#include "data/threads.h"
#include "training/epochs.h"

namespace brisvel {

BrisvelError training_error(const std::string& why) {
  return BrisvelError(ErrorKind::kTraining, "Cannot train: " + why);
}

namespace {

// What a block of draws holds per draw (Training::run, sgd_step): its
// index, the example's address and label, its margin, and its place in the
// lists of violators; and what a validation sample holds per draw (its
// index, address, label and score).
constexpr uint64_t kBytesPerDraw = sizeof(uint32_t) + sizeof(const void*) +
                                   sizeof(int) + sizeof(double) +
                                   sizeof(const void*) + sizeof(double);
constexpr uint64_t kBytesPerValidationDraw =
    sizeof(uint32_t) + sizeof(const void*) + sizeof(int) + sizeof(double);

void check_memory(const std::string& what, uint64_t draws, uint64_t per_draw) {
  const uint64_t limit = memory_limit();
  if (draws <= limit / per_draw) return;
  throw training_error(what + " of " + std::to_string(draws) + " draws needs " +
                       gibibytes(draws * per_draw) +
                       " for its draws and scores, more than the " +
                       gibibytes(limit) + " this process can have");
}

}  // namespace

// rand() % 0 is undefined: a run that must draw from an empty set stops
// before its first draw. A draw is rand() % n, and rand() never exceeds
// RAND_MAX: from a larger set the examples past it could never be drawn.
void check_trainable(uint64_t n, const TrainParams& p) {
  const bool validates = !p.epochs.on && p.trainer == TrainerKind::kValidate;
  if (validates && p.num_valid < 0)
    throw training_error("the validation sample size " +
                         std::to_string(p.num_valid) + " is negative");
  const bool draws = p.epochs.on || (p.num_iters > 0 && p.batch_size > 0) ||
                     (validates && p.num_valid > 0);
  if (!draws) return;
  if (n == 0) throw training_error("the training set holds no example to draw");
  const uint64_t drawable = static_cast<uint64_t>(RAND_MAX) + 1;
  if (n > drawable)
    throw training_error("the training set holds " + std::to_string(n) +
                         " examples, but draws reach only the first " +
                         std::to_string(drawable));
  // A block of draws holds at least one batch (and smaller ones fill a
  // block of kBlockDraws draws, a few hundred KiB).
  if (p.num_iters > 0 && p.batch_size > 0)
    check_memory("a mini-batch", static_cast<uint64_t>(p.batch_size),
                 kBytesPerDraw);
  if (validates && p.num_valid > 0)
    check_memory("a validation sample", static_cast<uint64_t>(p.num_valid),
                 kBytesPerValidationDraw);
}

void start_from(const std::vector<double>& start, WeightVector& w) {
  if (start.size() != w.dimension)
    throw training_error("a start of " + std::to_string(start.size()) +
                         " weights for a vector of " +
                         std::to_string(w.dimension));
  std::copy(start.begin(), start.end(), w.values);
  w.recompute_norm();
}

Training::Training(uint32_t dimension, const TrainParams& params,
                   const std::vector<double>* start)
    : params(params), w(dimension) {
  if (start != nullptr) {
    start_from(*start, w);
    started = true;
  }
  if (params.trainer != TrainerKind::kLastIterate) kept.emplace(dimension);
  if (params.trainer == TrainerKind::kAverage) {
    average_divisor =
        params.num_avg <= params.num_iters ? params.num_avg : params.num_iters;
    average.emplace(*kept, 1 / average_divisor);
  }
}

const WeightVector& Training::result() const {
  return kept.has_value() ? *kept : w;
}

void Training::draw_validation(ExampleSource& source,
                               RandomGenerator& generator, uint32_t n) {
  const std::vector<uint32_t> indices =
      draw_validation_sample(generator, params.num_valid, n);
  source.fetch(indices.data(), indices.size(), sample);
  checkpoints = draw_checkpoints(generator, params.num_iters);
}

void Training::run(ExampleSource& source, RandomGenerator& generator,
                   TrainObserver* observer, const TrainerCheckpoints& saving) {
  const uint32_t n = static_cast<uint32_t>(source.size());
  const long long k = std::max(params.batch_size, 0);
  long long t = 2;
  if (params.trainer == TrainerKind::kValidate)
    draw_validation(source, generator, n);
  if (saving.resume != nullptr) {
    // The validation sample and checkpoints are drawn again, then the
    // iterations' draws replayed.
    t = restore(*saving.resume);
    replay_draws(generator,
                 static_cast<uint64_t>(k) * static_cast<uint64_t>(t - 2));
  } else if (params.trainer == TrainerKind::kValidate && started) {
    // A training that continues a model keeps it until a checkpoint beats
    // it, as one from zero keeps the zero vector.
    kept->assign(w);
    best_objective =
        validation_objective(w, sample, params.lambda, params.class_weights);
  }

  const long long per_block = std::max(
      1LL, static_cast<long long>(source.block_draws()) / std::max(k, 1LL));
  const long long last = static_cast<long long>(params.num_iters) + 1;
  // The step's counter goes on from the iterations run before.
  const long long before = params.iterations_done;
  const auto write_checkpoint = [&](long long next) {
    // The average's pending iterates are added first: each coordinate
    // takes the same operations in the same order whenever they are.
    if (average.has_value()) average->bring_up_to_date();
    Checkpoint c = saving.run_keys;
    save(c, next);
    saving.write(c);
  };
  const bool writes = saving.write && saving.every > 0;
  std::vector<uint32_t> draws;
  ExampleBlock block;
  while (t <= last) {
    const long long iterations = std::min(per_block, last - t + 1);
    draws.resize(iterations * k);
    draw_indices(generator, n, draws.data(), draws.size());
    source.fetch(draws.data(), draws.size(), block);
    for (long long j = 0; j < iterations; ++j, ++t) {
      sgd_step(w, block, j * k, before + t, params, scratch);
      after_iteration(t);
      if (observer != nullptr) report(*observer, t);
      if (writes && (t - 1) % saving.every == 0 && t < last)
        write_checkpoint(t + 1);
    }
    // The next fetch may reuse the block's storage, which the average's
    // record of violators points into.
    if (average.has_value()) average->bring_up_to_date();
  }
  if (averaged > 0) {
    average->bring_up_to_date();
    kept->recompute_norm();
  }
  if (writes) write_checkpoint(t);
  if (observer != nullptr) observer->training_finished();
}

namespace {

const char* trainer_key(TrainerKind trainer) {
  switch (trainer) {
    case TrainerKind::kAverage:
      return "average";
    case TrainerKind::kValidate:
      return "validate";
    case TrainerKind::kLastIterate:
      break;
  }
  return "last";
}

}  // namespace

void Training::save(Checkpoint& c, long long t) const {
  c.set("solver", "sgd");
  c.set("trainer", trainer_key(params.trainer));
  c.set_count("iteration", static_cast<uint64_t>(t));
  const uint64_t validation =
      params.trainer == TrainerKind::kValidate
          ? static_cast<uint64_t>(std::max(params.num_valid, 0)) + 5
          : 0;
  c.set_count("draws", validation + static_cast<uint64_t>(
                                        std::max(params.batch_size, 0)) *
                                        static_cast<uint64_t>(t - 2));
  save_vector(c, "iterate", w);
  if (kept) save_vector(c, "kept", *kept);
  c.set_count("averaged", static_cast<uint64_t>(averaged));
  c.set_number("best_objective", best_objective);
  c.set_count("next_checkpoint", next_checkpoint);
}

long long Training::restore(const Checkpoint& c) {
  check_solver(c, "sgd");
  if (c.value("trainer") != trainer_key(params.trainer))
    throw another_training(c, "one of the trainer " + c.value("trainer"));
  const uint64_t t = c.count("iteration");
  if (t < 2 || t > static_cast<uint64_t>(params.num_iters) + 2)
    throw file_error(c.path, "the checkpoint's iteration " +
                                 c.value("iteration") + " is not one of " +
                                 std::to_string(params.num_iters) + " + 1");
  restore_vector(c, "iterate", w);
  if (kept) restore_vector(c, "kept", *kept);
  averaged = static_cast<long long>(c.count("averaged"));
  best_objective = c.number("best_objective");
  next_checkpoint = static_cast<size_t>(c.count("next_checkpoint"));
  if (next_checkpoint > checkpoints.size())
    throw file_error(c.path, "the checkpoint's next_checkpoint " +
                                 c.value("next_checkpoint") +
                                 " is beyond the trainer's five");
  return static_cast<long long>(t);
}

void Training::after_iteration(long long t) {
  switch (params.trainer) {
    case TrainerKind::kLastIterate:
      return;
    case TrainerKind::kAverage:
      // Averages the iterates after which fewer than num_avg iterations
      // remain; the sum is taken in a wide type so that no int values can
      // overflow it.
      if (t - 2 + params.num_avg >= params.num_iters) {
        // The average's norm is read only at the end (or by an observer),
        // so it is summed then, from the same values.
        average->add(w, scratch);
        ++averaged;
      }
      return;
    case TrainerKind::kValidate: {
      // The zero vector scores exactly 1 on any sample; a checkpoint that
      // ties the best so far replaces it, and a NaN score never does.
      if (next_checkpoint == checkpoints.size() ||
          t - 2 != checkpoints[next_checkpoint])
        return;
      const double v =
          validation_objective(w, sample, params.lambda, params.class_weights);
      if (best_objective >= v) {
        kept->assign(w);
        best_objective = v;
      }
      ++next_checkpoint;
      return;
    }
  }
}

// The averaging trainer would return the mean of the iterates averaged so
// far, the iterate itself before the first of them.
void Training::report(TrainObserver& observer, long long t) {
  if (params.trainer == TrainerKind::kAverage && averaged > 0) {
    if (observer.wants_vector(t - 1, params.num_iters)) {
      average->bring_up_to_date();
      kept->recompute_norm();
    }
    observer.after_iteration(t - 1, params.num_iters, *kept,
                             average_divisor / static_cast<double>(averaged));
  } else {
    observer.after_iteration(t - 1, params.num_iters, w, 1.0);
  }
}

void check_finite(const WeightVector& w, const TrainResults& results) {
  if (!is_finite_vector(w) || !std::isfinite(results.obj_value))
    throw BrisvelError(ErrorKind::kTraining,
                       "Training diverged: the weights or the objective are "
                       "not finite numbers; no model was written");
}

namespace {

template <class Finish>
TrainResults train_then(
    ExampleSource& source, const ScoringSet& train, const ScoringSet& test,
    uint32_t dimension, const TrainParams& params, RandomGenerator& generator,
    TrainObserver* observer, Finish finish,
    const std::vector<double>* start = nullptr,
    const TrainerCheckpoints& checkpoints = TrainerCheckpoints()) {
  check_trainable(source.size(), params);
  const long start_seconds = cpu_seconds();
  if (observer != nullptr) observer->training_started();
  TrainParams resolved = params;
  if (params.eta_offset_auto)
    resolved.eta_offset =
        auto_eta_offset(params.lambda, train.mean_squared_norm());
  if (params.epochs.on) {
    EpochTraining training(dimension, resolved, source.size(), start);
    training.run(source, generator, observer, checkpoints);
    TrainResults results = measure(
        training.result(), train, test, params.lambda, start_seconds,
        params.class_weights, observer != nullptr ? observer->cpu_spent() : 0);
    results.passes = training.outcome;
    results.iterations = training.done;
    finish(training.result(), results);
    return results;
  }
  Training training(dimension, resolved, start);
  training.run(source, generator, observer, checkpoints);
  TrainResults results = measure(
      training.result(), train, test, params.lambda, start_seconds,
      params.class_weights, observer != nullptr ? observer->cpu_spent() : 0);
  results.iterations = std::max(params.num_iters, 0);
  finish(training.result(), results);
  return results;
}

}  // namespace

TrainResults train_and_measure(ExampleSource& source, const ScoringSet& train,
                               const ScoringSet& test, uint32_t dimension,
                               const TrainParams& params,
                               RandomGenerator& generator,
                               TrainObserver* observer) {
  return train_then(source, train, test, dimension, params, generator, observer,
                    [](const WeightVector&, const TrainResults&) {});
}

TrainResults run_training(
    ExampleSource& source, const ScoringSet& train, const ScoringSet& test,
    uint32_t dimension, const TrainParams& params, RandomGenerator& generator,
    TrainObserver* observer,
    const std::function<void(const WeightVector&)>& output,
    const std::vector<double>* start, const TrainerCheckpoints& checkpoints) {
  return train_then(
      source, train, test, dimension, params, generator, observer,
      [&](const WeightVector& w, const TrainResults& results) {
        check_finite(w, results);
        if (output) output(w);
      },
      start, checkpoints);
}

}  // namespace brisvel
