/*
 * Trains the dual problem over a set read block by block, holding all labels and dual variables in
 * memory but taking the examples from each pass as they come. Every pass visits the blocks in
 * turn, sweeping over one block's variables and updating the shared weights w in place. From the
 * second pass on, the same reading also scores the vector the pass started from, which gives its
 * primal objective without another pass. That value and the dual value after the pass form the gap
 * that decides whether to stop. At the cap, one extra pass measures the final weights instead.
 */
#include "training/block_solver.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "data/brisvel_error.h"
#include "training/dual_steps.h"
#include "training/scoring.h"

namespace brisvel {

namespace {

// A block's visit: at most this many sweeps, fewer once its projected
// gradients span less than the tolerance (measured in docs/performance.md).
constexpr int kBlockSweeps = 10;
constexpr double kBlockTolerance = 0.1;

class BlockTrainer : public Trainer {
 public:
  BlockTrainer(const BlockedSet& set, uint32_t dimension,
               const TrainParams& params)
      : set(set),
        params(params),
        n(set.example_count()),
        C(1 / (params.lambda * static_cast<double>(n))),
        w(dimension),
        start(dimension),
        returned(dimension) {}

  void run(RandomGenerator& generator, TrainObserver* observer,
           const TrainerCheckpoints& checkpoints) override;
  const WeightVector& result() const override { return returned; }
  void report(TrainResults& results) override {
    results.dual = ended;
    results.dual.ran = true;
    results.dual.partitions = 1;
    results.dual.blocks = static_cast<int>(set.blocks());
    results.dual.converged = converged;
    // Counts one iteration for each example in each pass: 12 passes over 5000 examples give 60000.
    results.iterations = ended.rounds * static_cast<long long>(n);
  }

 protected:
  void fields(CheckpointFields&) override {
    throw training_error("a training by blocks (-memory) keeps no checkpoints");
  }

 private:
  // Maximizes D over block b's variables.
  void visit(size_t b, DataSet& block, RandomGenerator& generator);
  double dual() const;
  // P(x) in a pass of its own, remembered for the measurement that follows.
  double primal_of(const WeightVector& x);
  // Multiplier and norm go along with the values, since the stored values mean the same vector
  // only under the same multiplier. The target must have the same dimension.
  static void copy_into(const WeightVector& from, WeightVector& to) {
    std::copy(from.values, from.values + from.dimension, to.values);
    to.multiplier = from.multiplier;
    to.squared_norm = from.squared_norm;
  }

  const BlockedSet& set;
  const TrainParams params;
  const uint64_t n;
  // The upper bound of a variable of weight 1: lambda = 0.01 and n = 1000 give 0.1. It is computed
  // from params and n, so it must stay declared after them.
  const double C;
  std::vector<double> alpha;  // every example's, in the set's order
  WeightVector w, start, returned;
  DualOutcome ended;
  bool converged = false;

  // A visit's scratch, reused block after block.
  HeldExamples held;
  // Indexed within the block: entry i belongs to example first + i of the set.
  DualVariables v;
  PartitionState state;
  std::vector<uint32_t> order;
  std::vector<double> arguments;
};

// Reads w's stored squared norm, so recompute_norm must come first after any visit, and alpha must
// hold every block's latest variables.
double BlockTrainer::dual() const {
  double sum = 0;
  for (double a : alpha) sum = sum + a;
  return sum * params.lambda - (w.squared_norm * params.lambda) * 0.5;
}

double BlockTrainer::primal_of(const WeightVector& x) {
  // Starts from the regularization term, to which the pass adds the losses; the copy taken before
  // the pass lets the set remember what the examples contributed.
  TrainingSetSum sum((x.squared_norm * params.lambda) * 0.5,
                     static_cast<double>(n), params.class_weights);
  const TrainingSetSum before = sum;
  set.accumulate(x, sum);
  set.remember(x, before, sum.sums);
  return sum.sums[0];
}

void BlockTrainer::visit(size_t b, DataSet& block, RandomGenerator& generator) {
  const uint64_t first = set.first_of(b);
  const size_t m = block.examples.size();
  const int* const y = set.labels.labels.data() + first;
  // Moved rather than copied, so that the block's examples are not held twice; they go back at the
  // end of the visit.
  held.examples = std::move(block.examples);
  held.labels.assign(y, y + m);
  held.weights.resize(m);
  v.alpha.assign(alpha.begin() + static_cast<ptrdiff_t>(first),
                 alpha.begin() + static_cast<ptrdiff_t>(first + m));
  v.bound.resize(m);
  v.curvature.resize(m);
  v.active.resize(m);
  // A fresh state keeps the active list and gradient extremes of the previous block from steering
  // this one.
  state = PartitionState();
  for (size_t i = 0; i < m; ++i) {
    held.weights[i] = hinge_weight(params.class_weights, y[i], nullptr, i);
    // A weight of 0 bounds its variable at 0: no step moves it.
    v.bound[i] = C * held.weights[i];
    v.curvature[i] = curvature_of(held.examples[i]);
    v.active[i] = v.bound[i] > 0;
    if (v.active[i]) state.active.push_back(static_cast<uint32_t>(i));
  }
  InPlace weights{w.values};
  for (int sweep = 0; sweep < kBlockSweeps && !state.active.empty(); ++sweep) {
    // Each sweep draws one number from the generator, so the number of sweeps in a block changes
    // the draws of all later ones. The steps write straight into w's values and leave its squared
    // norm stale.
    sweep_partition(held, 0, 1.0, params.dual.shrinking,
                    static_cast<uint64_t>(generator.next()), weights, v, state,
                    order);
    // An infinite extreme counts as 0, which keeps the span finite: extremes of 0.3 and -0.1 span
    // 0.4 and sweep again, while 0.05 and an infinite minimum span 0.05 and end the visit.
    const double high = std::isinf(state.pg_max) ? 0 : state.pg_max;
    const double low = std::isinf(state.pg_min) ? 0 : state.pg_min;
    if (high - low < kBlockTolerance) break;
  }
  // The steps have already changed w, so the variables must be stored back for alpha and w to
  // describe the same point.
  std::copy(v.alpha.begin(), v.alpha.end(),
            alpha.begin() + static_cast<ptrdiff_t>(first));
  block.examples = std::move(held.examples);
}

void BlockTrainer::run(RandomGenerator& generator, TrainObserver* observer,
                       const TrainerCheckpoints& checkpoints) {
  if (checkpoints.resume != nullptr ||
      (checkpoints.write && checkpoints.every > 0))
    throw training_error("a training by blocks (-memory) keeps no checkpoints");
  // All variables at 0 match the zero w that the constructor made.
  alpha.assign(n, 0.0);
  const long long rounds = params.dual.rounds;
  for (long long r = 1; r <= rounds; ++r) {
    // Pass 1 starts from w = 0, whose P is known: only later passes score.
    const bool measures = r > 1;
    // The visits change w while the blocks are read, so the primal objective is taken of this
    // fixed copy.
    copy_into(w, start);
    TrainingSetSum sum((start.squared_norm * params.lambda) * 0.5,
                       static_cast<double>(n), params.class_weights);
    const TrainingSetSum before = sum;
    const std::unique_ptr<BlockPass> blocks = set.pass();
    for (size_t b = 0; blocks->more(); ++b) {
      DataSet& block = blocks->next();
      set.prepare(b, block);
      if (measures) {
        const size_t m = block.examples.size();
        const int* const y = set.labels.labels.data() + set.first_of(b);
        arguments.resize(m);
        hinge_arguments(start, block.examples.data(), y, m, arguments.data());
        sum.add(arguments.data(), y, nullptr, m);
      }
      visit(b, block, generator);
    }
    w.recompute_norm();
    ended.rounds = r;
    ended.dual = dual();
    if (measures) {
      // The primal value belongs to the start of the pass and the dual value to its end. The gap
      // is still a valid bound, since any primal value lies above the optimum and any feasible
      // dual value below it.
      ended.primal = sum.sums[0];
      // w_{r-1}, certified by the variables after pass r.
      converged = ended.relative_gap() < params.dual.tol;
      if (converged) {
        set.remember(start, before, sum.sums);
        copy_into(start, returned);
      }
    }
    const bool last = converged || r == rounds;
    // On the last round the total is given as r, so that an early end also shows as complete.
    if (observer != nullptr)
      observer->after_round(r, last ? r : rounds, w, ended.dual);
    if (converged) break;
    // Reached only if the pass did not converge: w has not been scored yet, so its primal value
    // takes a pass of its own. w is returned even if the gap stays above tol, and converged tells
    // which case it was.
    if (r == rounds) {
      ended.primal = primal_of(w);
      copy_into(w, returned);
      converged = ended.relative_gap() < params.dual.tol;
    }
  }
  if (observer != nullptr) observer->training_finished();
}

}  // namespace

// make_block_trainer takes no start, so a start to continue from has to be refused here or it
// would go unnoticed.
void check_block_trainable(const BlockedSet& set, uint32_t dimension,
                           const TrainerStart& start) {
  check_start(set.example_count(), dimension, start);
  if (start.weights != nullptr || start.variables.from != nullptr)
    throw training_error(
        "a training by blocks (-memory) starts from zero: it continues no "
        "model");
}

std::unique_ptr<Trainer> make_block_trainer(const BlockedSet& set,
                                            uint32_t dimension,
                                            const TrainParams& params) {
  return std::make_unique<BlockTrainer>(set, dimension, params);
}

}  // namespace brisvel
