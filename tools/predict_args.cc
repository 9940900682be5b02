/*
 * Describes predict's command line to the parser, binding three positional paths and the options
 * to the fields of a PredictArgs.
 */
#include "tools/predict_args.h"

#include "tools/option_text.h"

void register_predict_options(learning::cmd_line& cmd, PredictArgs& a) {
  cmd.description =
      "Predict a label for each example: 1 when <w, x> > 0, else -1.";
  cmd.add_master_option("<data-file>", &a.data_path);
  cmd.add_master_option("<model-file>", &a.model_path);
  cmd.add_master_option("<output-file>", &a.output_path);
  cmd.description +=
      "\n\"-\" as <data-file> reads standard input, as <output-file> writes "
      "standard output\n(the accuracy then goes to standard error).";
  // One constant feeds both the help text and the default, so the two cannot drift apart.
  const bool write_values = false;
  cmd.add("-values",
          with_default("also write the decision value <w, x>", write_values),
          &a.write_values, write_values);
  register_info_options(cmd, a.info);
}
