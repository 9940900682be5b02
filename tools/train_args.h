// train [options] <train-file> <model-file>
// train -experiments <params-file> [options] <train-file>
// The training parameters' options come from their table
// (options/param_table.h); the options of the tool itself (its files, the
// trace's spacing, -q) are added here.
#ifndef BRISVEL_TOOLS_TRAIN_ARGS_H
#define BRISVEL_TOOLS_TRAIN_ARGS_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/formats/model_file.h"
#include "options/cmd_line.h"
#include "options/param_table.h"
#include "tools/command_line.h"
#include "training/classifier.h"

namespace brisvel {

class TrainArgs {
 public:
  std::string train_path, model_path, test_path, experiments_path;
  std::string table_path;     // -table: the experiments as tab-separated values
  std::string trace_path;     // -trace: a file, or a folder with -experiments
  long long trace_every = 0;  // -trace_every; 0: 1-2-5 in every decade
  std::string init_path;      // -init: a model the training continues
  // -cache (train only): the folder of the data files' binary caches.
  std::string cache_dir;
  std::string model_format_name;  // -model_format: auto, plain or header
  ModelFormat model_format = ModelFormat::kAuto;
  bool quiet;  // -q: nothing on the standard streams but errors
  // -w balanced: every label weighs n / (classes * its examples), set once
  // the data are read (set_from_data).
  bool balanced_weights = false;
  InfoOptions info;
  // The training asked for, set by train_usage_problem from the options.
  TrainParams params;

  // The options, owned by the registry, checked after the parse: the
  // training parameters' (with their rows of the table) and -trace_every.
  std::vector<std::pair<const ParamRow*, checked_option*>> param_options;
  checked_option* trace_every_option = nullptr;
  checked_option* liblinear_solver_option = nullptr;  // -s, answered
  // The options of a second name (-v for -cv), each beside its first's.
  std::vector<std::pair<checked_option*, checked_option*>> second_names;
  // With -cv: -lambda's text, one lambda, a list or auto (default: auto).
  std::string cv_lambdas = "auto";

  // Whether the option of this table key was given, and the keys of those
  // that were.
  bool given(const char* key) const;
  std::vector<std::string> given_keys() const;
};

void register_train_options(learning::cmd_line& cmd, TrainArgs& args);

// Why a parsed train command line cannot be used, if it cannot; else
// args.params holds the training it asks for.
std::optional<std::string> train_usage_problem(int parsed, TrainArgs& args);

// What the options ask of the training data once they are read (over every
// process): lambda = 1.0 / (C n) for -c C, n the training examples, and the
// weights of -w balanced, n / (classes * n_c) for the n_c examples of each
// label, as -w LABEL WEIGHT would give them.
void set_from_data(const TrainArgs& args, TrainingData& data,
                   TrainParams& params);

}  // namespace brisvel

#endif
