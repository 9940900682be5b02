/*
 * Converts between the tools' numbers and TrainParams, derives the values that depend on the data,
 * and words a training as one line of text. A caller fills a TrainParams, by contract_params or by
 * hand, and the solver field then picks an entry of solver_list(), whose function pointer writes
 * the description. Lambda has to be final before the partitions or the step offset are derived
 * from it, so apply_cost comes ahead of both.
 */
#include "options/train_params.h"

#include <cmath>
#include <sstream>
#include <string>

#include "data/brisvel_error.h"
#include "data/formats/text_number.h"

namespace brisvel {

// Every number but 0 and 1, negatives included, lands on the constant step. The way back is
// therefore lossy: 7 becomes kConstant, which rule_number gives as 2.
StepRule step_rule_of(int eta_rule) {
  if (eta_rule == 0) return StepRule::kInverseLambdaT;
  if (eta_rule == 1) return StepRule::kInverseSqrtT;
  return StepRule::kConstant;
}

ProjectionRule projection_rule_of(int proj_rule) {
  if (proj_rule == 0) return ProjectionRule::kLambdaBall;
  if (proj_rule == 1) return ProjectionRule::kRadiusBall;
  return ProjectionRule::kNone;
}

int rule_number(StepRule rule) {
  return rule == StepRule::kInverseLambdaT ? 0
         : rule == StepRule::kInverseSqrtT ? 1
                                           : 2;
}

int rule_number(ProjectionRule rule) {
  return rule == ProjectionRule::kLambdaBall   ? 0
         : rule == ProjectionRule::kRadiusBall ? 1
                                               : 2;
}

// A fresh TrainParams has passes and the automatic offset switched on, so both must be cleared
// here; zeroing eta_offset alone would leave the offset to be chosen from the data. Lambda, the
// batch size and the rules stay as they were.
void use_draws(TrainParams& p, int num_iters) {
  p.solver = Solver::kSgd;
  p.passes.on = false;
  p.num_iters = num_iters;
  p.eta_offset = 0;
  p.eta_offset_auto = false;
}

TrainParams contract_params(double lambda, int num_iters, int batch_size,
                            int eta_rule, double eta_const, int proj_rule,
                            double proj_const) {
  TrainParams p;
  use_draws(p, num_iters);
  p.lambda = lambda;
  p.batch_size = batch_size;
  p.step_rule = step_rule_of(eta_rule);
  p.eta_const = eta_const;
  p.projection = projection_rule_of(proj_rule);
  p.proj_const = proj_const;
  return p;
}

// Takes the raw number because ProjectionRule can't tell 2 from 3: both map to kNone, yet 3 still
// folds and 2 does not.
void use_validating_trainer(TrainParams& p, int num_valid, int proj_rule) {
  p.trainer = TrainerKind::kValidate;
  p.num_valid = num_valid;
  p.fold_sqrt_steps = proj_rule != 2;
}

// With lambda 0.0001 and 220000 examples at the default tolerance, 22 / 5 = 4.4 gives 4
// partitions. Halving tol halves that to 2.2, so 2; a looser tol than the default changes nothing.
int default_partitions(double lambda, uint64_t examples, double tol) {
  const double tighter =
      tol < kDefaultDualTolerance ? tol / kDefaultDualTolerance : 1;
  const double k = std::floor(lambda * static_cast<double>(examples) * tighter /
                              kLambdaNPerPartition);
  // Written as a negation so that a NaN also ends at 1. The upper bound is tested while k is still
  // a double, since casting one too large for an int is undefined.
  if (!(k >= 1)) return 1;
  return k >= kDefaultMostPartitions ? kDefaultMostPartitions
                                     : static_cast<int>(k);
}

// Needs a lambda above 0. A mean squared norm of 1 with lambda 0.0001 gives an offset of 5000
// iterations.
double auto_eta_offset(double lambda, double mean_squared_norm) {
  return mean_squared_norm / (2 * lambda);
}

namespace {

const char* trainer_name(TrainerKind trainer) {
  switch (trainer) {
    case TrainerKind::kAverage:
      return "avg";
    case TrainerKind::kValidate:
      return "valid";
    case TrainerKind::kLastIterate:
      break;
  }
  return "last";
}

std::string describe_sgd(const TrainParams& p) {
  std::ostringstream text;
  text << "lambda=" << p.lambda;
  if (!p.passes.on) text << " T=" << p.num_iters;
  text << " k=" << p.batch_size << " eta_rule=" << rule_number(p.step_rule)
       << " eta_const=" << p.eta_const
       << " proj_rule=" << rule_number(p.projection)
       << " proj_const=" << p.proj_const << " eta_offset=";
  if (p.eta_offset_auto)
    text << "auto";
  else
    text << p.eta_offset;
  // In passes the trainer kind has no effect, so the text ends before naming it, just as T was
  // left out above.
  if (p.passes.on) {
    text << " passes: epochs=";
    if (p.passes.count > 0)
      text << p.passes.count;
    else
      text << "auto";
    text << " tol=" << p.passes.tol << " average=" << p.passes.average;
    return text.str();
  }
  text << " trainer=" << trainer_name(p.trainer);
  if (p.trainer == TrainerKind::kAverage) text << " avg=" << p.num_avg;
  if (p.trainer == TrainerKind::kValidate) text << " valid=" << p.num_valid;
  return text.str();
}

std::string describe_dual(const TrainParams& p) {
  std::ostringstream text;
  text << "solver=dual lambda=" << p.lambda << " partitions=";
  if (p.dual.partitions > 0)
    text << p.dual.partitions;
  else
    text << "auto";
  text << " tol=" << p.dual.tol << " epochs=" << p.dual.rounds
       << " shrinking=" << (p.dual.shrinking ? 1 : 0);
  return text.str();
}

// The tolerance comes from p.dual, which both solvers share; NewtonPlan holds none.
std::string describe_newton(const TrainParams& p) {
  std::ostringstream text;
  text << "solver=newton lambda=" << p.lambda << " tol=" << p.dual.tol
       << " epochs=" << p.newton.iterations;
  return text.str();
}

// Swaps the first word of the dual's text and keeps the rest from its first space on: "solver=dual
// lambda=..." becomes "solver=auto lambda=...". This relies on describe_dual opening with the
// solver's word followed by a space.
std::string describe_auto(const TrainParams& p) {
  std::string text = describe_dual(p);
  return "solver=auto" + text.substr(text.find(' '));
}

}  // namespace

const std::vector<SolverInfo>& solver_list() {
  // Built once, on the first call, so references to its entries stay valid. The values are
  // positional: the three flags are keeps_dual_variables, reports_gap and has_partitions, and sgd
  // leaves them false. The automatic solver has no family of its own, so no parameter chooses it,
  // but it takes the dual's.
  static const std::vector<SolverInfo> solvers = {
      {Solver::kSgd,
       "sgd",
       {ParamFamily::kSgd, ParamFamily::kSgdPasses, ParamFamily::kSgdDraws},
       "stochastic sub-gradient descent (the options -iters to -proj_const, "
       "-average, -avg, -valid)",
       describe_sgd},
      {Solver::kDual,
       "dual",
       {ParamFamily::kDual},
       "dual coordinate ascent in partitions to a duality gap (-partitions, "
       "-shrinking)",
       describe_dual,
       true,
       true,
       true},
      {Solver::kNewton,
       "newton",
       {ParamFamily::kNewton},
       "Newton's method on a smoothed hinge to the same duality gap (for "
       "unscaled features, a small lambda)",
       describe_newton,
       true,
       true,
       false},
      {Solver::kAuto,
       "auto",
       {},
       "the dual solver, which hands its point to newton where it would "
       "stop above -tol (-epochs its rounds; one process)",
       describe_auto,
       true,
       true,
       true,
       {ParamFamily::kDual}},
  };
  return solvers;
}

const SolverInfo& solver_info(Solver solver) {
  for (const SolverInfo& info : solver_list())
    if (info.solver == solver) return info;
  // Reached when a Solver value has no entry above.
  throw BrisvelError(ErrorKind::kParams,
                     "a solver of no entry in the list of solvers");
}

const char* solver_name(Solver solver) { return solver_info(solver).name; }

std::string describe_training(const TrainParams& p) {
  return solver_info(p.solver).describe(p);
}

}  // namespace brisvel

namespace brisvel {

void apply_cost(TrainParams& p, uint64_t examples) {
  if (p.cost == 0) return;
  const double lambda = 1.0 / (p.cost * static_cast<double>(examples));
  // Refuses NaN, a negative cost, no examples (a division by 0 gives infinity) and a product so
  // large that lambda becomes 0. The throw precedes the assignment, leaving p untouched. A cost of
  // 1 over 10000 examples passes, with lambda 0.0001.
  if (!(lambda > 0 && std::isfinite(lambda)))
    throw BrisvelError(
        ErrorKind::kParams,
        "-c " + exact_text(p.cost) + " over " + std::to_string(examples) +
            " examples gives lambda = 1 / (C n) = " + exact_text(lambda) +
            ", not a finite number above 0");
  p.lambda = lambda;
}

}  // namespace brisvel
