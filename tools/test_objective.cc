// Prints the objective of a model on a data file:
// lambda / 2 * |w|^2 + mean hinge loss.
#include <iostream>

#include "tools/objective_args.h"
#include "tools/scoring_input.h"
#include "tools/standard_streams.h"
#include "tools/tool_main.h"
#include "training/streamed_scoring.h"

static int objective_main(int argc, char** argv) {
  ObjectiveArgs args;
  learning::cmd_line cmd;
  register_objective_options(cmd, args);
  StreamArguments arguments(argc, argv);
  const int parsed = cmd.parse(arguments.argc(), arguments.argv());
  StreamArguments::restore(args.data_path);
  StreamArguments::restore(args.model_path);
  // Both paths are needed, also when an option came first.
  if (parsed < 2 || args.model_path.empty()) {
    cmd.print_help();
    return 1;
  }
  const ModelForScoring model(args.model_path);
  ObjectiveSink objective(model.model);
  model.score(args.data_path, objective);
  std::cout << "Obj value = " << objective.objective(args.lambda) << std::endl;
  return 0;
}

int main(int argc, char** argv) {
  return run_tool_main(objective_main, argc, argv);
}
