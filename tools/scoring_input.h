// What the scoring tools (the evaluator, predict) load, in the order that
// decides which fault is reported: the whole data file, then the model file,
// then the weight vector of the data's dimension.
#ifndef BRISVEL_TOOLS_SCORING_INPUT_H
#define BRISVEL_TOOLS_SCORING_INPUT_H

#include <memory>
#include <string>

#include "data/WeightVector.h"
#include "data/data_set.h"

struct ScoringInput {
  DataSet data;
  std::unique_ptr<WeightVector> model;
};

ScoringInput load_scoring_input(const std::string& data_path,
                                const std::string& model_path);

#endif
