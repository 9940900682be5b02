#include "tools/scoring_input.h"

#include "data/data_reader.h"
#include "data/model_text.h"

ScoringInput load_scoring_input(const std::string& data_path,
                                const std::string& model_path) {
  ScoringInput input;
  input.data = read_data_set(data_path);
  input.model = load_model_file(model_path, input.data.dimension);
  return input;
}
