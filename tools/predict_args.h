// predict [options] <data-file> <model-file> <output-file>
#ifndef BRISVEL_TOOLS_PREDICT_ARGS_H
#define BRISVEL_TOOLS_PREDICT_ARGS_H

#include <string>

#include "options/cmd_line.h"
#include "tools/info_options.h"

// The paths start empty but write_values starts unset, so read it only after registration and a
// parse.
class PredictArgs {
 public:
  std::string data_path, model_path, output_path;
  bool write_values;
  InfoOptions info;
};

void register_predict_options(learning::cmd_line& cmd, PredictArgs& args);

#endif
