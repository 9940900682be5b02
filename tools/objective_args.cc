#include "tools/objective_args.h"

void register_objective_options(learning::cmd_line& cmd, ObjectiveArgs& a) {
  a.lambda = 1.0;
  cmd.description = "Test me";
  cmd.add_master_option("<data-file>", &a.data_path);
  cmd.add_master_option("<model-file>", &a.model_path);
  cmd.add("-lambda", "regularization parameter", &a.lambda, 1.0);
}
