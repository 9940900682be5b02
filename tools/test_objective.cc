// Prints the objective of a model on a data file:
// lambda / 2 * |w|^2 + mean hinge loss.
#include <iostream>
#include <string>
#include <vector>

#include "options/tool_args.h"
#include "training/brisvel_optimize.h"
#include "training/text_file.h"
#include "training/tool_main.h"

static int objective_main(int argc, char** argv) {
  ObjectiveArgs args;
  learning::cmd_line cmd;
  register_objective_options(cmd, args);
  if (cmd.parse(argc, argv) < 2) {
    cmd.print_help();
    return 1;
  }

  std::vector<simple_sparse_vector> examples;
  std::vector<int> labels;
  uint32_t dimension = 0;
  long read_seconds = 0;
  ReadData(args.data_path, examples, labels, dimension, read_seconds);

  const std::string model_text = read_whole_file(args.model_path);
  WeightVector w(dimension);
  LoadModel(model_text, w);
  std::cout << "Obj value = " << Objective(w, examples, labels, args.lambda)
            << std::endl;
  return 0;
}

int main(int argc, char** argv) {
  return run_tool_main(objective_main, argc, argv);
}
