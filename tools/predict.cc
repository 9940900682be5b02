// Predicts the labels of a data file with a model and reports the accuracy.
#include <iostream>
#include <memory>
#include <optional>

#include "tools/command_line.h"
#include "tools/scoring_command.h"
#include "tools/tool_edge.h"
#include "training/streamed_scoring.h"

using namespace brisvel;

// The accuracy over the examples whose label the model knows, and how many
// were left out (unlabeled data carry 0, or any label the model lacks).
static void print_accuracy(std::ostream& os, const PredictionSink& p) {
  const uint64_t skipped = p.examples - p.labelled;
  if (p.examples == 0) {
    os << "Accuracy = n/a: the data file holds no examples (0/0)";
  } else if (p.labelled == 0) {
    os << "Accuracy = n/a: no example has a label of the model (0/0); "
       << skipped << " examples skipped";
  } else {
    os << "Accuracy = "
       << 100.0 * static_cast<double>(p.correct) /
              static_cast<double>(p.labelled)
       << "% (" << p.correct << "/" << p.labelled << ")";
    if (skipped > 0)
      os << "; " << skipped << " examples skipped, their labels not the "
         << "model's";
  }
  os << std::endl;
}

static int predict_main(int argc, char** argv) {
  PredictArgs args;
  learning::cmd_line cmd;
  register_predict_options(cmd, args);
  const int parsed = cmd.parse(argc, argv);
  if (parsed >= 0 && args.info.asked()) {
    print_info(cmd, args.info);
    return 0;
  }
  if (parsed < 3 || args.output_path.empty()) {
    cmd.print_help();
    return 1;
  }
  // With the predictions on standard output, the accuracy goes to
  // standard error.
  const bool to_stdout = is_standard_stream(args.output_path);
  check_paths(
      cmd.program_name,
      {{"the output file", to_stdout ? "" : args.output_path}},
      {{"the data file", args.data_path}, {"the model file", args.model_path}});
  std::unique_ptr<OutputFile> output;
  if (!to_stdout) output = std::make_unique<OutputFile>(args.output_path);
  std::ostream& accuracy = to_stdout ? std::cerr : std::cout;
  const ModelForScoring model(args.model_path);
  PredictionSink predictions(
      model.model, to_stdout ? std::cout : output->stream(), args.write_values);
  FeatureZeroWatch watch(predictions);
  model.score(args.data_path, watch);
  // The predictions are complete (a full disk is told) before the accuracy
  // is printed, and replace the old file only once it is out.
  FinishedOutputs finished;
  if (output) finished.add_file(std::move(output));
  print_accuracy(accuracy, predictions);
  finished.commit();
  // Only a warning: the predictions stand as the data and model give them.
  if (const std::optional<std::string> warning =
          predictions.examples == 0
              ? std::nullopt
              : feature_zero_warning(model.model, watch.uses_zero))
    std::cerr << cmd.program_name << ": warning: " << *warning << std::endl;
  return 0;
}

int main(int argc, char** argv) {
  return run_tool_main(predict_main, argc, argv);
}
