#include "tools/scoring_command.h"

#include "data/brisvel_error.h"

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
      "Predict a label for each example: a model of two classes gives the\n"
      "label of its positive side where <w, x> (plus its bias) is above 0,\n"
      "else the other; one of more classes the class of the largest value\n"
      "(the first listed of equal ones). Any whole number is a label of the\n"
      "data; the accuracy counts the examples whose label the model knows\n"
      "(0 or any other label stands for none).";
  cmd.add_master_option("<data-file>", &a.data_path);
  cmd.add_master_option("<model-file>", &a.model_path);
  cmd.add_master_option("<output-file>", &a.output_path);
  cmd.description +=
      "\n\"-\" as <data-file> reads standard input, as <output-file> writes "
      "standard output\n(the accuracy then goes to standard error).";
  const bool write_values = false;
  cmd.add("-values",
          with_default("also write the decision values, one a function of the "
                       "model, in the order of its labels",
                       write_values),
          &a.write_values, write_values);
  register_info_options(cmd, a.info);
}

namespace {

// Why the evaluator cannot score a model read from another format.
std::string evaluator_refusal(ModelSource source) {
  const char* what = source == ModelSource::kLiblinear
                         ? "a liblinear model"
                         : "a model in the header format";
  return std::string(what) +
         ": test_objective scores models of the plain format; predict "
         "-values writes this one's decision values";
}

}  // namespace

ModelForScoring::ModelForScoring(const std::string& path, bool plain_only) {
  try {
    // The evaluator loads what the file holds, as it always has.
    model = load_model(
        path, plain_only ? ModelReading::kAsItIs : ModelReading::kWhole);
    if (plain_only && model.source != ModelSource::kPlain)
      throw file_error(path, evaluator_refusal(model.source), 1);
  } catch (...) {
    model = Model(std::vector<IndexValuePair>());
    error = std::current_exception();
  }
}

namespace {

// Takes examples and keeps nothing: a data file read for its faults alone,
// with the labels of the sink it stands for, so that a label the scoring
// would take is no fault of the data.
class DroppingSink : public ExampleSink {
 public:
  explicit DroppingSink(LabelRule labels) : labels(labels) {}
  void add(const ParsedExample&) override {}
  std::unique_ptr<ExampleSink> new_part() override {
    return std::make_unique<DroppingSink>(labels);
  }
  void append_part(ExampleSink&) override {}
  LabelRule label_rule() const override { return labels; }

 private:
  const LabelRule labels;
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
  DroppingSink dropped(sink.label_rule());
  read_data(dropped);
  std::rethrow_exception(error);
}

}  // namespace brisvel
