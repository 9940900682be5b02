// plot_traces's legend: of several traces, the parameters whose values
// differ between them, under the names the traces give them; those alike in
// the title. Its labels need no matplotlib: the test calls the script's
// function.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_util.h"

using namespace brisvel;

namespace {

// The labels and the title that plot_traces gives the traces and folders.
std::string legend_of(const std::vector<std::string>& inputs) {
  const std::string script = write_temp_file(
      "import importlib.machinery, importlib.util, os, sys\n"
      "loader = importlib.machinery.SourceFileLoader('plot_traces', "
      "sys.argv[1])\n"
      "found = importlib.util.spec_from_loader('plot_traces', loader)\n"
      "m = importlib.util.module_from_spec(found)\n"
      "loader.exec_module(m)\n"
      "traces = []\n"
      "for p in sys.argv[2:]:\n"
      "    traces.extend(m.read_folder(p) if os.path.isdir(p)\n"
      "                  else [m.read_trace(p)])\n"
      "labels, alike = m.legend_labels([label for _, label in traces])\n"
      "print('|'.join(labels))\n"
      "print(alike)\n");
  std::string command =
      "/usr/bin/python3 " + shell_quote(script) + " " +
      shell_quote(std::string(BRISVEL_SOURCE_DIR) + "/tools/plot_traces");
  for (const std::string& input : inputs) command += " " + shell_quote(input);
  const ToolRun run = run_shell(command);
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

TEST(PlotTraces, TheLegendNamesWhatDiffersBetweenTheTraces) {
  const std::string data =
      std::string(BRISVEL_SOURCE_DIR) + "/samples/train.txt";
  const std::string folder = temp_dir() + "/legend";
  ASSERT_EQ(run_tool("train", {"-q", "-experiments",
                               write_temp_file("0.1 20 1 0 0 1 2 1\n"
                                               "0.01 20 1 0 0 1 2 1\n"
                                               "0.01 20 4 0 0 1 2 1\n"),
                               "-trace", folder, data})
                .status,
            0);
  EXPECT_EQ(legend_of({folder}),
            "lambda=0.1 k=1|lambda=0.01 k=1|lambda=0.01 k=4\n"
            "T=20 eta_rule=0 eta_const=1 proj_rule=2 proj_const=1 "
            "eta_offset=0 trainer=last\n");
  // Two runs of the dual solver, and one in passes, whose trace ends with
  // a note of the run.
  const std::string dual = missing_temp_path(), tight = missing_temp_path(),
                    passes = missing_temp_path();
  ASSERT_EQ(run_tool("train", {"-q", "-solver", "dual", "-trace", dual, data,
                               missing_temp_path()})
                .status,
            0);
  ASSERT_EQ(run_tool("train", {"-q", "-solver", "dual", "-tol", "0.0001",
                               "-trace", tight, data, missing_temp_path()})
                .status,
            0);
  ASSERT_EQ(run_tool("train", {"-q", "-solver", "sgd", "-trace", passes, data,
                               missing_temp_path()})
                .status,
            0);
  EXPECT_EQ(legend_of({dual, tight}),
            "tol=0.000999|tol=0.0001\n"
            "solver=dual lambda=0.0001 partitions=auto epochs=1000 "
            "shrinking=1\n");
  const std::string mixed = legend_of({dual, passes});
  EXPECT_EQ(mixed.substr(0, mixed.find('|')),
            "solver=dual partitions=auto tol=0.000999 epochs=1000 shrinking=1");
  EXPECT_EQ(mixed.substr(mixed.find('\n') + 1), "lambda=0.0001\n");
  // One trace: all of it; traces alike: their numbers.
  EXPECT_EQ(legend_of({dual}),
            "solver=dual lambda=0.0001 partitions=auto tol=0.000999 "
            "epochs=1000 shrinking=1\nNone\n");
  EXPECT_EQ(legend_of({dual, dual}).substr(0, 16), "trace 1|trace 2\n");
}

}  // namespace
