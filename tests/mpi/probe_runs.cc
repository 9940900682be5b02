/*
 * Runs a fixed list of trainings one after another and turns each into a line of text. The
 * measured results come back as the return value of run_training, the weight vector through a
 * callback, and the two texts are joined once the run has ended.
 */
#include "mpi/probe_runs.h"

#include <cstdlib>
#include <sstream>
#include <vector>

#include "training/training.h"

using namespace brisvel;

namespace {

// Every trainer, with one example a draw and with several, across the step
// and projection rules.
std::vector<TrainParams> probe_trainings() {
  std::vector<TrainParams> runs;
  TrainParams p;
  p.lambda = 0.001;
  use_draws(p, 3000);
  runs.push_back(p);  // last iterate, k = 1
  // The list holds copies, so p is edited on for the next run: lambda and the draws carry over.
  p.batch_size = 7;
  p.step_rule = StepRule::kInverseSqrtT;
  p.eta_const = 0.5;
  p.projection = ProjectionRule::kRadiusBall;
  p.proj_const = 2;
  runs.push_back(p);
  // Back to the defaults, or the batch size, step rule and projection above would leak into this
  // run.
  p = TrainParams();
  p.lambda = 0.001;
  use_draws(p, 3000);
  p.trainer = TrainerKind::kAverage;
  p.num_avg = 1500;
  runs.push_back(p);  // average, k = 1
  p.batch_size = 3;
  p.eta_offset_auto = true;
  runs.push_back(p);
  p = TrainParams();
  p.lambda = 0.001;
  use_draws(p, 2000);
  p.trainer = TrainerKind::kValidate;
  p.num_valid = 300;
  runs.push_back(p);  // validation, k = 1
  p.batch_size = 4;
  p.step_rule = StepRule::kConstant;
  p.eta_const = 0.01;
  p.projection = ProjectionRule::kNone;
  p.fold_sqrt_steps = false;
  runs.push_back(p);
  // A sample and batches larger than one exchange carries.
  p = TrainParams();
  p.lambda = 0.001;
  use_draws(p, 40);
  p.batch_size = 2500;
  p.trainer = TrainerKind::kValidate;
  p.num_valid = 4100;
  runs.push_back(p);
  return runs;
}

std::string fingerprint(const WeightVector& w) {
  std::ostringstream os;
  os << std::hexfloat << "multiplier " << w.multiplier << " norm "
     << w.squared_norm << " values";
  // Zeros are left out, so the index has to mark the place: {0, 1, 0, 2} gives " 1:0x1p+0
  // 3:0x1p+1".
  for (uint32_t i = 0; i < w.dimension; ++i)
    if (w.values[i] != 0) os << " " << i << ":" << w.values[i];
  return os.str();
}

std::string fingerprint(const TrainResults& r) {
  std::ostringstream os;
  os << std::hexfloat << "objective " << r.obj_value << " norm " << r.norm_value
     << " loss " << r.loss_value << " error " << r.zero_one_value
     << " test loss " << r.test_loss << " test error " << r.test_zero_one;
  return os.str();
}

}  // namespace

std::string probe_fingerprints(ExampleSource& source, const ScoringSet& train,
                               const ScoringSet& test, uint32_t dimension) {
  std::string lines;
  for (const TrainParams& params : probe_trainings()) {
    // Seeded anew in each pass, so a line does not depend on how many numbers earlier trainings
    // drew.
    srand(1);
    CRandGenerator generator;
    // Fresh for each run: without a callback it stays empty instead of repeating the previous
    // vector.
    std::string vector;
    const TrainResults results =
        run_training(source, train, test, dimension, params, generator, nullptr,
                     [&](const WeightVector& w) { vector = fingerprint(w); });
    lines += fingerprint(results) + " | " + vector + "\n";
  }
  return lines;
}
