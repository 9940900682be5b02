#include "training/draws_training.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "data/brisvel_error.h"
#include "data/system/runtime.h"

namespace brisvel {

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
  const bool validates = !p.passes.on && p.trainer == TrainerKind::kValidate;
  if (validates && p.num_valid < 0)
    throw training_error("the validation sample size " +
                         std::to_string(p.num_valid) + " is negative");
  const bool draws = p.passes.on || (p.num_iters > 0 && p.batch_size > 0) ||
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

Training::Training(ExampleSource& source, uint32_t dimension,
                   const TrainParams& params, const std::vector<double>* start)
    : params(params),
      w(dimension),
      source(source),
      policy(make_iterate_policy(params, dimension)) {
  if (start != nullptr) {
    start_from(*start, w);
    started = true;
  }
}

void Training::run(RandomGenerator& generator, TrainObserver* observer,
                   const TrainerCheckpoints& saving) {
  const long long k = std::max(params.batch_size, 0);
  policy->draw(source, generator, static_cast<uint32_t>(source.size()));
  if (saving.resume != nullptr) {
    // The policy's draws are made again, then the iterations' replayed.
    restore(*saving.resume);
    replay_draws(generator,
                 static_cast<uint64_t>(k) * static_cast<uint64_t>(t - 2));
  } else if (started) {
    policy->start(w);
  }
  iterate(generator, observer, saving);
  policy->finish();
  if (saving.write && saving.every > 0) write_checkpoint(saving);
  if (observer != nullptr) observer->training_finished();
}

void Training::write_checkpoint(const TrainerCheckpoints& saving) {
  // The policy's pending iterates are added first: each coordinate takes
  // the same operations in the same order whenever they are.
  policy->bring_up_to_date();
  Checkpoint c = saving.run_keys;
  save(c);
  saving.write(c);
}

void Training::iterate(RandomGenerator& generator, TrainObserver* observer,
                       const TrainerCheckpoints& saving) {
  const uint32_t n = static_cast<uint32_t>(source.size());
  const long long k = std::max(params.batch_size, 0);
  const long long per_block = std::max(
      1LL, static_cast<long long>(source.block_draws()) / std::max(k, 1LL));
  const long long last = static_cast<long long>(params.num_iters) + 1;
  // The step's counter goes on from the iterations run before.
  const long long before = params.iterations_done;
  const bool writes = saving.write && saving.every > 0;
  std::vector<uint32_t> draws;
  ExampleBlock block;
  while (t <= last) {
    const long long iterations = std::min(per_block, last - t + 1);
    draws.resize(iterations * k);
    draw_indices(generator, n, draws.data(), draws.size());
    source.fetch(draws.data(), draws.size(), block);
    for (long long j = 0; j < iterations; ++j) {
      sgd_step(w, block, j * k, before + t, params, scratch);
      policy->after_iteration(w, t, scratch);
      if (observer != nullptr)
        policy->report(*observer, t, params.num_iters, w);
      ++t;
      if (writes && (t - 2) % saving.every == 0 && t <= last)
        write_checkpoint(saving);
    }
    // The next fetch may reuse the block's storage, which the policy's
    // record of violators points into.
    policy->bring_up_to_date();
  }
}

// The fields in their file's order; "draws" (the policy's and the
// iterations') is written for the reader of the file, and a resumed run
// replays the draws of its iteration instead.
void Training::fields(CheckpointFields& f) {
  f.tag("solver", "sgd");
  f.tag("trainer", policy->key());
  f.count("iteration", t);
  f.check([&](const Checkpoint& c) {
    const uint64_t next = static_cast<uint64_t>(t);
    if (next < 2 || next > static_cast<uint64_t>(params.num_iters) + 2)
      throw file_error(c.path, "the checkpoint's iteration " +
                                   c.value("iteration") + " is not one of " +
                                   std::to_string(params.num_iters) + " + 1");
  });
  if (!f.reading()) {
    uint64_t draws = policy->own_draws() +
                     static_cast<uint64_t>(std::max(params.batch_size, 0)) *
                         static_cast<uint64_t>(t - 2);
    f.count("draws", draws);
  }
  f.vector("iterate", w);
  policy->fields(f);
}

void Training::report(TrainResults& results) {
  results.iterations = std::max(params.num_iters, 0);
}

}  // namespace brisvel
