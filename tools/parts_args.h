// The options that the tools whose processes hold the data in parts add to
// those of train and test_objective: where the data's parts are.
//   -shards N       the data file is a pattern naming N shard files
//   -times          the phases' wall-clock seconds on standard error
//   -test_shards M  the same as -shards for the test file (train_mpi)
#ifndef BRISVEL_TOOLS_PARTS_ARGS_H
#define BRISVEL_TOOLS_PARTS_ARGS_H

#include <string>

#include "mpi/data_parts.h"
#include "options/cmd_line.h"
#include "tools/checked_option.h"

class PartsArgs {
 public:
  int shards = 0, test_shards = 0;
  bool times = false;
  checked_option *shards_option = nullptr, *test_shards_option = nullptr;
};

// with_test: the training tool's options (-test_shards, -times) too.
void register_parts_options(learning::cmd_line& cmd, PartsArgs& args,
                            bool with_test);

// Why the data paths cannot be read in parts as asked, or "" when they can
// (the counts are then set).
std::string parts_usage_problem(PartsArgs& args, const std::string& data_path,
                                const std::string& test_path);

#endif
