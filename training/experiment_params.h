// One experiment of a batch: the eight numbers of a parameter file's line
// and what its training measured. The contract's runner and the batches
// (training/experiments.h) share these types, so they live apart from both.
#ifndef BRISVEL_TRAINING_EXPERIMENT_PARAMS_H
#define BRISVEL_TRAINING_EXPERIMENT_PARAMS_H

#include <cstdint>

namespace brisvel {

// One line of an experiment parameter file.
class ExperimentParams {
 public:
  double lambda;
  double eta_const;
  double proj_const;
  uint32_t num_iters;
  uint32_t batch_size;
  uint32_t num_valid;
  int32_t eta_rule;
  int32_t proj_rule;
};

// What one experiment measured.
class ExperimentResult {
 public:
  long train_seconds;
  long eval_seconds;
  double norm_value;
  double loss_value;
  double zero_one_value;
  double obj_value;
  double test_loss;
  double test_zero_one;
};

}  // namespace brisvel

#endif
