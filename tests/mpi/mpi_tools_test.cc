// train_mpi and test_objective_mpi against train and test_objective, for 1
// to 4 processes: on generated data that holds the format's corners (a
// byte-order mark, comments, qid, CRLF, no final newline), on a set so small
// that some processes hold no example, and on a8a from the shared data
// folder; one file read in ranges and the same data as shard files. The
// model files, printed lines and tables are the one process's to the byte,
// and the exactness probe's fingerprints to the bit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "data/readers/data_reader.h"
#include "mpi/mpi_launch.h"
#include "mpi/probe_runs.h"
#include "support/test_util.h"
#include "training/brisvel.h"
#include "training/sampling.h"
#include "training/scoring.h"

using namespace brisvel;

namespace {

// Lines of every kind the reader takes, with pairs in any order.
std::string generated_data(int lines, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pick(0, 999);
  std::string text = "\xEF\xBB\xBF";
  for (int i = 0; i < lines; ++i) {
    const int kind = pick(random);
    if (kind < 30) {
      text += "# a comment line\n";
      continue;
    }
    text += kind % 3 == 0 ? "+1" : kind % 3 == 1 ? "-1" : "1.0";
    if (kind % 17 == 0) text += " qid:" + std::to_string(kind);
    const int pairs = pick(random) % 14;
    for (int j = 0; j < pairs; ++j) {
      char pair[64];
      std::snprintf(pair, sizeof pair, " %d:%.17g", pick(random) % 300,
                    (pick(random) - 500) / 97.0);
      text += pair;
    }
    if (kind % 23 == 0) text += " # a remark";
    text += kind % 11 == 0 ? "\r\n" : "\n";
  }
  text += "-1 7:0.25 3:1";  // no final newline
  return text;
}

enum class Layout { kRanges, kShards };

void PrintTo(Layout layout, std::ostream* os) {
  *os << (layout == Layout::kRanges ? "one file in ranges" : "shard files");
}

// A training and a test set, as whole files and as the tools across
// processes are to read them.
struct Sets {
  std::string train, test;              // the whole files
  std::vector<std::string> where;       // -shards options, if any
  std::string train_input, test_input;  // the files, or the shard patterns
  int train_shards = 0, test_shards = 0;
};

Sets sets_for(const std::string& data, Layout layout) {
  Sets s;
  if (data == "a8a") {
    s.train = real_data_dir() + "/a8a";
    s.test = real_data_dir() + "/a9a.t";
  } else if (data == "tiny") {
    s.train = write_temp_file("1 1:1 2:0.5\n-1 2:1\n1 3:2 1:-1");
    s.test = write_temp_file("-1 1:1\n1 3:1\n");
  } else {
    s.train = write_temp_file(generated_data(700, 1));
    s.test = write_temp_file(generated_data(200, 2));
  }
  s.train_input = s.train;
  s.test_input = s.test;
  if (layout == Layout::kShards) {
    // A shard holds a line at least: the tiny sets' 3 and 2 lines each their
    // own shard.
    s.train_shards = data == "tiny" ? 3 : 5;
    s.test_shards = data == "tiny" ? 2 : 3;
    const std::string tag = std::to_string(getpid()) + "_" + data;
    s.train_input = write_shards(s.train, s.train_shards, tag + "_train");
    s.test_input = write_shards(s.test, s.test_shards, tag + "_test");
    s.where = {"-shards", std::to_string(s.train_shards), "-test_shards",
               std::to_string(s.test_shards)};
  }
  return s;
}

// The printed results without the two CPU times, which may differ (a
// process is slow under the sanitizers): their lines, or in a table, the
// two columns after the eight parameters (fields between separators).
std::string without_times(const std::string& text, const std::string& sep) {
  std::string kept;
  for (const std::string& line : lines_with_ends(text)) {
    if (line.find("time = ") != std::string::npos) continue;
    std::string row;
    size_t at = 0;
    for (int field = 0;; ++field) {
      const size_t end = line.find(sep, at);
      row += field == 8 || field == 9 ? "-" : line.substr(at, end - at);
      if (end == std::string::npos) break;
      row += sep;
      at = end + sep.size();
    }
    kept += row;
  }
  return kept;
}

// Every trainer, k = 1 and k > 1, the rules, -seed and -eta_offset auto,
// and a sample and batches larger than one exchange between processes
// carries (kGatherDraws).
const std::vector<std::vector<std::string>> kTrainings = {
    {"-lambda", "0.001", "-iters", "3000"},
    {"-lambda", "0.001", "-iters", "2000", "-k", "3", "-avg", "1000",
     "-eta_rule", "1", "-eta_const", "0.5", "-proj_rule", "1", "-proj_const",
     "2"},
    {"-lambda", "0.001", "-iters", "2000", "-valid", "200"},
    {"-lambda", "0.01", "-iters", "1000", "-k", "5", "-valid", "40",
     "-eta_rule", "2", "-eta_const", "0.01", "-proj_rule", "2", "-seed", "7",
     "-eta_offset", "auto"},
    {"-lambda", "0.001", "-iters", "30", "-k", "2500", "-valid", "4100"},
};

const char kExperiments[] =
    "0.001 2000 1 0 0 1 0 1\n"
    "0.001 1500 4 0 1 0.5 1 2\n"
    "# a comment\n"
    "0.01 1000 2 0 2 0.05 2 1\n";

using SameCase = std::tuple<std::string, Layout, int>;

class SameAsOneProcess : public testing::TestWithParam<SameCase> {
 protected:
  void SetUp() override {
    if (std::get<0>(GetParam()) == "a8a" && real_data_dir().empty())
      GTEST_SKIP() << "the shared data folder is absent";
    sets = sets_for(std::get<0>(GetParam()), std::get<1>(GetParam()));
    processes = std::get<2>(GetParam());
  }
  // train_mpi gives train's model file and printed lines for each
  // training, and its standard error but for the program's name (which a
  // warning starts with); quiet: nothing on standard error.
  void expect_as_one_process(
      const std::vector<std::vector<std::string>>& trainings, bool quiet) {
    for (const std::vector<std::string>& training : trainings) {
      SCOPED_TRACE(program_words("train", training));
      const std::string one = missing_temp_path(), many = missing_temp_path();
      const ToolRun expected = run_tool(
          "train", joined(training, {"-test", sets.test, sets.train, one}));
      ASSERT_EQ(expected.status, 0) << expected.err;
      const ToolRun run =
          run_mpi(processes, "train_mpi",
                  joined(joined(sets.where, training),
                         {"-test", sets.test_input, sets.train_input, many}));
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(without_times(run.out, "\t"),
                without_times(expected.out, "\t"));
      std::string err = run.err;
      const std::string name = tool_path("train_mpi");
      if (err.rfind(name, 0) == 0)
        err = tool_path("train") + err.substr(name.size());
      EXPECT_EQ(err, expected.err);
      if (quiet) {
        EXPECT_EQ(run.err, "");
      }
      EXPECT_EQ(read_file(many), read_file(one));
    }
  }

  Sets sets;
  int processes = 1;
};

TEST_P(SameAsOneProcess, ModelFilesAndPrintedResults) {
  expect_as_one_process(kTrainings, true);
}

// The data file with the labels of its data lines taken in turn from labels
// (comment lines kept), as a new file.
std::string relabelled(const std::string& path,
                       const std::vector<std::string>& labels) {
  std::string text;
  size_t n = 0;
  for (const std::string& line : lines_with_ends(read_file(path))) {
    const size_t start = line.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    if (line.compare(start, 1, "#") == 0) {
      text += line;
      continue;
    }
    const size_t end = line.find_first_of(" \t\r\n", start);
    text += line.substr(0, start) + labels[n++ % labels.size()] +
            (end == std::string::npos ? "" : line.substr(end));
  }
  return write_temp_file(text);
}

// Labels of any whole number, one problem a class, a bias and class weights
// across processes: the one process's model file and printed lines.
TEST_P(SameAsOneProcess, ClassesBiasAndWeights) {
  const std::vector<
      std::pair<std::vector<std::string>, std::vector<std::string>>>
      cases = {
          {{"0", "7"},
           {"-lambda", "0.001", "-iters", "2000", "-bias", "1", "-w", "7",
            "2.5"}},
          {{"2", "3", "4"},
           {"-lambda", "0.001", "-iters", "1000", "-k", "3", "-avg", "500",
            "-bias", "0.5", "-w", "3", "2"}},
      };
  for (const auto& [labels, training] : cases) {
    SCOPED_TRACE(program_words("train", training));
    Sets s = sets;
    s.train = relabelled(sets.train, labels);
    s.test = relabelled(sets.test, labels);
    s.train_input = s.train;
    s.test_input = s.test;
    if (s.train_shards > 0) {
      const std::string tag = std::to_string(getpid()) + "_classes";
      s.train_input = write_shards(s.train, s.train_shards, tag + "_train");
      s.test_input = write_shards(s.test, s.test_shards, tag + "_test");
    }
    const std::string one = missing_temp_path(), many = missing_temp_path();
    const ToolRun expected =
        run_tool("train", joined(training, {"-test", s.test, s.train, one}));
    ASSERT_EQ(expected.status, 0) << expected.err;
    const ToolRun run =
        run_mpi(processes, "train_mpi",
                joined(joined(s.where, training),
                       {"-test", s.test_input, s.train_input, many}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(without_times(run.out, "\t"), without_times(expected.out, "\t"));
    EXPECT_EQ(read_file(many), read_file(one));
  }
}

// Training in passes: its defaults, a partial last pass with batches that
// span two passes, and a rule's sample with batches larger than one
// exchange carries.
const std::vector<std::vector<std::string>> kPassTrainings = {
    {"-solver", "sgd", "-lambda", "0.001"},
    {"-lambda", "0.001", "-epochs", "2.5", "-k", "3", "-average", "0"},
    {"-lambda", "0.001", "-epochs", "4", "-k", "2500", "-tol", "0.001",
     "-eta_rule", "1", "-seed", "5"},
};

TEST_P(SameAsOneProcess, TrainingInPasses) {
  expect_as_one_process(kPassTrainings, false);
}

TEST_P(SameAsOneProcess, ExperimentTables) {
  const std::string params = write_temp_file(kExperiments);
  const std::string one = missing_temp_path(), many = missing_temp_path();
  const ToolRun expected = run_tool(
      "train",
      {"-experiments", params, "-table", one, "-test", sets.test, sets.train});
  ASSERT_EQ(expected.status, 0) << expected.err;
  const ToolRun run =
      run_mpi(processes, "train_mpi",
              joined(sets.where, {"-experiments", params, "-table", many,
                                  "-test", sets.test_input, sets.train_input}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(without_times(run.out, "\t\t"),
            without_times(expected.out, "\t\t"));
  EXPECT_EQ(run.err, expected.err);  // the table's header
  // The tab-separated table holds every number to the last bit.
  EXPECT_EQ(without_times(read_file(many), "\t"),
            without_times(read_file(one), "\t"));
}

TEST_P(SameAsOneProcess, Objective) {
  const std::string model = missing_temp_path();
  ASSERT_EQ(run_tool("train", {"-iters", "2000", sets.train, model}).status, 0);
  std::vector<std::string> where;
  if (sets.train_shards > 0)
    where = {"-shards", std::to_string(sets.train_shards)};
  for (const char* lambda : {"1", "0.001"}) {
    const ToolRun expected =
        run_tool("test_objective", {"-lambda", lambda, sets.train, model});
    const ToolRun run =
        run_mpi(processes, "test_objective_mpi",
                joined(where, {"-lambda", lambda, sets.train_input, model}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected.out);
  }
}

TEST_P(SameAsOneProcess, EveryBitOfEveryTrainer) {
  const DataSet train = read_data_set(sets.train);
  const DataSet test = read_data_set(sets.test);
  InMemorySource source(train.examples, train.labels);
  const InMemoryScoringSet train_set(train.examples, train.labels);
  const InMemoryScoringSet test_set(test.examples, test.labels);
  const std::string expected =
      probe_fingerprints(source, train_set, test_set, train.dimension);
  const ToolRun run = run_mpi(
      processes, "mpi_exactness_probe",
      {sets.train_input, sets.test_input, std::to_string(sets.train_shards),
       std::to_string(sets.test_shards)});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, expected);
}

std::string case_name(const testing::TestParamInfo<SameCase>& info) {
  return std::get<0>(info.param) +
         (std::get<1>(info.param) == Layout::kRanges ? "_ranges_"
                                                     : "_shards_") +
         std::to_string(std::get<2>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Data, SameAsOneProcess,
                         testing::Combine(testing::Values("generated", "tiny"),
                                          testing::Values(Layout::kRanges,
                                                          Layout::kShards),
                                          testing::Range(1, 5)),
                         case_name);
// The same on a real set; its name marks it for the build, which leaves it
// out when the shared data folder is absent.
INSTANTIATE_TEST_SUITE_P(OnRealData, SameAsOneProcess,
                         testing::Combine(testing::Values("a8a"),
                                          testing::Values(Layout::kRanges,
                                                          Layout::kShards),
                                          testing::Range(1, 5)),
                         case_name);

// A folder of its own for a run's outputs, so that a file left behind shows.
std::string output_dir() {
  const std::string dir = missing_temp_path();
  EXPECT_EQ(run_shell("mkdir " + shell_quote(dir)).status, 0);
  return dir;
}

std::string listing(const std::string& dir) {
  return run_shell("ls -A " + shell_quote(dir)).out;
}

// What a failed run must look like: status 1, the one process's message
// printed once, and no output file.
void expect_failure_as_one_process(const ToolRun& run, const ToolRun& one,
                                   const std::string& dir) {
  EXPECT_EQ(one.status, 1);
  ASSERT_FALSE(one.err.empty());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(occurrences(run.err, one.err), 1) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(listing(dir), "");
}

TEST(TrainMpiFaults, ABadLineAnywhereIsTheFirstInTheFile) {
  const std::vector<std::string> lines =
      lines_with_ends(generated_data(400, 3));
  const auto with_bad = [&](std::vector<size_t> at) {
    std::vector<std::string> changed = lines;
    for (size_t i : at) changed[i] = "1 5:1 oops\n";
    std::string text;
    for (const std::string& line : changed) text += line;
    return text;
  };
  const std::vector<std::string> files = {
      with_bad({370}),       // in the last process's range
      with_bad({150, 360}),  // in two ranges: the first is told
      with_bad({1}),         // in the first
      "\xFF\xFE"
      "1 1:1\n",  // a UTF-16 mark
      "1 1:1\n-1 2:1\n\xEF\xBB\xBF"
      "1 3:1\n",  // a mark where none belongs
  };
  for (const std::string& text : files) {
    const std::string data = write_temp_file(text);
    const ToolRun one = run_tool("train", {data, missing_temp_path()});
    for (int processes : {2, 3, 4}) {
      SCOPED_TRACE(one.err + " on " + std::to_string(processes));
      const std::string dir = output_dir();
      expect_failure_as_one_process(
          run_mpi(processes, "train_mpi", {data, dir + "/model"}), one, dir);
    }
  }
  // The test file is read after the training file, as train reads it.
  const std::string good = write_temp_file(generated_data(100, 4));
  const std::string bad_test = write_temp_file(with_bad({300}));
  const ToolRun one =
      run_tool("train", {"-test", bad_test, good, missing_temp_path()});
  const std::string dir = output_dir();
  expect_failure_as_one_process(
      run_mpi(3, "train_mpi", {"-test", bad_test, good, dir + "/model"}), one,
      dir);
}

TEST(TrainMpiFaults, AShardThatCannotBeReadOrHoldsABadLine) {
  const std::string data = write_temp_file(generated_data(300, 5));
  struct Case {
    const char* what;
    int shards;         // as the command line says; 4 are written
    int faulty;         // the shard at fault
    const char* spoil;  // a shell command on the shard at $0, if any
  };
  const Case cases[] = {
      {"a missing shard", 5, 4, nullptr},
      {"a folder for a shard", 4, 2, "rm \"$0\" && mkdir \"$0\""},
      {"a bad line in a shard", 4, 3, "printf '1 1:1\\n-1 x:2\\n' > \"$0\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tag =
        "faulty_" + std::to_string(getpid()) + "_" + std::to_string(c.faulty);
    const std::string pattern = write_shards(data, 4, tag);
    const std::string faulty =
        temp_dir() + "/" + tag + "-" + std::to_string(c.faulty);
    if (c.spoil != nullptr) {
      ASSERT_EQ(
          run_shell("sh -c " + shell_quote(c.spoil) + " " + shell_quote(faulty))
              .status,
          0);
    }
    const ToolRun one = run_tool("train", {faulty, missing_temp_path()});
    for (int processes : {1, 3, 4}) {
      const std::string dir = output_dir();
      expect_failure_as_one_process(
          run_mpi(
              processes, "train_mpi",
              {"-shards", std::to_string(c.shards), pattern, dir + "/model"}),
          one, dir);
    }
  }
}

// The host name the launcher gives a process on this machine.
std::string host_name() {
  char name[256] = "";
  gethostname(name, sizeof name - 1);
  return name;
}

// A file that cannot be used says why on a second line, and in a job of
// several processes which process on which host found it: the file may be
// missing or unreadable on one host only.
TEST(TrainMpiFaults, AFileThatCannotBeUsedSaysWhyAndWhere) {
  const std::string data = write_temp_file(generated_data(300, 11));
  const std::string tag = "why_" + std::to_string(getpid());
  const std::string pattern = write_shards(data, 4, tag);
  const std::string shard = temp_dir() + "/" + tag + "-2";
  ASSERT_EQ(
      run_shell("rm " + shell_quote(shard) + " && mkdir " + shell_quote(shard))
          .status,
      0);
  const std::string missing = temp_dir() + "/" + tag + "-4";
  struct Case {
    int processes, shards;
    std::string err;
  };
  const std::string where = " (rank 1 on " + host_name() + ")\n";
  const std::vector<Case> cases = {
      {1, 4, "error w/ " + shard + "\n" + shard + ": Is a directory\n"},
      {4, 4,
       "error w/ " + shard + "\n" + shard + ": Is a directory (rank 2 on " +
           host_name() + ")\n"},
      {1, 5, "error w/ " + shard + "\n" + shard + ": Is a directory\n"},
      // Five shards on two processes: the first reads 0 and 1, the second
      // 2, 3 and 4, and meets the folder first.
      {2, 5, "error w/ " + shard + "\n" + shard + ": Is a directory" + where},
      {5, 5,
       "error w/ " + shard + "\n" + shard + ": Is a directory (rank 2 on " +
           host_name() + ")\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.processes) + " processes, " +
                 std::to_string(c.shards) + " shards");
    const std::string dir = output_dir();
    const ToolRun run =
        run_mpi(c.processes, "train_mpi",
                {"-shards", std::to_string(c.shards), pattern, dir + "/model"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(listing(dir), "");
  }
  // A missing file: the system's reason, and where it was missed.
  const ToolRun run = run_mpi(3, "test_objective_mpi", {data, missing});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "error w/ " + missing + "\n" + missing +
                         ": No such file or directory (rank 0 on " +
                         host_name() + ")\n");
}

// Ctrl-C to the launcher, which ends every process with SIGTERM and itself
// with status 1, ends with a line that says so, and no file.
TEST(TrainMpiFaults, AnInterruptedJobSaysSo) {
  const std::string data =
      std::string(BRISVEL_SOURCE_DIR) + "/samples/train.txt";
  const std::string dir = output_dir();
  // The interrupt comes once rank 0 catches SIGTERM (0x4000 in SigCgt), so
  // that a slow start cannot take it before the tool's handler is there.
  const ToolRun run = run_shell(
      mpirun_command(2) + " " +
      program_words("train_mpi",
                    {"-iters", "2000000000", data, dir + "/model"}) +
      " & job=$!; "
      "descendants() { for c in $(pgrep -P $1); do echo $c; descendants $c; "
      "done; }; "
      "for i in $(seq 600); do caught=; "
      "  for pid in $(descendants $job); do "
      "    grep -qxz OMPI_COMM_WORLD_RANK=0 /proc/$pid/environ 2>/dev/null && "
      "    mask=$(sed -n 's/^SigCgt:\\t*//p' /proc/$pid/status) && "
      "    [ $(( 0x$mask & 0x4000 )) -ne 0 ] && caught=1; "
      "  done; [ -n \"$caught\" ] && break; sleep 0.1; "
      "done; sleep 0.5; kill -INT $(pgrep -P $job); wait $job; echo $?");
  EXPECT_EQ(run.out, "1\n");
  EXPECT_EQ(occurrences(run.err, tool_path("train_mpi") + ": stopped by "), 1)
      << run.err;
  EXPECT_EQ(listing(dir), "");
}

// The fault tests' abort switch is built into a program of the tests only.
TEST(TrainMpiFaults, TheShippedToolHasNoTestSwitch) {
  const std::string shipped = read_file(tool_path("train_mpi"));
  ASSERT_FALSE(shipped.empty());
  EXPECT_EQ(shipped.find("BRISVEL_TEST_ABORT_RANK"), std::string::npos);
  EXPECT_NE(read_file(tool_path("train_mpi_with_abort"))
                .find("BRISVEL_TEST_ABORT_RANK"),
            std::string::npos);
}

// A process that runs short of memory while its threads read its range
// (one long line) stops the job with the message, once, and status 1.
TEST(TrainMpiFaults, MemoryThatRunsShortOnTheThreadsOfAProcess) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory does not run under "
                  "a limit of virtual memory";
#endif
  // The second half of the file, rank 1's range, holds a line of 40
  // million pairs: 640 MB as an example.
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "-1 1:0.5 2:1\n";
  std::string pairs;
  for (int i = 0; i < 40000000; ++i) pairs += " 1:1";
  text = text + text + "1" + pairs + "\n" + text;
  const std::string data = write_temp_file(text);
  std::string().swap(text);
  std::string().swap(pairs);
  const std::string dir = output_dir();
  // SGD: every process receives every drawn example.
  const std::string program =
      program_words("train_mpi", {"-solver", "sgd", data, dir + "/model"});
  const ToolRun run =
      run_shell(mpirun_command(1) + " " + program + " : -np 1 sh -c " +
                shell_quote("ulimit -v 600000 && OMP_NUM_THREADS=4 exec "
                            "\"$0\" \"$@\"") +
                " " + program);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Out of memory\n");
  EXPECT_EQ(listing(dir), "");
}

TEST(TrainMpiFaults, OutputsAndCommandLines) {
  const std::string data = write_temp_file(generated_data(50, 6));
  const std::string unwritable = missing_temp_path() + "/model";
  expect_failure_as_one_process(run_mpi(3, "train_mpi", {data, unwritable}),
                                run_tool("train", {data, unwritable}),
                                output_dir());

  // A training that diverges, told as train tells it.
  const std::vector<std::string> diverging = {
      "-eta_rule", "2",      "-eta_const", "1e300", "-proj_rule",
      "2",         "-iters", "50",         "-k",    "3"};
  const ToolRun one =
      run_tool("train", joined(diverging, {data, missing_temp_path()}));
  const std::string dir = output_dir();
  expect_failure_as_one_process(
      run_mpi(3, "train_mpi", joined(diverging, {data, dir + "/model"})), one,
      dir);

  // A shard is an input: no output may overwrite it.
  const std::string tag = "output_shard_" + std::to_string(getpid());
  const std::string pattern = write_shards(data, 2, tag);
  const std::string shard = temp_dir() + "/" + tag + "-1";
  const std::string text = read_file(shard);
  for (const std::vector<std::string>& outputs :
       std::vector<std::vector<std::string>>{
           {shard}, {"-trace", shard, missing_temp_path()}}) {
    SCOPED_TRACE(outputs.front());
    std::vector<std::string> args = {"-shards", "2"};
    args.insert(args.end(), outputs.begin(), outputs.end() - 1);
    args.push_back(pattern);
    args.push_back(outputs.back());
    const ToolRun run = run_mpi(2, "train_mpi", args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(occurrences(run.err,
                          " is a training shard: refusing to "
                          "overwrite it"),
              1)
        << run.err;
    EXPECT_EQ(read_file(shard), text);
  }

  const std::vector<std::vector<std::string>> unusable = {
      {"-shards", "0", "d-%d", "m"},
      {"-shards", "x", "d-%d", "m"},
      {"-shards", "2", "d-%s", "m"},
      {"-shards", "2", "d-%d-%d", "m"},
      {"-shards", "2", "d-%", "m"},
      {"-test_shards", "2", "d", "m"},
      {"-", "m"},
      {"-test", "-", "d", "m"},
      {"-unknown", "d", "m"},  // the option parser's own complaint
  };
  for (const std::vector<std::string>& args : unusable) {
    SCOPED_TRACE(program_words("train_mpi", args));
    const ToolRun run = run_mpi(3, "train_mpi", args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(occurrences(run.err, "USAGE:"), 1) << run.err;
    EXPECT_EQ(occurrences(run.err, "train_mpi: "), 1) << run.err;
  }
  // A trace folder's files are outputs too.
  const std::string folder = output_dir();
  ASSERT_EQ(run_shell("cp " + shell_quote(data) + " " +
                      shell_quote(folder + "/1.tsv") +
                      " && echo '0.1 20 1 0 0 0 2 0' > " +
                      shell_quote(folder + "/runs.tsv"))
                .status,
            0);
  const ToolRun traced = run_mpi(2, "train_mpi",
                                 {"-experiments", folder + "/runs.tsv",
                                  "-trace", folder, folder + "/1.tsv"});
  EXPECT_EQ(traced.status, 1);
  EXPECT_EQ(traced.err, tool_path("train_mpi") + ": the trace folder's file " +
                            folder +
                            "/1.tsv is the training file: refusing "
                            "to overwrite it\n");
  EXPECT_EQ(read_file(folder + "/1.tsv"), read_file(data));
  const ToolRun help = run_mpi(3, "train_mpi", {"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(occurrences(help.out, "USAGE:"), 1);
  EXPECT_NE(help.out.find("-shards"), std::string::npos);
}

TEST(TrainMpiFaults, ADimensionOneProcessCannotAllocate) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory does not run under "
                  "a limit of virtual memory";
#endif
  // 640 MB of weights; the limited process's own mappings take some 300 MB.
  const std::string data = write_temp_file("1 79999999:1\n-1 1:1\n1 2:1\n");
  const std::string limited = "sh -c 'ulimit -v 600000 && exec \"$0\" \"$@\"' ";
  for (int rank : {0, 1}) {
    SCOPED_TRACE(rank);
    const std::string dir = output_dir();
    const std::string program =
        program_words("train_mpi", {data, dir + "/model"});
    const std::string first = rank == 0 ? limited + program : program;
    const std::string second = rank == 1 ? limited + program : program;
    const ToolRun run =
        run_shell(mpirun_command(1) + " " + first + " : -np 1 " + second);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(occurrences(run.err,
                          "Out of memory: cannot allocate a weight "
                          "vector of dimension 80000000\n"),
              1)
        << run.err;
    EXPECT_EQ(listing(dir), "");
  }
}

// A process that dies (it aborts, or is killed) ends the job with another
// status than 0, and no file is left: the model's is made only once the
// training is done, since the launcher may kill the others with SIGKILL.
TEST(TrainMpiFaults, AProcessThatDiesLeavesNoFileBehind) {
  const std::string data =
      std::string(BRISVEL_SOURCE_DIR) + "/samples/train.txt";
  for (const char* rank : {"0", "1"}) {
    SCOPED_TRACE(rank);
    const std::string dir = output_dir();
    const ToolRun run =
        run_shell("BRISVEL_TEST_ABORT_RANK=" + std::string(rank) + " " +
                  mpirun_command(3) + " " +
                  program_words("train_mpi_with_abort",
                                {"-iters", "100000000", data, dir + "/model"}));
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.status, 124);  // not the time limit
    EXPECT_EQ(listing(dir), "");
  }
  // kill -9 of the writing rank and of another, a second after the launcher
  // started them (the training runs for minutes); a rank is found by the
  // rank the launcher gives it.
  for (const char* rank : {"0", "1"}) {
    SCOPED_TRACE(std::string("kill -9 of ") + rank);
    const std::string dir = output_dir();
    const ToolRun killed = run_shell(
        mpirun_command(3) + " " +
        program_words("train_mpi",
                      {"-iters", "2000000000", data, dir + "/model"}) +
        " & job=$!; "
        "descendants() { for c in $(pgrep -P $1); do echo $c; descendants $c; "
        "done; }; "
        "victim=; for i in $(seq 300); do "
        "  for pid in $(descendants $job); do "
        "    grep -qxz OMPI_COMM_WORLD_RANK=" +
        std::string(rank) +
        " /proc/$pid/environ 2>/dev/null && victim=$pid; "
        "  done; [ -n \"$victim\" ] && break; sleep 0.1; "
        "done; sleep 1; kill -9 $victim; wait $job; echo $?");
    EXPECT_NE(killed.out, "0\n");
    EXPECT_NE(killed.out, "124\n");
    EXPECT_EQ(listing(dir), "");
  }
}

// Drawing from more examples than the generator reaches is refused on the
// whole set's count, as train refuses it.
TEST(TrainMpiFaults, MoreExamplesThanDrawsReach) {
  const ToolRun run = run_mpi(2, "mpi_exactness_probe", {"--beyond-draws"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(occurrences(run.err,
                        "Cannot train: the training set holds 2147483650 "
                        "examples, but draws reach only the first "
                        "2147483648\n"),
            1)
      << run.err;
}

TEST(TestObjectiveMpiFaults, DataFaultsComeBeforeModelFaults) {
  const std::string good = write_temp_file(generated_data(300, 7));
  const std::string bad = write_temp_file(generated_data(300, 7) + "\n1 2:x\n");
  const std::string model = write_temp_file("0:1 3:0.5 \n");
  const std::string bad_model = write_temp_file("0:1 3:y \n");
  const std::vector<std::vector<std::string>> cases = {
      {bad, model},
      {good, bad_model},
      {bad, bad_model},
      {good, missing_temp_path()}};
  for (const std::vector<std::string>& args : cases) {
    const ToolRun one = run_tool("test_objective", args);
    SCOPED_TRACE(one.err);
    for (int processes : {1, 2, 4}) {
      const ToolRun run = run_mpi(processes, "test_objective_mpi", args);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(occurrences(run.err, one.err), 1) << run.err;
      EXPECT_EQ(run.out, "");
    }
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-shards", "2", "x", "m"},
        std::vector<std::string>{"-unknown", "x", "m"},
        std::vector<std::string>{"-", "m"}}) {
    const ToolRun usage = run_mpi(3, "test_objective_mpi", args);
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(occurrences(usage.err, "USAGE:"), 1);
    EXPECT_EQ(occurrences(usage.err, "test_objective_mpi: "), 1) << usage.err;
  }
}

}  // namespace
