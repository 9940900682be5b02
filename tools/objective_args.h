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

// Registers the options and parses argv into args; false when the command
// line cannot be used (both paths are needed, also when an option came
// first), and the caller prints the usage. "-" stays a path.
bool parse_objective_command(int argc, char** argv, learning::cmd_line& cmd,
                             ObjectiveArgs& args);

#endif
