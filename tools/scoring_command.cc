#include "tools/scoring_command.h"

namespace brisvel {

void register_objective_options(learning::cmd_line& cmd, ObjectiveArgs& a) {
  a.lambda = 1.0;
  cmd.description = "Test me";
  cmd.add_master_option("<data-file>", &a.data_path);
  cmd.add_master_option("<model-file>", &a.model_path);
  cmd.add("-lambda", "regularization parameter", &a.lambda, 1.0);
}

bool parse_objective_command(int argc, char** argv, learning::cmd_line& cmd,
                             ObjectiveArgs& args) {
  register_objective_options(cmd, args);
  const int parsed = cmd.parse(argc, argv);
  return parsed >= 2 && !args.model_path.empty();
}

void register_predict_options(learning::cmd_line& cmd, PredictArgs& a) {
  cmd.dash_is_positional = true;
  cmd.description =
      "Predict a label for each example: 1 when <w, x> > 0, else -1.";
  cmd.add_master_option("<data-file>", &a.data_path);
  cmd.add_master_option("<model-file>", &a.model_path);
  cmd.add_master_option("<output-file>", &a.output_path);
  cmd.description +=
      "\n\"-\" as <data-file> reads standard input, as <output-file> writes "
      "standard output\n(the accuracy then goes to standard error).";
  const bool write_values = false;
  cmd.add("-values",
          with_default("also write the decision value <w, x>", write_values),
          &a.write_values, write_values);
  register_info_options(cmd, a.info);
}

ModelForScoring::ModelForScoring(const std::string& path) {
  try {
    model = load_model(path);
  } catch (...) {
    error = std::current_exception();
  }
}

namespace {

// Takes examples and keeps nothing: a data file read for its faults alone.
class DroppingSink : public ExampleSink {
 public:
  void add(const ParsedExample&) override {}
  std::unique_ptr<ExampleSink> new_part() override {
    return std::make_unique<DroppingSink>();
  }
  void append_part(ExampleSink&) override {}
};

}  // namespace

void ModelForScoring::score(const std::string& data_path,
                            ExampleSink& sink) const {
  score([&](ExampleSink& to) { read_data_path(data_path, to); }, sink);
}

void ModelForScoring::score(const std::function<void(ExampleSink&)>& read_data,
                            ExampleSink& sink) const {
  if (!error) {
    read_data(sink);
    return;
  }
  DroppingSink dropped;
  read_data(dropped);
  std::rethrow_exception(error);
}

}  // namespace brisvel
