// train [options] <train-file> <model-file>
// train -experiments <params-file> [options] <train-file>
#ifndef BRISVEL_TOOLS_TRAIN_ARGS_H
#define BRISVEL_TOOLS_TRAIN_ARGS_H

#include <string>

#include "options/cmd_line.h"
#include "training/train_params.h"

class TrainArgs {
 public:
  std::string train_path, model_path, test_path, experiments_path;
  double lambda, eta_const, proj_const;
  int num_iters, batch_size, eta_rule, proj_rule, num_avg, num_valid;
  bool avg_given, valid_given;
};

void register_train_options(learning::cmd_line& cmd, TrainArgs& args);

// Why a parsed train command line cannot be used; empty when it can.
std::string train_usage_problem(int parsed, const TrainArgs& args);

// The training that the command line asks for.
TrainParams train_params_of(const TrainArgs& args);

#endif
