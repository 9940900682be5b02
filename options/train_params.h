// What a training is asked to do (TrainParams) and what it reports
// (TrainResults): what a caller of the library sets and reads. The table
// that the edges read these parameters through is options/param_table.h.
#ifndef BRISVEL_OPTIONS_TRAIN_PARAMS_H
#define BRISVEL_OPTIONS_TRAIN_PARAMS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "options/train_results.h"

namespace brisvel {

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

// The weights of a binary problem's hinge terms: those of the examples
// labelled +1 and of those labelled -1 (each example's own weight, where the
// data give one, multiplies its class's). 1 and 1 weigh nothing, and leave
// every bit of an unweighted training as it is.
struct ClassWeights {
  double positive = 1, negative = 1;
  bool weighs() const { return positive != 1 || negative != 1; }
  double of(int label) const { return label > 0 ? positive : negative; }
};

// The stopping rule's defaults: the relative improvement of the estimated
// objective below which a pass stalls, and the cap on passes when no length
// is given. Their reasons are in docs/passes.md.
constexpr double kDefaultTolerance = 0.0005;
constexpr double kDefaultMaxPasses = 100;
// The stopping rule's step division and how many times it may divide
// (training/passes.h).
constexpr double kStallStepDivisor = 4;
constexpr int kMostStepDivisions = 4;

// A training in passes without replacement: every example once a pass, in
// the order of a new permutation each pass, for a fixed number of passes or
// until the stopping rule ends the run (training/passes.h runs it).
struct PassPlan {
  // Whether the training runs in passes; otherwise it draws with
  // replacement for num_iters iterations, as the library's trainers do, and
  // the other fields mean nothing.
  bool on = true;
  // The run's length in passes E: T = ceil(E n / k) iterations. With a
  // tolerance it is the cap; 0 means the default cap.
  double count = 0;
  // A pass whose estimated objective improved on the previous pass's by
  // less than tol times itself stalls: it divides the step, or ends the
  // run. 0: no rule, the run is E passes long.
  double tol = kDefaultTolerance;
  // Whether the training returns the mean of the iterates of the last pass
  // (of the second half of the first), instead of the last iterate.
  bool average = true;
};

// Which family of solvers trains: stochastic sub-gradient descent (the
// library's trainers, and passes: training/training.h, training/passes.h), or
// dual coordinate ascent in partitions to a duality gap
// (training/dual_solver.h).
// Newton's method in the primal to the same certificate
// (training/newton_solver.h); and the automatic choice, the dual handing its
// point to Newton where it would stop above its tolerance
// (training/auto_solver.h).
enum class Solver { kSgd, kDual, kNewton, kAuto };

// Which solver a parameter belongs to. A parameter of one solver, given,
// chooses it where -solver is not given; given with another, it is
// refused.
// Of the SGD family, kSgdPasses belongs to the training in passes and
// kSgdDraws asks for the draws with replacement instead: the two exclude
// each other. Where one option serves more than one solver (-tol, -epochs),
// the table holds a row for each solver, and none chooses the solver.
enum class ParamFamily { kAny, kSgd, kSgdPasses, kSgdDraws, kDual, kNewton };

// What the options and the tools know of a solver: its word of -solver, the
// parameter families that are its own, its part of the -solver usage, and
// what its training leaves beside the weights. A new solver is a value of
// Solver, its entry in solver_list(), its rows and its trainer.
struct TrainParams;

struct SolverInfo {
  Solver solver;
  const char* name;  // -solver's word, and the name messages give it
  std::vector<ParamFamily> families;
  const char* usage;  // what -solver's usage says of it
  // What a training of it is, for describe_training.
  std::string (*describe)(const TrainParams& p);
  // Whether the training keeps a dual variable an example (a checkpoint's,
  // a start's), reports the duality gap it stops at, and splits the
  // examples in partitions.
  bool keeps_dual_variables = false;
  bool reports_gap = false;
  bool has_partitions = false;
  // The families of other solvers whose parameters it takes too (without
  // being chosen by them): the automatic solver's, the dual's.
  std::vector<ParamFamily> takes = {};
};

// The solvers, in the order of -solver's words; a parameter given chooses
// the first whose family it is.
const std::vector<SolverInfo>& solver_list();
const SolverInfo& solver_info(Solver solver);

// The solver of a training that names none and gives no parameter of only
// one solver: the dual solver where it reaches its tolerance (to its bits),
// Newton's method after it where it would not (docs/newton.md).
constexpr Solver kDefaultSolver = Solver::kAuto;

// The dual solver's defaults: the relative duality gap it stops below
// ((P - D) / P below 0.000999 puts P within 0.1% of the optimum P*: P* >= D
// gives (P - P*) / P* <= tol / (1 - tol) < 0.001), and the rounds at most.
constexpr double kDefaultDualTolerance = 0.000999;
constexpr int kDefaultDualRounds = 1000;

// A training of the dual solver: its partitions K (0: default_partitions of
// lambda and the examples), the relative duality gap it stops below, its
// rounds at most (-epochs), and whether it sets aside the examples held at
// a bound (shrinking).
struct DualPlan {
  int partitions = 0;
  double tol = kDefaultDualTolerance;
  int rounds = kDefaultDualRounds;
  bool shrinking = true;
};

// Newton's iterations at most (-epochs with -solver newton); its tolerance
// is the dual solver's, the same certificate.
constexpr int kDefaultNewtonIterations = 300;
struct NewtonPlan {
  int iterations = kDefaultNewtonIterations;
};

// Rounds of the dual solver between two checkpoints, where none is asked.
constexpr long long kDefaultCheckpointRounds = 10;

// The dual solver's partitions: at most kMostPartitions; where none are
// asked for, lambda n / kLambdaNPerPartition at the default tolerance and
// tol / kDefaultDualTolerance times that below it, at least 1 and at most
// kDefaultMostPartitions. A partition's steps see the others' only at the
// round's end, so partitions cost rounds, the more the smaller lambda n / K
// and the tighter tol (docs/performance.md); the default depends on the
// training alone, never on the threads or processes.
constexpr int kMostPartitions = 1 << 16;
constexpr double kLambdaNPerPartition = 5;
constexpr int kDefaultMostPartitions = 8;
int default_partitions(double lambda, uint64_t examples, double tol);

// The defaults are those of the train tool: the default solver; for the SGD
// family, training in passes with the offset fitted to the data (use_draws
// gives the library's trainers).
struct TrainParams {
  Solver solver = kDefaultSolver;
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
  // (auto_eta_offset), instead of eta_offset: in passes by default, with
  // the draws with replacement only when asked.
  bool eta_offset_auto = true;
  ProjectionRule projection = ProjectionRule::kLambdaBall;
  double proj_const = 1;
  // Whether a 1/sqrt(t) step first folds the multiplier into the values.
  bool fold_sqrt_steps = true;
  TrainerKind trainer = TrainerKind::kLastIterate;
  int num_avg = 0;    // for kAverage
  int num_valid = 0;  // for kValidate
  // Passes without replacement (the default) instead of the draws with
  // replacement; the trainer kind and num_iters are then unused.
  PassPlan passes;
  // srand(seed) before the training's first draw; without it the generator
  // goes on from where it is (in a new process: the unseeded start).
  bool seeded = false;
  unsigned int seed = 1;
  // The value of a feature added at the end of every example, whose weight
  // is the model's bias; 0: no bias.
  double bias = 0;
  // The weights of the examples of each label (-w LABEL WEIGHT), in label
  // order, one a label; a label left out weighs 1.
  std::vector<std::pair<int, double>> label_weights;
  // The binary problem's class weights, from label_weights and the classes
  // it separates.
  ClassWeights class_weights;
  // The iterations that the model a training continues has run: the first
  // step is t = iterations_done + 2, so that the step size's schedule goes
  // on rather than starting again.
  long long iterations_done = 0;
  // The dual solver's partitions, tolerance, rounds and shrinking.
  DualPlan dual;
  // Newton's iterations.
  NewtonPlan newton;
  // Whether the automatic solver may hand the dual's point to Newton's: not
  // across processes, where the dual's partitions alone make the bits the
  // same for any count of them.
  bool hands_over = true;
  // Checkpoints of either solver: the file that the run's whole state is
  // written to (empty: none), every checkpoint_every rounds (the dual) or
  // iterations (sgd; 0: the solver's default, kDefaultCheckpointRounds or a
  // tenth of the iterations), and a checkpoint that the run continues
  // (empty: none).
  std::string checkpoint_path;
  long long checkpoint_every = 0;
  std::string resume_path;
  // liblinear's C (train -c), which the training's lambda follows from once
  // its examples are counted (apply_cost); 0: lambda as it stands.
  double cost = 0;
  // Cross-validation (cross_validation.h): the folds (0: none, a training
  // at lambda) and the length of the automatic lambda path.
  int cv_folds = 0;
  int cv_path = 16;
  // The memory of a training by blocks (train -memory), in MiB: the dual
  // solver then reads the training file a block at a time; 0: in memory.
  long long memory_mib = 0;
};

// lambda = 1.0 / (cost * examples), computed so in double, where a cost is
// given; liblinear's C sum of the hinge terms plus |w|^2 / 2 is then this
// objective times C n.
void apply_cost(TrainParams& p, uint64_t examples);

StepRule step_rule_of(int eta_rule);
ProjectionRule projection_rule_of(int proj_rule);
// The rule's number as the tools take it: 0, 1 or 2.
int rule_number(StepRule rule);
int rule_number(ProjectionRule rule);

// The draws with replacement of the library's trainers (of the SGD family),
// for num_iters iterations, with their own default offset (0, the rule as
// it stands).
void use_draws(TrainParams& p, int num_iters);

// The parameters that every trainer of the library takes, for the last
// iterate (of the SGD family); the caller sets the trainer and its count.
TrainParams contract_params(double lambda, int num_iters, int batch_size,
                            int eta_rule, double eta_const, int proj_rule,
                            double proj_const);

// The validating trainer with a sample of num_valid: it folds the multiplier
// only when proj_rule is not exactly 2.
void use_validating_trainer(TrainParams& p, int num_valid, int proj_rule);

// T0 chosen from the data: R^2 / (2 lambda), R^2 the examples' mean squared
// norm. The first step is then about 2 / R^2, so that one update moves the
// margin of the example it adds by about 2 whatever the data's scale, and
// the step keeps about that size for the first R^2 / (2 lambda) iterations.
// docs/passes.md has the measurements behind it.
double auto_eta_offset(double lambda, double mean_squared_norm);

// The solver's word ("sgd", "dual").
const char* solver_name(Solver solver);

// What a training is, for a trace's first line and a plot's legend: the
// numbers as the tools print them.
std::string describe_training(const TrainParams& p);

}  // namespace brisvel

#endif
