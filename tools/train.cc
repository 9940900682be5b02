// Trains a linear SVM on a data file and writes the model, or runs a batch of
// experiments from a parameter file.
#include "tools/tool_edge.h"
#include "tools/train_command.h"

using namespace brisvel;

static int train_main(int argc, char** argv) {
  TrainArgs a;
  learning::cmd_line cmd;
  if (const std::optional<int> done =
          parse_train_command(argc, argv, cmd, a, true))
    return *done;
  return run_train_command(a, cmd.program_name, true, [&](double bias) {
    return a.params.memory_mib > 0 ? load_by_blocks(a, bias)
                                   : load_in_memory(a, bias);
  });
}

int main(int argc, char** argv) {
  return run_tool_main(train_main, argc, argv);
}
