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
  // T0 of the 1/(lambda t) rule, which then takes 1/(lambda (t + T0)): the
  // schedule starts later, with a step of a size the data can use. 0 is the
  // rule as it stands, bit for bit.
  double eta_offset = 0;
  // Whether T0 is chosen from the data when the training starts
  // (auto_eta_offset), instead of eta_offset.
  bool eta_offset_auto = false;
  ProjectionRule projection = ProjectionRule::kLambdaBall;
  double proj_const = 1;
  // Whether a 1/sqrt(t) step first folds the multiplier into the values.
  bool fold_sqrt_steps = true;
  TrainerKind trainer = TrainerKind::kLastIterate;
  int num_avg = 0;    // for kAverage
  int num_valid = 0;  // for kValidate
};

StepRule step_rule_of(int eta_rule);

// T0 chosen from the data: lambda^(-3/4) times the examples' mean squared
// norm. The schedule of the field's SGD solvers (Bottou's, and
// scikit-learn's "optimal" rule) starts with the step lambda^(-1/4), the
// typical size of a weight of an SVM on examples of norm 1; dividing it by
// the mean squared norm R^2 keeps the first update's change of a margin at
// that size on data of another scale. Then 1 / (lambda T0) = that step.
double auto_eta_offset(double lambda, double mean_squared_norm);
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
