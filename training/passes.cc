/*
 * Trains the weights by subgradient steps on batches of k examples, drawn from a permutation that
 * is shuffled anew for each pass. run draws entries, fetches their examples in blocks, steps
 * through them and closes each completed pass with end_pass, where StallRule may divide the step
 * or stop the training. With averaging, current must refresh kept before result, returned or
 * divide_step reads it. A resumed run restores its counters and then replays the shuffles, so the
 * generator must stand where it stood at the problem's start.
 */
#include "training/passes.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <utility>

#include "data/brisvel_error.h"
#include "training/scoring.h"

namespace brisvel {

void shuffle_by_generator(std::vector<uint32_t>& order,
                          RandomGenerator& generator) {
  // Walks down from the last place, swapping place i with one of 0 to i: a size of 4 draws for i =
  // 3, 2, 1, and a size of 0 or 1 draws nothing. It permutes the order it is given, so each
  // shuffle depends on those before it.
  for (size_t i = order.size(); i-- > 1;) {
    const uint32_t j =
        static_cast<uint32_t>(generator.next()) % static_cast<uint32_t>(i + 1);
    std::swap(order[i], order[j]);
  }
}

// The count is epochs * n / k rounded up, and at least 1: 2.5 passes over 1001 examples in batches
// of 10 are 250.25, so 251 iterations. The negated comparison below also rejects a NaN.
long long pass_iterations(double epochs, uint64_t n, int k) {
  const double t =
      std::ceil((epochs * static_cast<double>(n)) / static_cast<double>(k));
  // The iteration counter t runs one past the count, in a long long.
  if (!(t < 9.0e18)) {
    std::ostringstream text;
    text << "Cannot train: " << epochs
         << " passes are too many iterations to count";
    throw BrisvelError(ErrorKind::kTraining, text.str());
  }
  return std::max(1LL, static_cast<long long>(t));
}

std::vector<uint32_t> stopping_sample(uint64_t n) {
  // A fiftieth of the set, but no fewer than 2000 examples unless the set is smaller: 1000 of
  // 1000, 2000 of 50000, 20000 of 1000000. The indices are evenly spaced and take no draw from the
  // generator, so the sample leaves the shuffles as they are.
  const uint64_t m = std::min<uint64_t>(n, std::max<uint64_t>(2000, n / 50));
  std::vector<uint32_t> sample(m);
  for (uint64_t i = 0; i < m; ++i)
    sample[i] = static_cast<uint32_t>((i * n) / m);
  return sample;
}

namespace {

// The spread of the coordinates' scales on the sample, into outcome.
void measure_scales(const ExampleBlock& sample, uint32_t dimension,
                    PassOutcome& outcome) {
  std::vector<double> largest(dimension, 0);
  for (const ExampleView x : sample.examples)
    for (const IndexValuePair& pair : x)
      if (pair.index < dimension)
        largest[pair.index] =
            std::max(largest[pair.index], std::fabs(pair.value));
  double wide = 0, narrow = 0;
  for (uint32_t j = 0; j < dimension; ++j) {
    // A column that is zero throughout the sample, or holds an infinity, has no usable scale and
    // is passed over. If no column is left, the spread is 0.
    if (!(largest[j] > 0) || !std::isfinite(largest[j])) continue;
    if (largest[j] > wide) wide = largest[j], outcome.widest = j;
    if (narrow == 0 || largest[j] < narrow)
      narrow = largest[j], outcome.narrowest = j;
  }
  outcome.scale_spread = narrow > 0 ? wide / narrow : 0;
}

// The iteration count after which pass e (1-based) is complete.
long long pass_end(long long e, uint64_t n, int k) {
  // Rounded up, because a batch may straddle two passes: with n = 10 and k = 4, pass 1 ends after
  // 3 iterations (12 entries) and pass 2 after 5 (20 entries).
  const unsigned long long entries = static_cast<unsigned long long>(e) * n;
  return static_cast<long long>((entries + k - 1) / k);
}

}  // namespace

PassVerdict StallRule::after_pass(double estimate) {
  // A pass stalls when the estimate falls by less than tol times itself; written as a negation, so
  // a NaN estimate stalls too. With tol 0.01, going from 0.40 to 0.399 stalls, as 0.001 is below
  // 0.00399.
  const bool stalls = !(previous - estimate >= tol * estimate);
  previous = estimate;
  // Reads stalled before it is overwritten: a second stall in a row stops the training, as does a
  // stall once the divisions are used up. A lone stall divides the step, and a pass that improves
  // in between clears the flag.
  const bool stops = stalls && (stalled || divisions == kMostStepDivisions);
  stalled = stalls;
  if (stops) return PassVerdict::kStop;
  if (!stalls) return PassVerdict::kGoOn;
  ++divisions;
  return PassVerdict::kDivideStep;
}

// next_entry starts at n, an order already used up, so the first draw shuffles before it reads an
// entry.
PassTraining::PassTraining(ExampleSource& source, uint32_t dimension,
                           const TrainParams& p,
                           const std::vector<double>* start)
    : params(p),
      n(source.size()),
      k(std::max(p.batch_size, 1)),
      w(dimension),
      kept(dimension),
      source(source),
      ruled(p.passes.tol > 0),
      stall_rule(p.passes.tol),
      order(n),
      next_entry(n) {
  if (start != nullptr) start_from(*start, w);
  // The represented vector is the same with or without the fold of a
  // 1/sqrt(t) step, and the fold costs a pass over the dimension.
  params.fold_sqrt_steps = false;
  const PassPlan& plan = params.passes;
  total =
      pass_iterations(plan.count > 0 ? plan.count : kDefaultMaxPasses, n, k);
  // Averaging starts in the second half of the first pass, or of the whole training if that is
  // shorter: with k = 1 and n = 1000 at iteration 501, with a total of 100 at iteration 51.
  first_averaged = std::min(pass_end(1, n, k), total) / 2 + 1;
  if (plan.average) average = std::make_unique<ScaledAverage>(dimension);
  outcome.ran = true;
  // The first pass shuffles the identity.
  for (uint64_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
}

bool PassTraining::averages_after(long long done) const {
  return average != nullptr && done >= first_averaged;
}

// Forms the mean in kept on demand; with no iterate averaged yet, or just after a clear, the
// answer is w itself.
const WeightVector& PassTraining::current() {
  if (!average || average->count == 0) return w;
  average->mean(w, kept);
  return kept;
}

// Does not refresh the mean: kept is as current left it, which is why run calls current after its
// last step.
const WeightVector& PassTraining::result() const {
  return average && average->count > 0 ? kept : w;
}

WeightVector& PassTraining::returned() {
  return average && average->count > 0 ? kept : w;
}

void PassTraining::step(const ExampleBlock& block, size_t first, long long t) {
  bool folded = false;  // told only to the block average of Training
  const double eta = step_size(w, t, params, folded);
  // The violators are collected before w is scaled or added to, so the whole batch is judged at
  // one iterate.
  collect_violators(w, block, first, eta, params, scratch);
  const double shrink = 1 - (eta * params.lambda);
  if (averaging) {
    average->scale_iterate(w, shrink);
    for (size_t i = 0; i < scratch.violators.size(); ++i)
      average->add_example(w, scratch.violators[i], scratch.weights[i]);
  } else {
    // The same folds as with the mean, so that the iterates are the same.
    w.scale(shrink);
    for (size_t i = 0; i < scratch.violators.size(); ++i) {
      if (folds_before_adding(w, scratch.violators[i], scratch.weights[i]))
        w.fold_multiplier();
      w.add(scratch.violators[i], scratch.weights[i]);
    }
  }
  project(w, params);
}

// The 1/(lambda (t + T0)) step keeps its form: T0 becomes 4 (t + T0) - t for
// the next iteration's t. The other rules divide their constant.
void PassTraining::divide_step(long long done) {
  // t is the number the next step will use. With done = 98, no earlier iterations and an offset of
  // 0, t is 100 and the offset becomes 4 * 100 - 100 = 300, so the next step divides by 400
  // instead of 100.
  if (params.step_rule == StepRule::kInverseLambdaT) {
    const double t = static_cast<double>(done + 2 + params.iterations_done);
    params.eta_offset = kStallStepDivisor * (t + params.eta_offset) - t;
  } else {
    params.eta_const = params.eta_const / kStallStepDivisor;
  }
  // Training goes on from the pass's mean rather than its last iterate. kept is current here
  // because end_pass called current first, and the average must not be cleared before this.
  if (average && average->count > 0) w.assign(kept);
}

// The iterations' entries are the shuffles' (each shuffle's n but the
// last's next_entry), and the passes ended those that the iterations
// reach: counters that are not would replay without end or to other bits.
void PassTraining::check_counters(const Checkpoint& c) const {
  const uint64_t iterations = static_cast<uint64_t>(done);
  const uint64_t per = static_cast<uint64_t>(k);
  // pass_iterations keeps a training's count below 9e18.
  if (iterations >= 9000000000000000000ull || iterations > UINT64_MAX / 4 / per)
    throw file_error(c.path, "the checkpoint's done " + c.value("done") +
                                 " is beyond the iterations a training makes");
  // The bound above keeps this product from overflowing. The entries must equal (shuffles - 1) * n
  // + next_entry: with n = 10, k = 4 and done = 3, the 12 entries are 2 shuffles with next_entry
  // 2.
  const uint64_t entries = iterations * per;
  const bool drawn = shuffles == 0
                         ? entries == 0
                         : entries >= next_entry &&
                               (entries - next_entry) % n == 0 &&
                               (entries - next_entry) / n == shuffles - 1;
  if (!drawn)
    throw file_error(c.path, "the checkpoint's shuffles " +
                                 c.value("shuffles") + " and next_entry " +
                                 c.value("next_entry") + " are not the " +
                                 c.value("done") + " iterations' draws");
  const uint64_t passes = static_cast<uint64_t>(pass);
  // The comparison with shuffles comes first: it turns away a negative pass, huge once unsigned,
  // before pass_end multiplies it by n.
  if (passes > shuffles || pass_end(pass, n, k) > done ||
      pass_end(pass + 1, n, k) <= done)
    throw file_error(c.path, "the checkpoint's pass " + c.value("pass") +
                                 " is not where its " + c.value("done") +
                                 " iterations are");
}

// The fields in their file's order. A checkpoint of the run's end holds
// the returned vector as its iterate: its mean is not kept.
void PassTraining::fields(CheckpointFields& f) {
  f.tag("solver", "sgd");
  f.tag("trainer", "passes");
  f.flag("finished", finished);
  f.count("done", done);
  f.count("pass", pass);
  f.count("shuffles", shuffles);
  f.count("next_entry", next_entry);
  // Runs once the counters it reads are in place. A next_entry above n would read past the order,
  // and before any shuffle it must be n, or the unshuffled identity would be drawn from.
  f.check([&](const Checkpoint& c) {
    if (next_entry > n || (shuffles == 0 && next_entry != n))
      throw file_error(c.path, "the checkpoint's next_entry " +
                                   c.value("next_entry") + " is not one of " +
                                   std::to_string(n) + " examples");
    check_counters(c);
  });
  // Saved because divide_step changes them: the run's own parameters would resume with the
  // undivided step.
  f.number("eta_offset", params.eta_offset);
  f.number("eta_const", params.eta_const);
  f.number("rule_previous", stall_rule.previous);
  f.flag("rule_stalled", stall_rule.stalled);
  f.count("divisions", stall_rule.divisions);
  f.check([&](const Checkpoint& c) {
    // The rule is asked once a pass and divides at most once each time, so divisions cannot exceed
    // the passes.
    if (stall_rule.divisions < 0 || stall_rule.divisions > pass)
      throw file_error(c.path,
                       "the checkpoint's divisions " + c.value("divisions") +
                           " are more than its " + c.value("pass") + " passes");
  });
  f.number("estimate", outcome.estimate);
  f.flag("by_rule", outcome.by_rule);
  // In a training just built the average is empty, so returned() is w and a finished run's vector
  // is restored there.
  f.vector("iterate", finished ? returned() : w);
}

void PassTraining::report(TrainResults& results) {
  results.passes = outcome;
  results.iterations = done;
}

void PassTraining::fetch_sample() {
  const std::vector<uint32_t> indices = stopping_sample(n);
  source.fetch(indices.data(), indices.size(), sample);
  measure_scales(sample, w.dimension, outcome);
}

// The permutations again, from the problem's start: the same draws.
void PassTraining::reshuffle(RandomGenerator& generator) {
  // Leaves order as the last shuffle made it, so that the restored next_entry points into the same
  // permutation.
  for (uint64_t s = 0; s < shuffles; ++s)
    shuffle_by_generator(order, generator);
}

void PassTraining::draw_entries(RandomGenerator& generator,
                                std::vector<uint32_t>& draws) {
  for (uint32_t& draw : draws) {
    // Shuffles only when another entry is needed: a training that ends exactly with a pass makes
    // no further shuffle, and next_entry stays n.
    if (next_entry == n) {
      shuffle_by_generator(order, generator);
      ++shuffles;
      next_entry = 0;
    }
    draw = order[next_entry++];
  }
}

void PassTraining::steps(const ExampleBlock& block, long long iterations) {
  for (long long j = 0; j < iterations; ++j) {
    // The coming iteration has number done + 1; the choice is made before the step, since the step
    // must tell the average of each change to w.
    averaging = averages_after(done + 1);
    // The step's t starts at 2, so with an offset of 0 the 1/(lambda t) rule first shrinks w by
    // 1/2; t = 1 would shrink it to zero and lose the start.
    step(block, static_cast<size_t>(j) * k, done + 2 + params.iterations_done);
    ++done;
    if (averaging) average->add_iterate(w);
  }
}

bool PassTraining::end_pass(TrainObserver* observer,
                            const TrainerCheckpoints& saving) {
  ++pass;
  // Without a rule or an observer the mean is not formed here, which saves the work at each pass.
  if (ruled || observer != nullptr) {
    const WeightVector& now = current();
    if (observer != nullptr) observer->after_pass(pass, done, now);
    if (ruled) {
      outcome.estimate = validation_objective(now, sample, params.lambda,
                                              params.class_weights);
      const PassVerdict verdict = stall_rule.after_pass(outcome.estimate);
      if (verdict == PassVerdict::kStop) {
        outcome.by_rule = true;
        // Returns before the average is cleared, so the result is still the mean of this pass.
        return false;
      }
      // With no iterations left there is nothing to divide for, and moving w to the mean would
      // serve no later step.
      if (verdict == PassVerdict::kDivideStep && done < total) {
        divide_step(done);
        ++outcome.divisions;
      }
    }
  }
  // The mean restarts with each pass (every later iterate is averaged).
  if (done < total) {
    // After the last pass the average is left alone, as run still has to form the result from it.
    // Clearing before the checkpoint means that the iterate alone carries the vector's state.
    if (average) average->clear();
    if (saving.write && saving.every > 0 && pass % saving.every == 0)
      write_checkpoint(saving);
  }
  return true;
}

void PassTraining::write_checkpoint(const TrainerCheckpoints& saving) {
  Checkpoint c = saving.run_keys;
  save(c);
  saving.write(c);
}

void PassTraining::run(RandomGenerator& generator, TrainObserver* observer,
                       const TrainerCheckpoints& saving) {
  if (ruled) fetch_sample();
  if (saving.resume != nullptr) {
    // restore sets shuffles, which tells reshuffle how many permutations to replay, so it must
    // come first.
    restore(*saving.resume);
    reshuffle(generator);
  }
  // Whole iterations that fit in one block, and at least one: 1000 draws with k = 300 make 3.
  const long long per_block =
      std::max(1LL, static_cast<long long>(source.block_draws()) / k);
  std::vector<uint32_t> draws;
  ExampleBlock block;
  while (!finished && done < total) {
    const long long next_end = pass_end(pass + 1, n, k);
    // A block never runs past a pass's end, so done meets next_end exactly and end_pass is not
    // skipped. A training that ends inside a pass gets no end_pass for that part.
    const long long iterations =
        std::min({per_block, total - done, next_end - done});
    draws.resize(static_cast<size_t>(iterations) * k);
    draw_entries(generator, draws);
    source.fetch(draws.data(), draws.size(), block);
    steps(block, iterations);
    if (done == next_end && !end_pass(observer, saving)) break;
  }
  // Brings kept up to date for result and returned. A run restored as finished already has its
  // returned vector in w.
  if (!finished) current();
  // Set before the write, so that the last checkpoint is marked finished and holds the returned
  // vector.
  finished = true;
  if (saving.write && saving.every > 0) write_checkpoint(saving);
  outcome.capped = ruled && !outcome.by_rule;
  // Counted from the iterations made, so it need not be whole: 334 iterations of 3 over 1000
  // examples are 1.002 passes.
  outcome.count = static_cast<double>(done) * k / static_cast<double>(n);
  if (observer != nullptr) {
    observer->passes_finished(outcome);
    observer->training_finished();
  }
}

std::optional<std::string> convergence_warning(const TrainResults& r,
                                               ParamFront front) {
  // Gives one warning at most, the first that applies: the cap, then a poor objective, then the
  // spread of scales. A training that did not run in passes gets none.
  if (!r.passes.ran) return std::nullopt;
  std::ostringstream text;
  if (r.passes.capped) {
    text << "the cap of " << r.passes.count
         << " passes ended the training while its objective still fell; the "
            "model may be far from the optimum (raise "
         << param_name("epochs", front) << ")";
  } else if (r.obj_value > 1 || r.norm_value == 0) {
    text << "the objective " << r.obj_value
         << " is no better than the zero vector's 1: the training is far "
            "from converged (scale the features, or lower "
         << param_name("eta_const", front) << " or raise "
         << param_name("eta_offset", front) << ")";
  } else if (r.passes.scale_spread > kWarnedScaleSpread) {
    text << "the features' values differ in scale by a factor of "
         << r.passes.scale_spread << " (coordinate " << r.passes.widest
         << " against " << r.passes.narrowest
         << "): one step size converges slowly on them all; scale the "
            "features (to [-1, 1], for example)";
  } else {
    return std::nullopt;
  }
  return text.str();
}

}  // namespace brisvel
