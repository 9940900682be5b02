/*
 * Registers the command lines of the evaluator and the predictor, loads the model they score with,
 * and compares the use of feature 0 in model and data. A model that cannot be used does not stop
 * construction: ModelForScoring keeps the exception, and score throws it after the data have been
 * read, so a fault in the data is reported first. FeatureZeroWatch sits between the reader and the
 * real sink, and its flag feeds feature_zero_warning once scoring is done.
 */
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
  // The count alone does not show that both paths came, so the path registered last is checked
  // too; an empty model path is refused as well.
  return parsed >= 2 && !args.model_path.empty();
}

void register_predict_options(learning::cmd_line& cmd, PredictArgs& a) {
  // Lets "-" through as a path, which the standard input and output forms described below rely on.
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
  // One constant feeds both the usage text and the registered default, so the two cannot differ.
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
  // Called for sources other than kPlain. Whatever is not kLiblinear gets the header format's
  // wording, so a new ModelSource needs its own case here.
  const char* what = source == ModelSource::kLiblinear
                         ? "a liblinear model"
                         : "a model in the header format";
  return std::string(what) +
         ": test_objective scores models of the plain format; predict "
         "-values writes this one's decision values";
}

}  // namespace

// A failed load does not throw from here; callers learn of it from score.
ModelForScoring::ModelForScoring(const std::string& path, bool plain_only) {
  try {
    // The evaluator loads what the file holds, as it always has.
    model = load_model(
        path, plain_only ? ModelReading::kAsItIs : ModelReading::kWhole);
    // This throw lands in the catch below, so a refused format is kept in error just like a file
    // that fails to load.
    if (plain_only && model.source != ModelSource::kPlain)
      throw file_error(path, evaluator_refusal(model.source), 1);
  } catch (...) {
    // Replaces whatever was loaded, a refused model included, by one built from no pairs, so that
    // a sink can be set up on model before score reports the error.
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
  // Parts carry the same label rule, so data read in parts are judged as by a single sink;
  // append_part has nothing to merge.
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
  // With an error kept, the data are still read to the end, under the real sink's label rule, but
  // the sink itself receives nothing. A fault in the data leaves read_data first; otherwise the
  // model's error is thrown, so this path never returns normally.
  if (!error) {
    read_data(sink);
    return;
  }
  DroppingSink dropped(sink.label_rule());
  read_data(dropped);
  std::rethrow_exception(error);
}

void FeatureZeroWatch::add(const ParsedExample& example) {
  // The loop stops once uses_zero is set, which also keeps a later pair from overwriting it with
  // false. A pair 0:0 does not count as use: 0:0 3:1.5 leaves the flag false, 0:2 3:1.5 sets it.
  for (size_t i = 0; i < example.size && !uses_zero; ++i)
    uses_zero = example.pairs[i].index == 0 && example.pairs[i].value != 0;
  sink.add(example);
}

std::unique_ptr<ExampleSink> FeatureZeroWatch::new_part() {
  std::unique_ptr<ExampleSink> part = sink.new_part();
  // A null part from the inner sink is passed on as null rather than wrapped.
  if (!part) return nullptr;
  return std::unique_ptr<ExampleSink>(new FeatureZeroWatch(std::move(part)));
}

void FeatureZeroWatch::append_part(ExampleSink& part) {
  // The cast holds only for parts made by new_part above. The inner sink is given its own part,
  // not the wrapper, since that is what it made.
  FeatureZeroWatch& watched = static_cast<FeatureZeroWatch&>(part);
  uses_zero = uses_zero || watched.uses_zero;
  sink.append_part(watched.sink);
}

// Warns when just one side uses feature 0; if both or neither do, there is no warning. One
// function with a nonzero weight there is enough. Data without examples count as not using it, so
// predict skips this call for them.
std::optional<std::string> feature_zero_warning(const Model& model,
                                                bool data_use_zero) {
  bool weighs_zero = false;
  for (const LinearFunction& f : model.functions)
    weighs_zero = weighs_zero || f.weight(0) != 0;
  if (weighs_zero && !data_use_zero)
    return "the model weighs feature 0, which these data never use: it was "
           "probably trained on features numbered from 0 (scikit-learn's "
           "load_svmlight_file without zero_based=False); train it on the "
           "data as they are numbered here (brisvel.read_data, or "
           "load_svmlight_file(..., zero_based=False))";
  if (data_use_zero && !weighs_zero)
    return "these data use feature 0, which the model never weighs: they "
           "were probably written with features numbered from 0 "
           "(scikit-learn's dump_svmlight_file without zero_based=False); "
           "write them numbered from 1 (zero_based=False), as the model's "
           "training data were";
  return std::nullopt;
}

}  // namespace brisvel
