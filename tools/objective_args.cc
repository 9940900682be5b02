/*
 * Registers the evaluator's two paths and lambda, then parses the command line through
 * StreamArguments. Both paths must go through restore after the parse and before the caller uses
 * them.
 */
#include "tools/objective_args.h"

#include "tools/standard_streams.h"

void register_objective_options(learning::cmd_line& cmd, ObjectiveArgs& a) {
  // The class gives lambda no initial value, so it gets one here.
  a.lambda = 1.0;
  cmd.description = "Test me";
  cmd.add_master_option("<data-file>", &a.data_path);
  cmd.add_master_option("<model-file>", &a.model_path);
  cmd.add("-lambda", "regularization parameter", &a.lambda, 1.0);
}

bool parse_objective_command(int argc, char** argv, learning::cmd_line& cmd,
                             ObjectiveArgs& args) {
  register_objective_options(cmd, args);
  StreamArguments arguments(argc, argv);
  const int parsed = cmd.parse(arguments.argc(), arguments.argv());
  StreamArguments::restore(args.data_path);
  StreamArguments::restore(args.model_path);
  return parsed >= 2 && !args.model_path.empty();
}
