// The command lines of the three tools: what each one registers with the
// option registry, kept in the library so that the tools stay thin and the
// parsers can be exercised exactly as the tools build them.
#ifndef BRISVEL_OPTIONS_TOOL_ARGS_H
#define BRISVEL_OPTIONS_TOOL_ARGS_H

#include <string>

#include "options/cmd_line.h"

// test_objective [options] <data-file> <model-file>
class ObjectiveArgs {
 public:
  std::string data_path, model_path;
  double lambda;
};
void register_objective_options(learning::cmd_line& cmd, ObjectiveArgs& args);

// train [options] <train-file> <model-file>
// train -experiments <params-file> [options] <train-file>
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

// predict [options] <data-file> <model-file> <output-file>
class PredictArgs {
 public:
  std::string data_path, model_path, output_path;
  bool write_values;
};
void register_predict_options(learning::cmd_line& cmd, PredictArgs& args);

#endif
