// Predicts the labels of a data file with a model and reports the accuracy.
#include <iostream>
#include <string>
#include <vector>

#include "options/cmd_line.h"
#include "training/brisvel_optimize.h"
#include "training/text_file.h"

int main(int argc, char** argv) {
  std::string data_path, model_path, output_path;
  bool write_values = false;
  learning::cmd_line cmd;
  cmd.description =
      "Predict a label for each example: 1 when <w, x> > 0, else -1.";
  cmd.add_master_option("<data-file>", &data_path);
  cmd.add_master_option("<model-file>", &model_path);
  cmd.add_master_option("<output-file>", &output_path);
  cmd.add("-values", "also write the decision value <w, x> (default: off)",
          &write_values, false);
  if (cmd.parse(argc, argv) < 3 || output_path.empty()) {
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

  size_t correct = 0;
  Predict(w, examples, labels, output_path, write_values, correct);
  std::cout << "Accuracy = "
            << 100.0 * static_cast<double>(correct) /
                   static_cast<double>(examples.size())
            << "% (" << correct << "/" << examples.size() << ")" << std::endl;
  return 0;
}
