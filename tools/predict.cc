// Predicts the labels of a data file with a model and reports the accuracy.
#include <iostream>

#include "tools/distinct_files.h"
#include "tools/output_file.h"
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
  check_outputs_are_not_inputs(
      cmd.program_name, {{"the output file", args.output_path}},
      {{"the data file", args.data_path}, {"the model file", args.model_path}});
  OutputFile output(args.output_path);
  const ScoringInput input =
      load_scoring_input(args.data_path, args.model_path);
  const DataSet& data = input.data;
  const size_t correct =
      write_predictions(*input.model, data.examples, data.labels,
                        output.stream(), args.write_values);
  output.commit();
  if (data.examples.empty()) {
    std::cout << "Accuracy = n/a: the data file holds no examples (0/0)"
              << std::endl;
  } else {
    std::cout << "Accuracy = "
              << 100.0 * static_cast<double>(correct) /
                     static_cast<double>(data.examples.size())
              << "% (" << correct << "/" << data.examples.size() << ")"
              << std::endl;
  }
  return 0;
}

int main(int argc, char** argv) {
  return run_tool_main(predict_main, argc, argv);
}
