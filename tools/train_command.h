// What train does, whatever the layout of its processes: its command line
// parsed and checked, its outputs created before any work, the data loaded,
// the generator seeded, and a training or a batch of experiments run and
// reported. train runs it in one process; a tool that holds the data in
// parts across processes runs it in each of them with data of its own and
// one writing process, the only one that creates files and prints.
#ifndef BRISVEL_TOOLS_TRAIN_COMMAND_H
#define BRISVEL_TOOLS_TRAIN_COMMAND_H

#include <functional>
#include <memory>
#include <optional>

#include "tools/tool_edge.h"
#include "tools/train_args.h"
#include "training/classifier.h"
#include "training/sampling.h"
#include "training/scoring.h"

namespace brisvel {

// Parses argv into a and checks it: the exit status when the command is
// done already (0 after -h or --version, 1 after a usage problem, with its
// text printed when prints), or nothing when it is to run. A tool that
// registered options of its own in cmd checks them in more_problems, which
// says why they cannot be used, if they cannot.
std::optional<int> parse_train_command(
    int argc, char** argv, learning::cmd_line& cmd, TrainArgs& a, bool prints,
    const std::function<std::optional<std::string>()>& more_problems = nullptr);

// How a command's data are loaded: every example ending with a bias
// feature of this value, where it is not 0.
using DataLoader = std::function<std::unique_ptr<TrainingData>(double bias)>;

// Runs the parsed command; returns the exit status. writes: whether this
// process creates the output files and prints the results. more_inputs:
// files that the data are read from besides the paths in a (shards), which
// no output may be either.
int run_train_command(const TrainArgs& a, const std::string& program,
                      bool writes, const DataLoader& load_data,
                      const std::vector<RolePath>& more_inputs = {});

// train's data: both files read into this process.
std::unique_ptr<TrainingData> load_in_memory(const TrainArgs& a, double bias);

// train's sets read by blocks that fit in -memory (training/blocked_data.h).
std::unique_ptr<TrainingData> load_by_blocks(const TrainArgs& a, double bias);

}  // namespace brisvel

#endif
