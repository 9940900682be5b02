/*
 * Registers the options for data split among processes and checks them after the parse. The usage
 * check returns the first problem it finds, or an empty string once the shard counts given are
 * stored in PartsArgs.
 */
#include "tools/parts_args.h"

#include <climits>

#include "mpi/shard_names.h"
#include "tools/option_text.h"
#include "tools/standard_streams.h"

namespace {

// The count of an option, and its pattern's problem.
std::string read_shards(checked_option* option, const std::string& pattern,
                        int& count) {
  // A count that was not given keeps its value, and the pattern is then not checked, so a plain
  // file name passes.
  if (option == nullptr || !option->given) return "";
  long long whole = 0;
  // The upper limit of INT_MAX keeps the cast to int below from changing the value.
  const std::string problem = read_whole_number(*option, 1, INT_MAX, whole);
  if (!problem.empty()) return problem;
  count = static_cast<int>(whole);
  return shard_pattern_problem(pattern);
}

}  // namespace

void register_parts_options(learning::cmd_line& cmd, PartsArgs& a,
                            bool with_test) {
  a.shards_option =
      add_checked(cmd, "-shards",
                  "N: the data file is a pattern naming N shard files, its "
                  "%d standing for 0 ... N-1 (default: one file, read in "
                  "ranges)");
  cmd.add("-times",
          with_default("print the wall-clock seconds of the phases (reading, "
                       "iterations, measurement) on standard error",
                       false),
          &a.times, false);
  // Without a test file the function ends here, leaving test_shards_option and the description as
  // they were; the checks below therefore allow a null option.
  if (!with_test) return;
  cmd.description =
      "Run under mpirun: process r reads the r-th of P byte ranges of each\n"
      "data file, or its run of the shard files (-shards); rank 0 alone\n"
      "prints and writes.";
  a.test_shards_option = add_checked(
      cmd, "-test_shards", "M: the same for the test file (default: one file)");
}

std::string parts_usage_problem(PartsArgs& a, const std::string& data_path,
                                const std::string& test_path) {
  if (is_standard_stream(data_path) || is_standard_stream(test_path))
    return "standard input reaches one process only: give a file that every "
           "process can read";
  // Comes before the counts are read, so that a missing test file is reported as such and not as a
  // bad pattern.
  if (a.test_shards_option != nullptr && a.test_shards_option->given &&
      test_path.empty())
    return "-test_shards goes with -test";
  const std::string problem = read_shards(a.shards_option, data_path, a.shards);
  if (!problem.empty()) return problem;
  return read_shards(a.test_shards_option, test_path, a.test_shards);
}
