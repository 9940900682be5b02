// Predicts the labels of a data file with a model and reports the accuracy.
#include <iostream>
#include <string>
#include <vector>

#include "options/tool_args.h"
#include "training/brisvel_optimize.h"
#include "training/text_file.h"
#include "training/tool_main.h"

static int predict_main(int argc, char** argv) {
  PredictArgs args;
  learning::cmd_line cmd;
  register_predict_options(cmd, args);
  if (cmd.parse(argc, argv) < 3 || args.output_path.empty()) {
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

  size_t correct = 0;
  Predict(w, examples, labels, args.output_path, args.write_values, correct);
  std::cout << "Accuracy = "
            << 100.0 * static_cast<double>(correct) /
                   static_cast<double>(examples.size())
            << "% (" << correct << "/" << examples.size() << ")" << std::endl;
  return 0;
}

int main(int argc, char** argv) {
  return run_tool_main(predict_main, argc, argv);
}
