// Prints the objective of a model on a data file:
// lambda / 2 * |w|^2 + mean hinge loss.
#include <iostream>
#include <string>
#include <vector>

#include "options/cmd_line.h"
#include "training/brisvel_optimize.h"
#include "training/text_file.h"

int main(int argc, char** argv) {
  double lambda = 1.0;
  std::string data_path, model_path;
  learning::cmd_line cmd;
  cmd.description = "Test me";
  cmd.add_master_option("<data-file>", &data_path);
  cmd.add_master_option("<model-file>", &model_path);
  cmd.add("-lambda", "regularization parameter", &lambda, 1.0);
  if (cmd.parse(argc, argv) < 2) {
    cmd.print_help();
    return 1;
  }

  std::vector<simple_sparse_vector> examples;
  std::vector<int> labels;
  uint32_t dimension = 0;
  long read_seconds = 0;
  ReadData(data_path, examples, labels, dimension, read_seconds);

  const std::string model_text = read_whole_file(model_path);
  WeightVector w(dimension);
  LoadModel(model_text, w);
  std::cout << "Obj value = " << Objective(w, examples, labels, lambda)
            << std::endl;
  return 0;
}
