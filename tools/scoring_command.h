// The command lines of the scoring tools, and their one load path:
//   test_objective [options] <data-file> <model-file>   (its usage is fixed)
//   predict [options] <data-file> <model-file> <output-file>
// The model file is read first, since the data are scored as they are
// read, but its faults are kept back and told after the data file's own, in
// the order in which a reader of the whole data file and then the model
// file would meet them. A model that cannot be used scores nothing: the
// data file is read for its own faults only, so that no result of the
// empty model is ever written.
#ifndef BRISVEL_TOOLS_SCORING_COMMAND_H
#define BRISVEL_TOOLS_SCORING_COMMAND_H

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "data/formats/model_file.h"
#include "data/readers/example_sinks.h"
#include "options/cmd_line.h"
#include "tools/command_line.h"

namespace brisvel {

class ObjectiveArgs {
 public:
  std::string data_path, model_path;
  double lambda;
};

void register_objective_options(learning::cmd_line& cmd, ObjectiveArgs& args);

// Registers the options and parses argv into args; false when the command
// line cannot be used (both paths are needed, also when an option came
// first), and the caller prints the usage.
bool parse_objective_command(int argc, char** argv, learning::cmd_line& cmd,
                             ObjectiveArgs& args);

class PredictArgs {
 public:
  std::string data_path, model_path, output_path;
  bool write_values;
  InfoOptions info;
};

void register_predict_options(learning::cmd_line& cmd, PredictArgs& args);

class ModelForScoring {
 public:
  // Never throws for the model file: its error is kept for later. The
  // evaluator takes plain models only (plain_only): a model of another
  // format is an error that says how to score it.
  explicit ModelForScoring(const std::string& path, bool plain_only = false);

  // Streams the data file (standard input for "-") through sink; with a
  // model that could not be used, reads it for its faults and then throws
  // the model's error, sink untouched. The data file's errors come first.
  void score(const std::string& data_path, ExampleSink& sink) const;
  // The same for data that read_data streams into the sink it is given (a
  // part of them, say).
  void score(const std::function<void(ExampleSink&)>& read_data,
             ExampleSink& sink) const;

  Model model;  // one zero function when the model file could not be used
  std::exception_ptr error;
};

// Passes the examples on to a sink and notes whether any uses feature 0
// (a value other than 0 there), in its parts too.
class FeatureZeroWatch : public ExampleSink {
 public:
  explicit FeatureZeroWatch(ExampleSink& sink) : sink(sink) {}
  void add(const ParsedExample& example) override;
  std::unique_ptr<ExampleSink> new_part() override;
  void append_part(ExampleSink& part) override;
  void expect_pairs(size_t count) override { sink.expect_pairs(count); }
  LabelRule label_rule() const override { return sink.label_rule(); }
  size_t added_pairs() const override { return sink.added_pairs(); }
  IndexValuePair* pair_room(size_t& capacity) override {
    return sink.pair_room(capacity);
  }

  bool uses_zero = false;

 private:
  FeatureZeroWatch(std::unique_ptr<ExampleSink> part)
      : sink(*part), owned(std::move(part)) {}
  ExampleSink& sink;
  std::unique_ptr<ExampleSink> owned;  // a part's own sink
};

// One line where the model and the data number their features from
// different starts: the model weighs feature 0 and the data never use it,
// or the reverse (the files number features from 1; scikit-learn's
// svmlight functions from 0 unless told otherwise).
std::optional<std::string> feature_zero_warning(const Model& model,
                                                bool data_use_zero);

}  // namespace brisvel

#endif
