// Prints the objective of a model on a data file:
// lambda / 2 * |w|^2 + mean hinge loss.
#include <iostream>

#include "data/readers/data_reader.h"

#include "tools/scoring_command.h"
#include "tools/tool_edge.h"
#include "training/streamed_scoring.h"

using namespace brisvel;

static int objective_main(int argc, char** argv) {
  ObjectiveArgs args;
  learning::cmd_line cmd;
  if (!parse_objective_command(argc, argv, cmd, args)) {
    cmd.print_help();
    return 1;
  }
  const ModelForScoring model(args.model_path, true);
  ObjectiveSink objective(model.model);
  // The evaluator reads its data file by path: "-" is no path to it (its
  // registry refuses a lone "-"), standard input is /dev/stdin.
  model.score([&](ExampleSink& sink) { read_data_file(args.data_path, sink); },
              objective);
  std::cout << "Obj value = " << objective.objective(args.lambda) << std::endl;
  return 0;
}

int main(int argc, char** argv) {
  return run_tool_main(objective_main, argc, argv);
}
