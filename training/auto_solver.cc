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
  measured.emplace_back(round, relative_gap);
  if (!(relative_gap >= tol) || round < kFirstDecision) return false;
  // The measurement nearest half the rounds from below (the solver measures
  // at every power of two).
  const std::pair<long long, double>* half = nullptr;
  for (const auto& m : measured)
    if (m.first <= round / 2) half = &m;
  if (half == nullptr || !(half->second > 0)) return false;
  const double slope = (std::log(relative_gap) - std::log(half->second)) /
                       static_cast<double>(round - half->first);
  if (!(slope < 0)) return true;
  const double needed = (std::log(tol) - std::log(relative_gap)) / slope;
  return static_cast<double>(round) + needed > static_cast<double>(cap);
}

ProblemScales measure_scales(const HeldExamples& held, uint64_t n,
                             double lambda) {
  std::vector<double> widest;
  double norms = 0;
  for (const ExampleView& x : held.examples) {
    for (const IndexValuePair& p : x) {
      if (p.index >= widest.size()) widest.resize(p.index + 1, 0.0);
      widest[p.index] = std::max(widest[p.index], std::fabs(p.value));
    }
    norms = norms + squared_norm_of(x);
  }
  double most = 0, least = 0;
  for (double v : widest)
    if (v > 0) {
      most = std::max(most, v);
      least = least == 0 ? v : std::min(least, v);
    }
  ProblemScales scales;
  if (least > 0) scales.spread = most / least;
  const double C = 1 / (lambda * static_cast<double>(n));
  if (!held.examples.empty())
    scales.c_norm = C * norms / static_cast<double>(held.examples.size());
  return scales;
}

namespace {

void put_scales(const ProblemScales& scales, TrainResults& results) {
  results.dual.scale_spread = scales.spread;
  results.dual.c_norm = scales.c_norm;
}

class AutoTrainer : public Trainer {
 public:
  AutoTrainer(PartitionedSet& set, uint32_t dimension,
              const TrainParams& params, const TrainerStart& start)
      : set(set),
        params(params),
        start(start),
        rule(params.dual.tol, params.dual.rounds),
        dual(make_dual_trainer(set, dimension, params, start,
                               [this](const DualOutcome& last) {
                                 return rule.after(last.rounds,
                                                   last.relative_gap());
                               })),
        w(dimension) {}

  void run(RandomGenerator& generator, TrainObserver* observer,
           const TrainerCheckpoints& checkpoints) override {
    dual->run(generator, observer, checkpoints);
    TrainResults dual_results;
    dual->report(dual_results);
    if (dual_results.dual.converged) return;
    newton_ran = true;
    rounds = dual_results.dual.rounds;
    partitions = dual_results.dual.partitions;
    const WeightVector& from = dual->result();
    std::copy(from.values, from.values + from.dimension, w.values);
    w.recompute_norm();
    const HeldExamples& held = set.examples();
    ended = newton_solve(held, set.size(), params, w);
    scales = measure_scales(held, set.size(), params.lambda);
  }
  const WeightVector& result() const override {
    return newton_ran ? w : dual->result();
  }
  void report(TrainResults& results) override {
    if (!newton_ran) return dual->report(results);
    report_newton(ended, params, rounds, partitions, set.size(), results);
    put_scales(scales, results);
  }
  void hand_over() override {
    if (!newton_ran) return dual->hand_over();
    if (start.variables.into != nullptr)
      *start.variables.into = set.in_set_order(ended.alpha);
  }

 private:
  void fields(CheckpointFields&) override {}

  PartitionedSet& set;
  const TrainParams params;
  const TrainerStart start;
  HandOverRule rule;
  std::unique_ptr<Trainer> dual;
  WeightVector w;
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
  if (!params.hands_over || !params.checkpoint_path.empty() ||
      !params.resume_path.empty())
    return make_dual_trainer(set, dimension, params, start);
  return std::make_unique<AutoTrainer>(set, dimension, params, start);
}

std::string ran_for(const TrainResults& r) {
  std::ostringstream text;
  const long long newton = r.dual.newton_iterations;
  if (r.dual.rounds > 0 || newton == 0)
    text << r.dual.rounds << " rounds" << (newton > 0 ? " and " : "");
  if (newton > 0) text << newton << " Newton iterations";
  return text.str();
}

std::string convergence_advice(const TrainResults& r, ParamFront front) {
  std::ostringstream text;
  std::vector<std::string> causes;
  if (r.dual.scale_spread >= kWideSpread)
    causes.push_back("the features' scales differ by a factor of " +
                     usage_number(r.dual.scale_spread));
  if (r.dual.c_norm >= kLargeCNorm)
    causes.push_back("C = 1/(lambda n) is large for this n (times the "
                     "examples' mean squared norm, " +
                     usage_number(r.dual.c_norm) + ")");
  for (size_t i = 0; i < causes.size(); ++i)
    text << (i == 0 ? ": " : ", and ") << causes[i];
  const bool shell = front == ParamFront::kShell;
  const std::string lambda = param_name("lambda", front);
  text << "; try ";
  if (r.dual.newton_iterations > 0)
    text << "a larger " << param_name("epochs", front) << ", ";
  else
    text << (shell ? "-solver newton, " : "solver='newton', ");
  text << "a larger " << lambda
       << ", or scale the features (scaling changes the problem: the model "
          "then weighs the scaled features)";
  return text.str();
}

}  // namespace brisvel
