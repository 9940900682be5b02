// What one training is asked to do, as a plain struct: the contract's long
// parameter lists and the tools' command lines both map onto it. The
// defaults are those of the train tool.
#ifndef BRISVEL_TRAINING_TRAIN_PARAMS_H
#define BRISVEL_TRAINING_TRAIN_PARAMS_H

// eta_rule 0, 1 and any other value.
enum class StepRule {
  kInverseLambdaT,  // 1 / (lambda t)
  kInverseSqrtT,    // eta_const / sqrt(t)
  kConstant,        // eta_const
};

// proj_rule 0, 1 and any other value.
enum class ProjectionRule {
  kLambdaBall,  // onto the ball of radius 1 / sqrt(lambda)
  kRadiusBall,  // onto the ball of radius proj_const
  kNone,
};

// Which vector a training returns.
enum class TrainerKind {
  kLastIterate,  // the last iterate
  kAverage,      // the average of the last num_avg iterates
  kValidate,     // the best of five checkpoints on a validation sample
};

struct TrainParams {
  double lambda = 0.0001;
  int num_iters = 100000;
  int batch_size = 1;
  StepRule step_rule = StepRule::kInverseLambdaT;
  double eta_const = 1;
  ProjectionRule projection = ProjectionRule::kLambdaBall;
  double proj_const = 1;
  // Whether a 1/sqrt(t) step first folds the multiplier into the values.
  bool fold_sqrt_steps = true;
  TrainerKind trainer = TrainerKind::kLastIterate;
  int num_avg = 0;    // for kAverage
  int num_valid = 0;  // for kValidate
};

StepRule step_rule_of(int eta_rule);
ProjectionRule projection_rule_of(int proj_rule);

// The parameters that every trainer of the library takes, for the last
// iterate; the caller sets the trainer and its count.
TrainParams contract_params(double lambda, int num_iters, int batch_size,
                            int eta_rule, double eta_const, int proj_rule,
                            double proj_const);

// The validating trainer folds only when proj_rule is not exactly 2.
TrainParams validating_params(double lambda, int num_iters, int batch_size,
                              int num_valid, int eta_rule, double eta_const,
                              int proj_rule, double proj_const);

#endif
