// Predicts the labels of a data file with a model and reports the accuracy.
#include <iostream>

#include "tools/predict_args.h"
#include "tools/scoring_input.h"
#include "tools/tool_main.h"
#include "training/predictions.h"

static int predict_main(int argc, char** argv) {
  PredictArgs args;
  learning::cmd_line cmd;
  register_predict_options(cmd, args);
  if (cmd.parse(argc, argv) < 3 || args.output_path.empty()) {
    cmd.print_help();
    return 1;
  }
  const ScoringInput input =
      load_scoring_input(args.data_path, args.model_path);
  const DataSet& data = input.data;
  size_t correct = 0;
  Predict(*input.model, data.examples, data.labels, args.output_path,
          args.write_values, correct);
  std::cout << "Accuracy = "
            << 100.0 * static_cast<double>(correct) /
                   static_cast<double>(data.examples.size())
            << "% (" << correct << "/" << data.examples.size() << ")"
            << std::endl;
  return 0;
}

int main(int argc, char** argv) {
  return run_tool_main(predict_main, argc, argv);
}
