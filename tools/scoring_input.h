// The scoring tools' one load path. The model file is read first, since the
// data are scored as they are read, but its faults are kept back and told
// after the data file's own, in the order in which a reader of the whole
// data file and then the model file would meet them.
#ifndef BRISVEL_TOOLS_SCORING_INPUT_H
#define BRISVEL_TOOLS_SCORING_INPUT_H

#include <exception>
#include <functional>
#include <string>

#include "data/example_sink.h"
#include "training/scoring_model.h"

class ModelForScoring {
 public:
  // Never throws for the model file: its error is kept for later.
  explicit ModelForScoring(const std::string& path);

  // Streams the data file through sink, then throws the model's error, if
  // any; the data file's errors come first.
  void score(const std::string& data_path, ExampleSink& sink) const;
  // The same for data that read_data streams (a part of them, say).
  void score(const std::function<void()>& read_data) const;

  ScoringModel model;  // empty when the model file could not be used
  std::exception_ptr error;
};

#endif
