// Any bytes as a command line (arguments separated by NUL bytes), parsed by
// the registry exactly as each tool registers its options; the first byte
// picks the tool. Usage text goes to a discarded stream.
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/scoring_command.h"
#include "tools/train_args.h"

using namespace brisvel;

namespace {

void parse_as(uint8_t tool, std::vector<char*>& argv) {
  learning::cmd_line cmd;
  ObjectiveArgs objective;
  TrainArgs train;
  PredictArgs predict;
  switch (tool % 3) {
    case 0:
      register_objective_options(cmd, objective);
      break;
    case 1:
      register_train_options(cmd, train);
      break;
    default:
      register_predict_options(cmd, predict);
      break;
  }
  const int parsed = cmd.parse(static_cast<int>(argv.size()), argv.data());
  if (tool % 3 == 1 && parsed >= 0) train_usage_problem(parsed, train);
  cmd.print_help();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<std::string> args{"tool"};
  std::string current;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  args.push_back(current);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);

  std::ostringstream discarded;
  std::streambuf* saved = std::cerr.rdbuf(discarded.rdbuf());
  parse_as(data[0], argv);
  std::cerr.rdbuf(saved);
  return 0;
}
