#include "training/dual_solver.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "data/brisvel_error.h"
#include "data/formats/text_number.h"
#include "data/system/runtime.h"
#include "data/system/threads.h"
#include "training/auto_solver.h"
#include "training/dual_steps.h"

namespace brisvel {

namespace {

// A round measures P once the gap it predicts is below this many times tol
// (the factor is measured in docs/performance.md).
constexpr double kMeasureWithin = 2;

// body(h) for every example h of a pass over `pairs` pairs, in held order,
// in chunks on as many threads as the pairs are worth (kPairsPerThread);
// each example's work is its own, so the split changes no bit.
template <class Body>
void for_each_example(uint64_t n, uint64_t pairs, Body&& body) {
  const int threads = threads_for(pairs, kPairsPerThread);
  const uint64_t chunks = threads == 1 ? 1 : uint64_t(threads) * 4;
  parallel_for(chunks, threads, [&](size_t c, int) {
    const uint64_t end = n * (c + 1) / chunks;
    for (uint64_t h = n * c / chunks; h < end; ++h) body(h);
  });
}

// What the solver holds an example (its view, label, weight and place, its
// variable, bound, curvature and flag, its place in a partition's list, its
// hinge argument) and a coordinate for each partition's change and each
// thread's scratch, at most: refused before it is allocated when the
// process cannot have it.
constexpr uint64_t kBytesPerExample =
    sizeof(ExampleView) + sizeof(int) + 4 * sizeof(double) +
    2 * sizeof(uint64_t) + 1 + 2 * sizeof(uint32_t);

void check_solver_memory(uint64_t examples, uint64_t changes, uint32_t d) {
  const uint64_t limit = memory_limit();
  const uint64_t per_change = uint64_t(d) * sizeof(double);
  if (examples <= limit / kBytesPerExample &&
      changes <= (limit - examples * kBytesPerExample) /
                     std::max<uint64_t>(per_change, 1))
    return;
  const long double bytes =
      static_cast<long double>(examples) * kBytesPerExample +
      static_cast<long double>(changes) * per_change;
  throw training_error("the dual solver's " + std::to_string(examples) +
                       " examples and " + std::to_string(changes) +
                       " changes of " + std::to_string(d) + " weights need " +
                       (bytes >= 1.8e19L
                            ? std::string("more than 16 EiB")
                            : gibibytes(static_cast<uint64_t>(bytes))) +
                       ", more than the " + gibibytes(limit) +
                       " this process can have; fewer -partitions need less");
}

// Where a training stands after a round. D is cheap (the dual variables'
// sum and |w|^2); P needs a pass over the whole set, which a round makes
// only when the gap that its steps saw, their estimate, says that the gap
// may be below tol, or in rounds 1, 2, 4, 8, ...
// Its rounds, D and P are those of the certificate it ends with.
struct DualRound : DualOutcome {
  double estimate = 0;    // the gap as the round's steps saw it
  bool measured = false;  // whether primal holds P(w) after this round
};

class DualSolver {
 public:
  DualSolver(PartitionedSet& set, const TrainParams& params,
             const PartitionPlan& plan, WeightVector& w);

  // The variables that the margins of start call for, scaled along their
  // ray to the maximum of D there, or these (in the set's order, each
  // brought within its bounds); w their image.
  void start_from(const std::vector<double>& start);
  void start_from_variables(const std::vector<double>& all);
  // P(x) for weights of the set's dimension, summed as primal sums it; w
  // and the variables are left as they were.
  double primal_of(const std::vector<double>& x);
  // The variables in the set's order, on the writing process.
  std::vector<double> variables() { return set.in_set_order(v.alpha); }
  void round(RandomGenerator& generator);
  bool done() const {
    return last.rounds >= params.dual.rounds ||
           (last.measured && last.relative_gap() < params.dual.tol);
  }
  // P(w) with the terms of the final measurement in its order. Measured in
  // a round (bring_back), it brings back the examples set aside that w now
  // makes violate their bound; measured for the report of a training that
  // stops without it, it changes nothing, so that a checkpoint written then
  // continues as the training would have.
  double primal(bool bring_back);
  // The state in a checkpoint, both ways (CheckpointFields).
  void fields(CheckpointFields& f);

  DualRound last;
  uint64_t draws = 0;  // values taken from the run's generator
  // The gap over its estimate at the last measurement (at first a guess).
  double gap_ratio = 0.5;

 private:
  uint64_t first_of(int k) const { return held.starts[static_cast<size_t>(k)]; }
  void list_active();
  void take_image();
  // w and the partitions' sums taken anew from the variables.
  void retake_image();
  // sum_i alpha_i, the partitions' sums added in order.
  double alpha_total();
  void steps(const std::vector<int>& seeds);
  void add_changes();
  void measure_dual();
  // The state's arrays over the whole set, in the set's and the partitions'
  // order, as a checkpoint holds them; and this process's part of them
  // taken back.
  struct Arrays {
    std::vector<double> weights, alpha, pg_max, pg_min, alpha_sums;
    std::vector<uint8_t> active;
  };
  Arrays gather();
  void scatter(const Arrays& all);
  // Where the arrays read are not the variables of this training.
  void check_variables(const Arrays& all, const Checkpoint& c) const;
  // Where an array read holds what no training holds (not a number, or
  // beyond every finite one).
  static void check_numbers(const Arrays& all, const Checkpoint& c);
  // Where the weights or the partitions' sums scattered are not those of
  // the variables: both recomputed as a start takes them, and compared
  // within what the rounds' additions may have rounded away.
  void check_image(const Checkpoint& c);
  // Where the counters, D or P read are not those of the state scattered.
  void check_round(const Checkpoint& c, const Arrays& all, uint64_t rounds);

  PartitionedSet& set;
  const TrainParams params;
  const PartitionPlan plan;
  WeightVector& w;
  const PartitionRun run;
  const HeldExamples& held;
  const double C;
  const double sigma;  // sigma' = K
  uint64_t held_pairs = 0;

  DualVariables v;
  std::vector<PartitionState> partitions;  // the held ones
  std::vector<WeightChange> changes;       // the held partitions'
  std::vector<ThreadScratch> scratch;
  std::vector<double> hinge_arguments;
  std::vector<double> change_sum;
};

DualSolver::DualSolver(PartitionedSet& set, const TrainParams& params,
                       const PartitionPlan& plan, WeightVector& w)
    : set(set),
      params(params),
      plan(plan),
      w(w),
      run(set.held()),
      held(set.examples()),
      C(1 / (params.lambda * static_cast<double>(plan.examples))),
      sigma(static_cast<double>(plan.partitions)) {
  const uint64_t n = held.size();
  for (int k = 0; k < run.count(); ++k)
    if (first_of(k + 1) - first_of(k) > UINT32_MAX)
      throw training_error("a partition holds " +
                           std::to_string(first_of(k + 1) - first_of(k)) +
                           " examples, more than 4294967295: ask for more "
                           "partitions");
  const int threads = std::max(1, std::min(worker_threads(), run.count()));
  check_solver_memory(
      n, plan.partitions > 1 ? uint64_t(run.count() + threads) + 1 : 0,
      w.dimension);
  for (uint64_t h = 0; h < n; ++h) held_pairs += held.examples[h].size;
  v.alpha.assign(n, 0.0);
  v.bound.resize(n);
  v.curvature.resize(n);
  v.active.resize(n);
  // A weight of 0 bounds its variable at 0: no step moves it.
  for (uint64_t h = 0; h < n; ++h) {
    v.bound[h] = C * held.weights[h];
    v.active[h] = v.bound[h] > 0 ? 1 : 0;
  }
  partitions.resize(static_cast<size_t>(run.count()));
  changes.resize(static_cast<size_t>(run.count()));
  list_active();
  for_each_held(held, held_pairs, [&](uint64_t h) {
    v.curvature[h] = curvature_of(held.examples[h]);
  });
}

namespace {

// The half-width h of the band about the margin over which a start's
// variables go from their bound to 0 (measured in docs/performance.md).
constexpr double kStartBand = 0.1;

// A start's variable over its bound for the margin y <w0, x>: minus the
// slope of the hinge smoothed over [1 - h, 1 + h] (Chapelle, "Training a
// Support Vector Machine in the Primal", Neural Computation 19(5), 2007),
// the variable that w0's margin calls for in that problem. Unlike the
// hinge's own 0 or 1, it leaves an example on the margin, whose variable
// the margin does not tell, at half its bound.
double start_share(double margin) {
  return std::min(1.0,
                  std::max(0.0, (1 + kStartBand - margin) / (2 * kStartBand)));
}

}  // namespace

void DualSolver::list_active() {
  for (int k = 0; k < run.count(); ++k) {
    std::vector<uint32_t>& listed = partitions[static_cast<size_t>(k)].active;
    listed.clear();
    for (uint64_t h = first_of(k); h < first_of(k + 1); ++h)
      if (v.active[h]) listed.push_back(static_cast<uint32_t>(h - first_of(k)));
  }
}

void DualSolver::start_from(const std::vector<double>& start) {
  const uint64_t n = held.size();
  const double* w0 = start.data();
  for_each_example(n, held_pairs, [&](uint64_t h) {
    const double margin =
        held.labels[h] *
        four_sums(held.examples[h], [w0](uint32_t j) { return w0[j]; });
    v.alpha[h] = v.bound[h] * start_share(margin);
  });
  take_image();
  // Those variables a may still lie far below D(0) = 0 (their image is not
  // w0). Along the ray s a, D(s a) = lambda (s sum(a) - s^2 |w(a)|^2 / 2)
  // is largest at s = sum(a) / |w(a)|^2, clipped to [0, 1] to stay
  // feasible: the exact line search along a feasible direction (Boyd and
  // Vandenberghe, "Convex Optimization", 2004, 9.2), so that D(start) >=
  // max(D(0), D(a)).
  const double sum = alpha_total();
  const double norm = w.squared_norm;
  if (!(norm > 0) || sum >= norm) return;
  const double scale = sum / norm;
  for (uint64_t h = 0; h < n; ++h) v.alpha[h] = v.alpha[h] * scale;
  retake_image();
}

double DualSolver::alpha_total() {
  double sums[kPartitionSums] = {0, 0};
  set.sum_over_partitions(sums, [&] {
    for (const PartitionState& state : partitions)
      sums[0] = sums[0] + state.alpha_sum;
  });
  return sums[0];
}

void DualSolver::retake_image() {
  for (PartitionState& state : partitions) state.alpha_sum = 0;
  std::fill(w.values, w.values + w.dimension, 0.0);
  take_image();
}

double DualSolver::primal_of(const std::vector<double>& x) {
  const std::vector<double> kept(w.values, w.values + w.dimension);
  const double kept_norm = w.squared_norm, kept_multiplier = w.multiplier;
  std::copy(x.begin(), x.end(), w.values);
  w.multiplier = 1;
  w.recompute_norm();
  const double p = primal(false);
  std::copy(kept.begin(), kept.end(), w.values);
  w.squared_norm = kept_norm;
  w.multiplier = kept_multiplier;
  return p;
}

void DualSolver::start_from_variables(const std::vector<double>& all) {
  for (uint64_t h = 0; h < held.size(); ++h)
    v.alpha[h] = std::min(std::max(all[held.index[h]], 0.0), v.bound[h]);
  take_image();
}

// w(alpha) as a round adds the partitions' changes, each partition's in the
// set's order; the sums of the variables likewise.
void DualSolver::take_image() {
  const uint32_t d = w.dimension;
  if (scratch.empty()) scratch.resize(1);
  ThreadScratch& s = scratch[0];
  for (int k = 0; k < run.count(); ++k) {
    PartitionState& state = partitions[static_cast<size_t>(k)];
    double* target = w.values;
    if (plan.partitions > 1) {
      s.change.assign(d, 0.0);
      target = s.change.data();
    }
    WithChange into{nullptr, target, 0, &s.touched};
    for (uint64_t h = first_of(k); h < first_of(k + 1); ++h) {
      if (v.alpha[h] == 0) continue;
      if (plan.partitions > 1)
        into.add(held.examples[h], v.alpha[h] * held.labels[h]);
      else
        InPlace{w.values}.add(held.examples[h], v.alpha[h] * held.labels[h]);
      state.alpha_sum = state.alpha_sum + v.alpha[h];
    }
    if (plan.partitions > 1) take_change(s, d, changes[static_cast<size_t>(k)]);
  }
  if (plan.partitions > 1)
    add_changes();
  else
    set.share(w);
  measure_dual();
}

void DualSolver::steps(const std::vector<int>& seeds) {
  if (plan.partitions == 1) {
    if (run.count() == 1) {
      InPlace weights{w.values};
      if (scratch.empty()) scratch.resize(1);
      sweep_partition(held, 0, sigma, params.dual.shrinking,
                      static_cast<uint64_t>(seeds[0]), weights, v,
                      partitions[0], scratch[0].order);
    }
    set.share(w);
    return;
  }
  const int threads = std::max(1, std::min(worker_threads(), run.count()));
  // A thread's scratch, by the pool's index of the thread that runs a task.
  if (scratch.size() < static_cast<size_t>(worker_threads()))
    scratch.resize(static_cast<size_t>(worker_threads()));
  const uint32_t d = w.dimension;
  parallel_for(
      static_cast<size_t>(run.count()), threads,
      [&](size_t partition, int thread) {
        const int k = static_cast<int>(partition);
        ThreadScratch& s = scratch[static_cast<size_t>(thread)];
        if (s.change.size() != d) s.change.assign(d, 0.0);
        WithChange weights{w.values, s.change.data(), sigma, &s.touched};
        sweep_partition(
            held, first_of(k), sigma, params.dual.shrinking,
            static_cast<uint64_t>(seeds[static_cast<size_t>(run.first + k)]),
            weights, v, partitions[partition], s.order);
        take_change(s, d, changes[partition]);
      });
  add_changes();
}

// The changes summed first, then added, so that small changes are not lost
// one by one against large weights.
void DualSolver::add_changes() {
  set.sum_changes(changes, w.dimension, change_sum);
  double* const values = w.values;
  const double* const c = change_sum.data();
  for_coordinates(w.dimension, [=](uint32_t begin, uint32_t end) {
    for (uint32_t j = begin; j < end; ++j) values[j] = values[j] + c[j];
  });
}

// D(alpha), and the gap estimate, both summed partition after partition.
void DualSolver::measure_dual() {
  w.recompute_norm();
  double sums[kPartitionSums] = {0, 0};
  set.sum_over_partitions(sums, [&] {
    for (const PartitionState& state : partitions) {
      sums[0] = sums[0] + state.alpha_sum;
      sums[1] = sums[1] + state.estimate;
    }
  });
  last.dual = sums[0] * params.lambda - (w.squared_norm * params.lambda) * 0.5;
  last.estimate = sums[1] * params.lambda;
}

double DualSolver::primal(bool bring_back) {
  const uint64_t n = held.size();
  hinge_arguments.resize(n);
  held_hinge_arguments(w, held, held_pairs, hinge_arguments.data());
  if (bring_back) {
    for_each_held(held, n, [&](uint64_t h) {
      const double L = hinge_arguments[h];
      if (!v.active[h] && v.bound[h] > 0 &&
          ((v.alpha[h] == 0 && L > 0) || (v.alpha[h] == v.bound[h] && L < 0)))
        v.active[h] = 1;
    });
    list_active();
  }
  TrainingSetSum sum((w.squared_norm * params.lambda) * 0.5,
                     static_cast<double>(plan.examples), params.class_weights);
  set.sum_in_set_order(w, hinge_arguments.data(), sum);
  return sum.sums[0];
}

void DualSolver::round(RandomGenerator& generator) {
  std::vector<int> seeds(static_cast<size_t>(plan.partitions));
  for (int& seed : seeds) seed = generator.next();
  draws += seeds.size();
  steps(seeds);
  measure_dual();
  ++last.rounds;
  last.measured = false;
  // The estimate counts each example's term before its step, so it runs
  // ahead of the gap after the round; the ratio of the two at the last
  // measurement scales it. The gap after a round jumps about that smooth
  // estimate, so rounds measure once it is within kMeasureWithin of tol;
  // rounds 1, 2, 4, 8, ... measure whatever it says, so that the ratio is
  // never far out of date.
  const double predicted = last.estimate * gap_ratio;
  const double estimated_primal = last.dual + predicted;
  const bool power_of_two = (last.rounds & (last.rounds - 1)) == 0;
  if (power_of_two ||
      predicted < kMeasureWithin * params.dual.tol * estimated_primal) {
    last.primal = primal(true);
    last.measured = true;
    if (last.estimate > 0) gap_ratio = last.gap() / last.estimate;
  }
}

DualSolver::Arrays DualSolver::gather() {
  std::vector<double> thresholds_max, thresholds_min, sums;
  for (const PartitionState& state : partitions) {
    thresholds_max.push_back(state.pg_max);
    thresholds_min.push_back(state.pg_min);
    sums.push_back(state.alpha_sum);
  }
  Arrays all;
  all.alpha = set.in_set_order(v.alpha);
  all.active = set.in_set_order(v.active);
  all.pg_max = set.in_partition_order(thresholds_max);
  all.pg_min = set.in_partition_order(thresholds_min);
  all.alpha_sums = set.in_partition_order(sums);
  all.weights.assign(w.values, w.values + w.dimension);
  return all;
}

void DualSolver::check_variables(const Arrays& all, const Checkpoint& c) const {
  for (uint64_t h = 0; h < held.size(); ++h) {
    const uint64_t i = held.index[h];
    const double alpha = all.alpha[i];
    const uint8_t active = all.active[i];
    if (!(alpha >= 0 && alpha <= v.bound[h]) || active > 1 ||
        (active == 1 && v.bound[h] == 0))
      throw file_error(c.path,
                       "the checkpoint's dual variables are not those of "
                       "its training");
  }
}

namespace {

// The rounds' additions leave w and the sums within this relative distance
// of a fresh w(alpha) and sum; an edit of the variables, the sums or the
// weights lands far outside it.
constexpr double kImageWithin = 1e-6;
// D stays below P: by weak duality for any variables and weights, within
// the rounding of their sums.
constexpr double kGapBelowZeroWithin = 1e-9;

[[noreturn]] void refuse_state(const Checkpoint& c, const std::string& what) {
  throw file_error(c.path, "the checkpoint's " + what);
}

bool all_finite(const std::vector<double>& values) {
  for (double x : values)
    if (!std::isfinite(x)) return false;
  return true;
}

bool any_nan(const std::vector<double>& values) {
  for (double x : values)
    if (std::isnan(x)) return true;
  return false;
}

}  // namespace

void DualSolver::check_numbers(const Arrays& all, const Checkpoint& c) {
  if (!all_finite(all.weights)) refuse_state(c, "weights are not all finite");
  if (!all_finite(all.alpha_sums))
    refuse_state(c, "alpha_sums are not all finite");
  if (any_nan(all.pg_max) || any_nan(all.pg_min))
    refuse_state(c, "shrinking thresholds are not all numbers");
}

void DualSolver::check_image(const Checkpoint& c) {
  const uint32_t d = w.dimension;
  const std::vector<double> kept(w.values, w.values + d);
  std::vector<double> sums;
  for (PartitionState& state : partitions) {
    sums.push_back(state.alpha_sum);
    state.alpha_sum = 0;
  }
  std::fill(w.values, w.values + d, 0.0);
  take_image();
  double largest = 0;
  for (uint32_t j = 0; j < d; ++j)
    largest = std::max({largest, std::fabs(w.values[j]), std::fabs(kept[j])});
  bool weights_match = true;
  for (uint32_t j = 0; j < d; ++j)
    weights_match = weights_match &&
                    std::fabs(w.values[j] - kept[j]) <= kImageWithin * largest;
  bool sums_match = true;
  for (size_t k = 0; k < partitions.size(); ++k) {
    const double fresh = partitions[k].alpha_sum;
    sums_match = sums_match &&
                 std::fabs(sums[k] - fresh) <= kImageWithin * std::fabs(fresh);
    partitions[k].alpha_sum = sums[k];
  }
  std::copy(kept.begin(), kept.end(), w.values);
  w.recompute_norm();
  if (!sums_match)
    refuse_state(c, "alpha_sums are not the sums of its dual variables");
  if (!weights_match)
    refuse_state(c, "weights are not those of its dual variables");
}

void DualSolver::scatter(const Arrays& all) {
  for (uint64_t h = 0; h < held.size(); ++h) {
    v.alpha[h] = all.alpha[held.index[h]];
    v.active[h] = all.active[held.index[h]];
  }
  std::copy(all.weights.begin(), all.weights.end(), w.values);
  w.multiplier = 1;
  w.recompute_norm();
  for (int k = 0; k < run.count(); ++k) {
    PartitionState& state = partitions[static_cast<size_t>(k)];
    const size_t at = static_cast<size_t>(run.first + k);
    state.pg_max = all.pg_max[at];
    state.pg_min = all.pg_min[at];
    state.alpha_sum = all.alpha_sums[at];
  }
  list_active();
}

// The arrays are gathered from every process before the first field is
// written (each process takes part), and taken back after the last is read.
void DualSolver::fields(CheckpointFields& f) {
  Arrays all;
  if (!f.reading()) all = gather();
  f.tag("solver", "dual");
  uint64_t partitions_read = static_cast<uint64_t>(plan.partitions);
  f.count("partitions", partitions_read);
  f.check([&](const Checkpoint& c) {
    if (partitions_read != static_cast<uint64_t>(plan.partitions))
      throw another_training(c, c.value("partitions") + " partitions, not " +
                                    std::to_string(plan.partitions));
  });
  const uint64_t n = plan.examples;
  const uint64_t K = static_cast<uint64_t>(plan.partitions);
  f.doubles("weights", all.weights, w.dimension);
  f.doubles("alpha", all.alpha, n);
  f.bytes("active", all.active, n);
  f.doubles("pg_max", all.pg_max, K);
  f.doubles("pg_min", all.pg_min, K);
  f.doubles("alpha_sums", all.alpha_sums, K);
  f.check([&](const Checkpoint& c) {
    check_variables(all, c);
    check_numbers(all, c);
  });
  if (f.reading()) scatter(all);
  f.check([&](const Checkpoint& c) { check_image(c); });
  uint64_t rounds = static_cast<uint64_t>(last.rounds);
  f.count("round", rounds);
  f.count("draws", draws);
  f.number("dual", last.dual);
  f.number("estimate", last.estimate);
  f.flag("measured", last.measured);
  f.number("primal", last.primal);
  f.number("gap_ratio", gap_ratio);
  f.check([&](const Checkpoint& c) { check_round(c, all, rounds); });
}

void DualSolver::check_round(const Checkpoint& c, const Arrays& all,
                             uint64_t rounds) {
  // Every round takes K values: a count beyond -epochs' range, or draws
  // that are not K a round, would replay without end or to other bits.
  if (rounds > static_cast<uint64_t>(INT_MAX))
    refuse_state(c, "round " + c.value("round") +
                        " is beyond the rounds a training makes");
  last.rounds = static_cast<long long>(rounds);
  if (draws != rounds * static_cast<uint64_t>(plan.partitions))
    refuse_state(c, "draws " + c.value("draws") + " are not its " +
                        c.value("round") + " rounds of " +
                        std::to_string(plan.partitions) + " partitions");
  if (rounds == 0) return;
  // D as measure_dual sums it, from the sums and weights taken back.
  double sum = 0;
  for (double s : all.alpha_sums) sum = sum + s;
  const double dual =
      sum * params.lambda - (w.squared_norm * params.lambda) * 0.5;
  if (std::memcmp(&dual, &last.dual, sizeof dual) != 0)
    refuse_state(c, "dual " + c.value("dual") +
                        " is not D of its dual variables and weights (" +
                        exact_text(dual) + ")");
  if (last.measured) {
    const double measured = primal(false);
    if (std::memcmp(&measured, &last.primal, sizeof measured) != 0)
      refuse_state(c, "primal " + c.value("primal") +
                          " is not P of its weights (" + exact_text(measured) +
                          ")");
  }
  if (last.primal - last.dual <
      -kGapBelowZeroWithin * std::max(std::fabs(last.primal), 1e-300))
    refuse_state(c, "duality gap " + exact_text(last.primal - last.dual) +
                        " is negative: its primal " + c.value("primal") +
                        " is below its dual " + c.value("dual"));
}

// The partitions of a training over the set, whose examples of this
// process's partitions the set then holds.
PartitionPlan hold_partitions(PartitionedSet& set, const TrainParams& params) {
  const uint64_t n = set.size();
  const PartitionPlan plan(n, partitions_for(params, n));
  set.hold(plan, params.class_weights);
  return plan;
}

// The dual solver as a trainer: the weights it owns, its start, and the
// round it ended on.
class DualTrainer : public Trainer {
 public:
  DualTrainer(PartitionedSet& set, uint32_t dimension,
              const TrainParams& params, const TrainerStart& start,
              DualHandOver hand_over = nullptr)
      : params(params),
        plan(hold_partitions(set, params)),
        w(dimension),
        solver(set, params, plan, w),
        start(start),
        hand_over_when(std::move(hand_over)) {}

  void run(RandomGenerator& generator, TrainObserver* observer,
           const TrainerCheckpoints& checkpoints) override;
  const WeightVector& result() const override { return w; }
  void report(TrainResults& results) override;
  void hand_over() override {
    if (start.variables.into != nullptr)
      *start.variables.into = solver.variables();
  }

 private:
  void begin();
  // Whether the training stops: the solver's stop, or the incumbent's
  // gap P(w0) - D below tol of P(w0).
  bool finished() const {
    return solver.done() || (has_incumbent && incumbent_certifies());
  }
  bool incumbent_certifies() const {
    return (incumbent_primal - solver.last.dual) / incumbent_primal <
           params.dual.tol;
  }
  void end();
  void fields(CheckpointFields& f) override { solver.fields(f); }
  void write_checkpoint(const TrainerCheckpoints& checkpoints) {
    Checkpoint c = checkpoints.run_keys;
    save(c);
    checkpoints.write(c);
  }

  const TrainParams params;
  const PartitionPlan plan;
  WeightVector w;
  DualSolver solver;
  const TrainerStart start;
  const DualHandOver hand_over_when;
  DualRound ended;  // the last round, its P measured
  bool converged = false;
  // A continued training's start w0 (the model's weights, else the image
  // of the kept variables) and P(w0): the training returns it where the
  // rounds end above it, and its P bounds every gap, since D(alpha) <= P*
  // for any feasible alpha, so that it never ends worse than it started.
  bool has_incumbent = false;
  std::vector<double> incumbent;
  double incumbent_primal = 0;
};

// The kept variables, else the start's margins, else zero; a start's
// incumbent.
void DualTrainer::begin() {
  const std::vector<double>* from = start.variables.from;
  if (from != nullptr) {
    if (from->size() != plan.examples)
      throw training_error("a start of " + std::to_string(from->size()) +
                           " dual variables for a set of " +
                           std::to_string(plan.examples) + " examples");
    solver.start_from_variables(*from);
  } else if (start.weights != nullptr) {
    solver.start_from(*start.weights);
  }
  if (from == nullptr && start.weights == nullptr) return;
  has_incumbent = true;
  if (start.weights != nullptr)
    incumbent = *start.weights;
  else
    incumbent.assign(w.values, w.values + w.dimension);
  incumbent_primal = solver.primal_of(incumbent);
}

void DualTrainer::run(RandomGenerator& generator, TrainObserver* observer,
                      const TrainerCheckpoints& checkpoints) {
  // A resumed continued training takes its start again for the incumbent
  // (the same bits), and the checkpoint's state then replaces the rest.
  begin();
  if (checkpoints.resume != nullptr) {
    restore(*checkpoints.resume);
    replay_draws(generator, solver.draws);
  }
  const bool writes = checkpoints.write && checkpoints.every > 0;
  while (!finished()) {
    solver.round(generator);
    // P is 0 at w = 0 only where every hinge term weighs 0: every bound
    // C c_i underflowed, no step moves, and the gap is 0 / 0.
    if (solver.last.measured && solver.last.primal == 0 && w.squared_norm == 0)
      throw training_error(
          "every example's dual bound C times its weight is 0 (C = 1/(lambda "
          "n) = " +
          exact_text(1 / (params.lambda * static_cast<double>(plan.examples))) +
          "): the weights are too small for the dual solver at lambda " +
          exact_text(params.lambda));
    // Asked before the round's checkpoint, so that the caller's keys in it
    // hold the round's decision.
    const bool handed_over = hand_over_when && solver.last.measured &&
                             !finished() && hand_over_when(solver.last);
    // The last round is the run's total, as an SGD run's last iteration
    // is, so that a trace of every N-th round keeps it.
    if (observer != nullptr)
      observer->after_round(
          solver.last.rounds,
          finished() || handed_over ? solver.last.rounds : params.dual.rounds,
          w, solver.last.dual);
    if (writes && solver.last.rounds % checkpoints.every == 0 && !finished() &&
        !handed_over)
      write_checkpoint(checkpoints);
    if (handed_over) break;
  }
  if (writes) write_checkpoint(checkpoints);
  if (observer != nullptr) observer->training_finished();
  end();
}

// The certificate of what is returned: w, or the incumbent where its P is
// lower (the variables stay the rounds', whose D bounds either).
void DualTrainer::end() {
  ended = solver.last;
  // A run stopped by its cap after a round that did not measure is
  // measured here, and the certificate of that measurement counts.
  if (!ended.measured) ended.primal = solver.primal(false);
  converged = ended.relative_gap() < params.dual.tol;
  if (!has_incumbent) return;
  converged = converged || incumbent_certifies();
  if (incumbent_primal < ended.primal) {
    start_from(incumbent, w);
    ended.primal = incumbent_primal;
  }
}

void DualTrainer::report(TrainResults& results) {
  results.dual = ended;
  results.dual.ran = true;
  results.dual.partitions = plan.partitions;
  results.dual.converged = converged;
  results.iterations = ended.rounds * static_cast<long long>(plan.examples);
}

}  // namespace

int partitions_for(const TrainParams& params, uint64_t examples) {
  return params.dual.partitions > 0
             ? params.dual.partitions
             : default_partitions(params.lambda, examples, params.dual.tol);
}

void check_dual_trainable(PartitionedSet& set, uint32_t dimension,
                          const TrainerStart& start) {
  check_start(set.size(), dimension, start);
}

std::unique_ptr<Trainer> make_dual_trainer(PartitionedSet& set,
                                           uint32_t dimension,
                                           const TrainParams& params,
                                           const TrainerStart& start) {
  return std::make_unique<DualTrainer>(set, dimension, params, start);
}

std::unique_ptr<Trainer> make_dual_trainer(PartitionedSet& set,
                                           uint32_t dimension,
                                           const TrainParams& params,
                                           const TrainerStart& start,
                                           DualHandOver hand_over) {
  return std::make_unique<DualTrainer>(set, dimension, params, start,
                                       std::move(hand_over));
}

TrainResults run_dual_training(
    PartitionedSet& set, const ScoringSet& train, const ScoringSet& test,
    uint32_t dimension, const TrainParams& params, RandomGenerator& generator,
    TrainObserver* observer,
    const std::function<void(const WeightVector&)>& output,
    const std::vector<double>* start, const TrainerCheckpoints& checkpoints,
    const DualVariablesIo& variables) {
  const TrainerStart from{start, variables};
  check_dual_trainable(set, dimension, from);
  return run_trainer(
      [&] { return make_dual_trainer(set, dimension, params, from); }, train,
      test, params, generator, observer, checkpoints,
      TrainingEnd{true, output});
}

std::optional<std::string> dual_convergence_warning(const TrainResults& r,
                                                    double tol,
                                                    ParamFront front,
                                                    bool newton) {
  if (!r.dual.ran || r.dual.converged) return std::nullopt;
  std::ostringstream text;
  text << "stopped after " << ran_for(r) << " at the relative duality gap "
       << r.dual.relative_gap() << ", not below " << param_name("tol", front)
       << " " << tol << convergence_advice(r, front, newton);
  return text.str();
}

}  // namespace brisvel
