// Training in passes: stochastic mini-batch sub-gradient descent on
// lambda/2 |w|^2 + mean hinge loss, sampling without replacement.
//
// Each epoch visits every example once, in the order of a permutation drawn
// from the run's generator; the mini-batch of an iteration is the next k
// entries of the epochs' permutations laid end to end, so a batch may span
// two epochs and the last epoch may be partial. The iteration is the one of
// sgd_step (step rule, shrink, updates, projection), numbered t = 2, 3, ...
// as there. Sampling without replacement converges faster than sampling
// with it (M. Gürbüzbalaban, A. Ozdaglar, P. Parrilo, "Why random
// reshuffling beats stochastic gradient descent", Math. Program. 2019).
//
// The returned vector is the mean of the iterates of the current pass (in
// the first pass, of its second half), kept at the cost of the examples
// (ScaledAverage). With a tolerance, the mean is scored after each pass on
// a fixed sample of the training set; a pass that improved that estimate by
// less than tol times itself has stalled. A stall divides the step by 4 and
// restarts the iterate from the mean, as the epochs of E. Hazan and S.
// Kale's Epoch-GD ("Beyond the regret minimization barrier", COLT 2011) do
// on a fixed schedule; a stall right after another, or after the fourth
// division, ends the run. docs/passes.md gives the reasons and figures.
#ifndef BRISVEL_TRAINING_PASSES_H
#define BRISVEL_TRAINING_PASSES_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/WeightVector.h"
#include "options/param_table.h"
#include "options/train_params.h"
#include "training/resume.h"
#include "training/sampling.h"
#include "training/scaled_average.h"
#include "training/step.h"
#include "training/trainer.h"

namespace brisvel {

// Above this scale spread (PassOutcome) a run is reported as unlikely to
// have converged on its narrowest features.
constexpr double kWarnedScaleSpread = 1e4;

// Fisher-Yates over the generator: for i = n - 1 down to 1, j = next() mod
// (i + 1) as unsigned 32-bit integers, then swap entries i and j: n - 1
// draws. The first epoch shuffles the identity, each later one the previous
// epoch's order.
void shuffle_by_generator(std::vector<uint32_t>& order,
                          RandomGenerator& generator);

// The iterations of a run of `epochs` passes over n examples in batches of
// k: ceil((epochs n) / k) in double arithmetic, at least 1. Throws a
// BrisvelError when that is not a count a run can make.
long long pass_iterations(double epochs, uint64_t n, int k);

// The examples the stopping rule scores: m = min(n, max(2000, n / 50)) of
// them, entry i being (i n) / m in integer arithmetic, so every part of the
// set is represented and no draw is made.
std::vector<uint32_t> stopping_sample(uint64_t n);

// The stopping rule, told the estimated objective after each pass.
enum class PassVerdict { kGoOn, kDivideStep, kStop };

class StallRule {
 public:
  explicit StallRule(double tol) : tol(tol) {}
  // A pass stalls when previous - estimate < tol estimate (and when either
  // is not a number); the first pass compares with the zero vector's 1. A
  // stall right after a stall, or after kMostStepDivisions divisions,
  // stops; any other divides the step.
  PassVerdict after_pass(double estimate);

  double tol;
  double previous = 1;
  bool stalled = false;
  int divisions = 0;
};

class PassTraining : public Trainer {
 public:
  // The zero iterate, or start's weights (a training that continues a
  // model, whose step counter goes on from params.iterations_done), and,
  // when the plan averages, the empty mean; over the source's examples.
  PassTraining(ExampleSource& source, uint32_t dimension,
               const TrainParams& params,
               const std::vector<double>* start = nullptr);

  // Makes every draw of the training (the permutations) and runs it; the
  // observer hears after_pass, passes_finished and training_finished.
  // With checkpoints, writes its state every `every` passes (at a pass's
  // end) and when it ends, or first resumes the state of one: the
  // permutations drawn again from the problem's start (which replays the
  // generator's draws) and the pass it ended on taken up.
  void run(RandomGenerator& generator, TrainObserver* observer,
           const TrainerCheckpoints& saving = TrainerCheckpoints()) override;

  // The vector the training returns.
  const WeightVector& result() const override;
  void report(TrainResults& results) override;

  TrainParams params;  // the step's offset or constant change at a stall
  uint64_t n;
  int k;
  long long total;  // the iterations of the run's length or cap
  WeightVector w;
  std::unique_ptr<ScaledAverage> average;
  WeightVector kept;  // the mean, brought up to date after each pass
  PassOutcome outcome;
  long long done = 0;  // the iterations run

 private:
  // The state at a pass's end (the mean begun anew), or at the run's end
  // (finished: the returned vector as the iterate).
  void fields(CheckpointFields& f) override;
  void restored() override { outcome.divisions = stall_rule.divisions; }
  void fetch_sample();
  // Throws where a checkpoint's counters are not those of one training.
  void check_counters(const Checkpoint& c) const;
  // The permutations of a checkpoint's shuffles drawn again.
  void reshuffle(RandomGenerator& generator);
  // The next entries of the passes' permutations, into draws.
  void draw_entries(RandomGenerator& generator, std::vector<uint32_t>& draws);
  void steps(const ExampleBlock& block, long long iterations);
  void step(const ExampleBlock& block, size_t first, long long t);
  // After pass `pass` ended: the observer told, the rule asked (false: the
  // run stops), the mean begun anew, a checkpoint written when due.
  bool end_pass(TrainObserver* observer, const TrainerCheckpoints& saving);
  void write_checkpoint(const TrainerCheckpoints& saving);
  // The returned vector as of now, into kept when it is the mean.
  const WeightVector& current();
  WeightVector& returned();
  // Whether the iterate after iteration `done` (1-based) joins the mean.
  bool averages_after(long long done) const;
  // A stall: the step divided, the iterate restarted from the mean.
  void divide_step(long long done);

  ExampleSource& source;
  const bool ruled;     // whether a stopping rule scores the passes
  ExampleBlock sample;  // the examples it scores
  StallRule stall_rule;
  std::vector<uint32_t> order;  // the current permutation
  uint64_t next_entry;          // its next entry (n: the next pass shuffles)
  uint64_t shuffles = 0;        // the permutations drawn
  long long pass = 0;           // the passes completed
  bool finished = false;        // the run over (a checkpoint of its end)
  StepScratch scratch;
  long long first_averaged = 0;  // the first pass's first averaged iterate
  bool averaging = false;
};

// Why a training in passes ended far from converged, in one line, or
// nothing: the cap reached while the estimate still fell, a model no better
// than the zero vector (whose objective is 1 up to the rounding of its
// sum), or, that failing, features whose scales differ so much that one
// step size cannot have converged on the narrowest. The draws with
// replacement are the caller's to judge.
// The options it suggests are named as the edge names them.
std::optional<std::string> convergence_warning(const TrainResults& results,
                                               ParamFront front);

}  // namespace brisvel

#endif
