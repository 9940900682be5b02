/*
 * Maps the integer rule codes and long argument lists onto TrainParams.
 */
#include "training/train_params.h"

#include <cmath>

// Needs a positive lambda. With lambda 0.0001 the typical weight is 10, so a mean squared norm of
// 1 gives an offset of 1000, and a norm of 4 gives 4000.
double auto_eta_offset(double lambda, double mean_squared_norm) {
  const double typical_weight = 1 / std::sqrt(std::sqrt(lambda));
  return mean_squared_norm / (lambda * typical_weight);
}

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

TrainParams contract_params(double lambda, int num_iters, int batch_size,
                            int eta_rule, double eta_const, int proj_rule,
                            double proj_const) {
  // Fields not set below keep the struct's defaults, such as the last iterate and an eta_offset of
  // 0.
  TrainParams p;
  p.lambda = lambda;
  p.num_iters = num_iters;
  p.batch_size = batch_size;
  p.step_rule = step_rule_of(eta_rule);
  p.eta_const = eta_const;
  p.projection = projection_rule_of(proj_rule);
  p.proj_const = proj_const;
  return p;
}

TrainParams validating_params(double lambda, int num_iters, int batch_size,
                              int num_valid, int eta_rule, double eta_const,
                              int proj_rule, double proj_const) {
  TrainParams p = contract_params(lambda, num_iters, batch_size, eta_rule,
                                  eta_const, proj_rule, proj_const);
  p.trainer = TrainerKind::kValidate;
  p.num_valid = num_valid;
  // Tests the raw code because the enum has lost the difference: 2 and 3 both become kNone, but
  // only 2 turns folding off.
  p.fold_sqrt_steps = proj_rule != 2;
  return p;
}
