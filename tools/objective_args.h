// The evaluator's command line: test_objective [options] <data-file>
// <model-file>. Its usage text is fixed.
#ifndef BRISVEL_TOOLS_OBJECTIVE_ARGS_H
#define BRISVEL_TOOLS_OBJECTIVE_ARGS_H

#include <string>

#include "options/cmd_line.h"

class ObjectiveArgs {
 public:
  std::string data_path, model_path;
  double lambda;
};

void register_objective_options(learning::cmd_line& cmd, ObjectiveArgs& args);

#endif
