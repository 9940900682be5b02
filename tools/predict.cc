// Predicts the labels of a data file with a model and reports the accuracy.
#include <iostream>

#include "tools/distinct_files.h"
#include "tools/output_file.h"
#include "tools/predict_args.h"
#include "tools/scoring_input.h"
#include "tools/tool_main.h"
#include "training/streamed_scoring.h"

static int predict_main(int argc, char** argv) {
  PredictArgs args;
  learning::cmd_line cmd;
  register_predict_options(cmd, args);
  if (cmd.parse(argc, argv) < 3 || args.output_path.empty()) {
    cmd.print_help();
    return 1;
  }
  check_outputs_are_not_inputs(
      cmd.program_name, {{"the output file", args.output_path}},
      {{"the data file", args.data_path}, {"the model file", args.model_path}});
  OutputFile output(args.output_path);
  const ModelForScoring model(args.model_path);
  PredictionSink predictions(model.model, output.stream(), args.write_values);
  model.score(args.data_path, predictions);
  output.commit();
  if (predictions.examples == 0) {
    std::cout << "Accuracy = n/a: the data file holds no examples (0/0)"
              << std::endl;
  } else {
    std::cout << "Accuracy = "
              << 100.0 * static_cast<double>(predictions.correct) /
                     static_cast<double>(predictions.examples)
              << "% (" << predictions.correct << "/" << predictions.examples
              << ")" << std::endl;
  }
  return 0;
}

int main(int argc, char** argv) {
  return run_tool_main(predict_main, argc, argv);
}
