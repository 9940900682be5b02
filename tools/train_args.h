// train [options] <train-file> <model-file>
// train -experiments <params-file> [options] <train-file>
#ifndef BRISVEL_TOOLS_TRAIN_ARGS_H
#define BRISVEL_TOOLS_TRAIN_ARGS_H

#include <string>

#include "options/cmd_line.h"
#include "tools/checked_option.h"
#include "tools/info_options.h"
#include "training/train_params.h"

class TrainArgs {
 public:
  std::string train_path, model_path, test_path, experiments_path;
  std::string table_path;     // -table: the experiments as tab-separated values
  std::string trace_path;     // -trace: a file, or a folder with -experiments
  long long trace_every = 0;  // -trace_every; 0: 1-2-5 in every decade
  bool quiet;                 // -q: nothing on the standard streams but errors
  InfoOptions info;
  // The training asked for, set by train_usage_problem from the options.
  TrainParams params;
  bool seeded = false;  // -seed: srand(seed) before training
  unsigned int seed = 1;

  // The number options, owned by the registry, checked after the parse.
  checked_option *lambda, *iters, *batch_size, *eta_rule, *eta_const,
      *proj_rule, *proj_const, *avg, *valid, *seed_option, *eta_offset,
      *trace_every_option;
};

void register_train_options(learning::cmd_line& cmd, TrainArgs& args);

// Why a parsed train command line cannot be used, or "" when it can; then
// args.params holds the training it asks for.
std::string train_usage_problem(int parsed, TrainArgs& args);

#endif
