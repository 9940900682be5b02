/*
 * Loads a model, keeping a failure in error, and streams data through the caller's sink.
 */
#include "tools/scoring_input.h"

#include "data/model_text.h"
#include "data/text_file.h"
#include "tools/standard_streams.h"

ModelForScoring::ModelForScoring(const std::string& path) {
  try {
    model = ScoringModel(parse_model_text(read_whole_file(path), path));
  } catch (...) {
    error = std::current_exception();
  }
}

void ModelForScoring::score(const std::string& data_path,
                            ExampleSink& sink) const {
  score([&] { read_data_path(data_path, sink); });
}

void ModelForScoring::score(const std::function<void()>& read_data) const {
  // The data's exceptions leave from here, ahead of the model's; after a failed load the sink is
  // still fed.
  read_data();
  if (error) std::rethrow_exception(error);
}
