/*
 * Trains with the dual solver and, where the hand-over rule expects it to end above its tolerance
 * at its cap, goes on from its weights with Newton's method. The dual trainer calls back with its
 * measurements; the rule keeps a few of them, extrapolates the gap and answers whether to stop.
 * Newton's method follows a dual run that ends unconverged, whether the rule or the cap ended it.
 * The rule's measurements and its decision go into the checkpoint keys, so that a resumed run can
 * decide again from the same numbers. The last functions word the outcome of a training for its
 * user.
 */
#include "training/auto_solver.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "data/formats/text_number.h"
#include "training/dual_solver.h"
#include "training/newton_solver.h"

namespace brisvel {

namespace {

// The causes named where they pass these.
constexpr double kWideSpread = 100;
constexpr double kLargeCNorm = 100;

}  // namespace

bool HandOverRule::after(long long round, double relative_gap) {
  current = {round, relative_gap};
  // The decision at round r needs the last power of two up to r / 2: of
  // the rounds of powers of two (every one measures), the last two.
  if ((round & (round - 1)) == 0) {
    powers.push_back(current);
    // Two entries are enough: at round 24 the list holds 8 and 16, and half of 24 is 12, so 8
    // serves; at round 32 it holds 16 and 32, and 16 serves.
    if (powers.size() > 2) powers.erase(powers.begin());
  }
  return hands_over();
}

bool HandOverRule::hands_over() const {
  const auto [round, relative_gap] = current;
  // The negated comparison also keeps a NaN gap from handing over, like a gap already below tol.
  if (round < kFirstDecision || !(relative_gap >= tol)) return false;
  const std::pair<long long, double>* half = nullptr;
  // The powers ascend, so the last match is the latest measurement within the first half of the
  // rounds.
  for (const auto& m : powers)
    if (m.first <= round / 2) half = &m;
  // Without an earlier gap above 0 there is no logarithm to take a rate from, and the dual solver
  // goes on.
  if (half == nullptr || !(half->second > 0)) return false;
  const double slope = (std::log(relative_gap) - std::log(half->second)) /
                       static_cast<double>(round - half->first);
  // A gap that has not fallen since then would not reach tol at any cap.
  if (!(slope < 0)) return true;
  // With a gap of 0.1 at round 8, 0.05 at round 16 and a tol of 0.001, the slope is ln(0.5) / 8 =
  // -0.087 and about 45 more rounds are needed. The sum, about 61, hands over under a cap of 50
  // but not under a cap of 100.
  const double needed = (std::log(tol) - std::log(relative_gap)) / slope;
  return static_cast<double>(round) + needed > static_cast<double>(cap);
}

namespace {

// The rule's measurements in a checkpoint: the current one, then the
// powers of two's, as rounds and gaps.
const char kCountKey[] = "hand_over.measured";
const char kRoundsKey[] = "hand_over.rounds";
const char kGapsKey[] = "hand_over.gaps";
// Present only once the rule has handed over: the round at which it did.
const char kDecidedKey[] = "hand_over.round";

}  // namespace

// When the current round is a power of two it is written twice, as the current one and as the
// newest power, so that there are one to three entries. Rounds stored as doubles are exact up to
// 2^53.
void HandOverRule::save(Checkpoint& c) const {
  std::vector<double> rounds = {static_cast<double>(current.first)},
                      gaps = {current.second};
  for (const auto& [round, gap] : powers) {
    rounds.push_back(static_cast<double>(round));
    gaps.push_back(gap);
  }
  c.set_count(kCountKey, rounds.size());
  c.set_doubles(kRoundsKey, rounds);
  c.set_doubles(kGapsKey, gaps);
}

void HandOverRule::restore(const Checkpoint& c) {
  powers.clear();
  current = {0, 0};
  if (!c.has(kCountKey)) return;  // a checkpoint of the dual solver's
  const uint64_t count = c.count(kCountKey);
  // Checked before the lists are read, since entry 0 must exist and save writes no more than
  // three.
  if (count < 1 || count > 3)
    throw file_error(c.path,
                     "the checkpoint's hand_over.measured is not 1 "
                     "to 3");
  const std::vector<double> rounds = c.doubles(kRoundsKey, count);
  const std::vector<double> gaps = c.doubles(kGapsKey, count);
  current = {static_cast<long long>(rounds[0]), gaps[0]};
  for (size_t i = 1; i < rounds.size(); ++i)
    powers.emplace_back(static_cast<long long>(rounds[i]), gaps[i]);
}

namespace {

class AutoTrainer : public Trainer {
 public:
  AutoTrainer(PartitionedSet& set, uint32_t dimension,
              const TrainParams& params, const TrainerStart& start)
      : set(set),
        dimension(dimension),
        params(params),
        start(start),
        rule(params.dual.tol, params.dual.rounds),
        w(dimension) {}

  void run(RandomGenerator& generator, TrainObserver* observer,
           const TrainerCheckpoints& checkpoints) override {
    // The dual's checkpoints carry the rule's keys; a run resumed after
    // its hand-over restores the dual at that round and runs no more.
    TrainerCheckpoints own = checkpoints;
    TrainParams dual_params = params;
    if (checkpoints.resume != nullptr) {
      const Checkpoint& c = *checkpoints.resume;
      rule.restore(c);
      // Puts the restored measurements into this run's keys at once, before the first new
      // measurement replaces them.
      rule.save(own.run_keys);
      // Under another -tol or -epochs the decision is taken again, as the
      // run never stopped would have taken it at that round.
      if (c.has(kDecidedKey) && rule.hands_over()) {
        // Capping the dual at the decided round makes it stop where the earlier run did. If the
        // rule, under this run's tol and cap, no longer hands over, the old decision is dropped
        // and the full cap stands.
        dual_params.dual.rounds = static_cast<int>(c.count(kDecidedKey));
        own.run_keys.set_count(kDecidedKey, c.count(kDecidedKey));
      }
    }
    const bool writes = checkpoints.write && checkpoints.every > 0;
    // The callback holds references to locals of this method, so it may be called only while run
    // is active.
    dual = make_dual_trainer(
        set, dimension, dual_params, start, [&](const DualOutcome& last) {
          // Called whether or not checkpoints are written, since the rule needs the measurements
          // to decide.
          const bool over = rule.after(last.rounds, last.relative_gap());
          if (writes) {
            rule.save(own.run_keys);
            if (over)
              own.run_keys.set_count(kDecidedKey,
                                     static_cast<uint64_t>(last.rounds));
          }
          return over;
        });
    dual->run(generator, observer, own);
    TrainResults dual_results;
    dual->report(dual_results);
    if (dual_results.dual.converged) return;
    newton_ran = true;
    rounds = dual_results.dual.rounds;
    partitions = dual_results.dual.partitions;
    const WeightVector& from = dual->result();
    std::copy(from.values, from.values + from.dimension, w.values);
    // The copy above changes only the values, so the squared norm has to be computed again before
    // Newton's method starts from w.
    w.recompute_norm();
    ended = newton_solve(set, params, w);
    scales = measure_scales(set.examples(), set.size(), params.lambda, &set,
                            dimension);
  }
  const WeightVector& result() const override {
    return newton_ran ? w : dual->result();
  }
  void report(TrainResults& results) override {
    if (!newton_ran) return dual->report(results);
    report_newton(ended, scales, params, rounds, partitions, set.size(),
                  results);
  }
  void hand_over() override {
    if (!newton_ran) return dual->hand_over();
    // The caller may ask for no variables; otherwise Newton's are put back into the set's own
    // order first.
    if (start.variables.into != nullptr)
      *start.variables.into = set.in_set_order(ended.alpha);
  }

 private:
  void fields(CheckpointFields&) override {}

  PartitionedSet& set;
  const uint32_t dimension;
  const TrainParams params;
  const TrainerStart start;
  HandOverRule rule;
  // Null until run creates it, so result, report and hand_over need run to have been called.
  std::unique_ptr<Trainer> dual;
  WeightVector w;
  // Set just before Newton's method starts; it switches result, report and hand_over from the
  // dual's end to Newton's.
  bool newton_ran = false;
  long long rounds = 0;
  int partitions = 0;
  NewtonEnd ended;
  ProblemScales scales;
};

}  // namespace

std::unique_ptr<Trainer> make_auto_trainer(PartitionedSet& set,
                                           uint32_t dimension,
                                           const TrainParams& params,
                                           const TrainerStart& start) {
  if (!params.hands_over)
    return make_dual_trainer(set, dimension, params, start);
  return std::make_unique<AutoTrainer>(set, dimension, params, start);
}

std::string ran_for(const TrainResults& r) {
  std::ostringstream text;
  const long long newton = r.dual.newton_iterations;
  // With neither rounds nor iterations the text is still "0 rounds", never empty.
  if (r.dual.rounds > 0 || newton == 0)
    text << r.dual.rounds << " rounds" << (newton > 0 ? " and " : "");
  if (newton > 0) text << newton << " Newton iterations";
  return text.str();
}

std::string convergence_advice(const TrainResults& r, ParamFront front,
                               bool newton) {
  std::ostringstream text;
  std::vector<std::string> causes;
  if (r.dual.scale_spread >= kWideSpread)
    causes.push_back("the features' scales differ by a factor of " +
                     usage_number(r.dual.scale_spread));
  if (r.dual.c_norm >= kLargeCNorm)
    causes.push_back(
        "C = 1/(lambda n) is large for this n (times the "
        "examples' mean squared norm, " +
        usage_number(r.dual.c_norm) + ")");
  for (size_t i = 0; i < causes.size(); ++i)
    text << (i == 0 ? ": " : ", and ") << causes[i];
  const bool shell = front == ParamFront::kShell;
  const std::string lambda = param_name("lambda", front);
  text << "; try ";
  // By blocks, each pass reads the file again, and larger blocks take
  // fewer passes.
  if (r.dual.blocks > 0) {
    text << "a larger -epochs, a larger -memory (fewer blocks), a larger "
         << lambda << ", or scale the features";
    return text.str();
  }
  // After Newton iterations, with newton set, only more epochs are advised; without any, only the
  // Newton solver; with newton off, both.
  if (r.dual.newton_iterations > 0 || !newton)
    text << "a larger " << param_name("epochs", front) << ", ";
  if (!newton)
    text << (shell ? "-solver newton, " : "solver='newton', ");
  else if (r.dual.newton_iterations == 0)
    text << (shell ? "-solver newton, " : "solver='newton', ");
  text << "a larger " << lambda
       << ", or scale the features (scaling changes the problem: the model "
          "then weighs the scaled features)";
  return text.str();
}

}  // namespace brisvel
