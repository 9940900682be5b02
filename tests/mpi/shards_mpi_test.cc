// Shard sets across processes: a set written by convert -shards trains and
// scores to the bits of the whole file, its manifest beside it or given;
// a shard that differs from its manifest, and without one an empty shard or
// one cut short, is refused, named, before any training. And the launcher
// train_mpi_job: a job that loses a rank is run again from its last
// checkpoint on the processes that remain, to the model bytes of a run
// never stopped; a job that fails otherwise is not.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mpi/mpi_launch.h"
#include "support/test_util.h"

using namespace brisvel;

namespace {

std::string generated_data(int lines, unsigned seed) {
  return generated_classes(lines, {-1, 1}, seed);
}

void write_text(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// data's shard set of `shards` in a folder of its own; returns the pattern.
std::string shard_set(const std::string& text, int shards,
                      std::string* folder = nullptr) {
  const std::string dir = new_folder();
  write_text(dir + "/set", text);
  const ToolRun run = run_tool(
      "convert", {"-shards", std::to_string(shards), dir + "/set", dir});
  EXPECT_EQ(run.status, 0) << run.err;
  if (folder != nullptr) *folder = dir;
  return dir + "/set.%d";
}

}  // namespace

TEST(ShardsMpi, ASetOfConvertTrainsAndScoresAsTheWholeFile) {
  const std::string text = generated_data(900, 3);
  const std::string whole = write_temp_file(text);
  std::string dir;
  const std::string pattern = shard_set(text, 5, &dir);
  const std::string moved = missing_temp_path();
  ASSERT_EQ(std::rename((dir + "/set.manifest").c_str(), moved.c_str()), 0);
  const std::string other = shard_set(text, 5);
  const std::vector<std::vector<std::string>> trainings = {
      {"-lambda", "0.001", "-iters", "3000"},
      {"-solver", "dual", "-lambda", "0.001", "-partitions", "3"},
  };
  for (const std::vector<std::string>& training : trainings) {
    const std::string expected = missing_temp_path();
    ASSERT_EQ(run_tool("train", joined(training, {whole, expected})).status, 0);
    for (int processes : {1, 3}) {
      // The manifest given, and found beside the shards.
      for (const std::vector<std::string>& where :
           {std::vector<std::string>{"-manifest", moved, "-shards", "5",
                                     pattern},
            std::vector<std::string>{"-shards", "5", other}}) {
        SCOPED_TRACE(program_words("train_mpi", joined(training, where)));
        const std::string model = missing_temp_path();
        const ToolRun run = run_mpi(processes, "train_mpi",
                                    joined(joined(training, where), {model}));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read_file(model), read_file(expected));
      }
    }
    const ToolRun one =
        run_tool("test_objective", {"-lambda", "0.001", whole, expected});
    ASSERT_EQ(one.status, 0) << one.err;
    const ToolRun run =
        run_mpi(3, "test_objective_mpi",
                {"-lambda", "0.001", "-shards", "5", other, expected});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, one.out);
  }
}

// Each fault of a shard set: the line that names the shard and what is
// wrong, status 1, no model, for any number of processes.
TEST(ShardsMpi, AShardThatIsNotAsWrittenIsRefusedAndNamed) {
  const std::string text = generated_data(400, 8);
  struct Case {
    const char* what;
    bool manifest;      // whether the manifest stays beside the shards
    int shard;          // the shard spoiled
    const char* spoil;  // a shell command on the shard at $0 (the next: $1)
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"cut at a line end", true, 2, "head -n 3 \"$0\" > t && mv t \"$0\"",
       "bytes, its manifest records"},
      {"cut mid-value", true, 1, "head -c 200 \"$0\" > t && mv t \"$0\"",
       "bytes, its manifest records"},
      {"a byte changed", true, 3, "sed -i '1s/^./7/' \"$0\"",
       "the shard's hash is"},
      {"two shards swapped", true, 0,
       "mv \"$0\" t && mv \"$1\" \"$0\" && mv t \"$1\"", "the shard"},
      {"a line more", true, 4, "echo '1 1:1' >> \"$0\"",
       "bytes, its manifest records"},
      {"empty, no manifest", false, 2, ": > \"$0\"", "the shard is empty"},
      {"cut mid-value, no manifest", false, 3,
       "head -c 150 \"$0\" > t && mv t \"$0\"",
       "the shard does not end in a line end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir;
    const std::string pattern = shard_set(text, 5, &dir);
    if (!c.manifest) std::remove((dir + "/set.manifest").c_str());
    const std::string shard = dir + "/set." + std::to_string(c.shard);
    const std::string next = dir + "/set." + std::to_string(c.shard + 1);
    ASSERT_EQ(run_shell("cd " + shell_quote(dir) + " && sh -c " +
                        shell_quote(c.spoil) + " " + shell_quote(shard) + " " +
                        shell_quote(next))
                  .status,
              0);
    for (int processes : {1, 3}) {
      const std::string out = new_folder();
      const ToolRun run = run_mpi(processes, "train_mpi",
                                  {"-shards", "5", pattern, out + "/model"});
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err.find("error w/ " + shard + "\n" + shard + ": "), 0u)
          << run.err;
      EXPECT_NE(run.err.find(c.problem), std::string::npos) << run.err;
      EXPECT_EQ(occurrences(run.err, "error w/"), 1) << run.err;
      EXPECT_FALSE(file_exists(out + "/model"));
    }
  }
  // A manifest of another count, or damaged.
  std::string dir;
  const std::string pattern = shard_set(text, 4, &dir);
  const ToolRun run =
      run_mpi(2, "train_mpi", {"-shards", "3", pattern, missing_temp_path()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("the manifest lists 4 shards, not the 3 of -shards"),
            std::string::npos)
      << run.err;
  const ToolRun wrong = run_mpi(2, "train_mpi",
                                {"-manifest", dir + "/set.0", "-shards", "4",
                                 pattern, missing_temp_path()});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find("not a shard set's manifest"), std::string::npos)
      << wrong.err;
  const ToolRun alone = run_mpi(
      1, "train_mpi",
      {"-manifest", dir + "/set.manifest", dir + "/set", missing_temp_path()});
  EXPECT_EQ(alone.status, 1);
  EXPECT_NE(alone.err.find("-manifest goes with -shards"), std::string::npos)
      << alone.err;
}

namespace {

// The launcher with its mpirun; quiet: mpirun's -q, which tells nothing of
// a lost rank but its status.
std::string job_command(int processes, const std::vector<std::string>& own,
                        bool quiet, const std::vector<std::string>& args) {
  std::string command =
      launch_environment() + " " +
      shell_quote(std::string(BRISVEL_SOURCE_DIR) + "/tools/train_mpi_job");
  for (const std::string& word : own) command += " " + shell_quote(word);
  command += " -mpirun " + shell_quote(BRISVEL_MPIEXEC) + " -train_mpi " +
             shell_quote(tool_path("train_mpi")) + " -np " +
             std::to_string(processes) + (quiet ? " -q " : " ") +
             mpirun_options() + " --";
  for (const std::string& arg : args) command += " " + shell_quote(arg);
  return command;
}

// The command, killed with -9 in its rank `rank` (the deepest process of
// that rank) once the checkpoint is there; its status on the last line.
std::string killed_once(const std::string& command,
                        const std::string& checkpoint, int rank) {
  return command +
         " & job=$!; "
         "descendants() { for c in $(pgrep -P $1); do echo $c; descendants "
         "$c; done; }; "
         "for i in $(seq 3000); do [ -e " +
         shell_quote(checkpoint) +
         " ] && break; sleep 0.01; done; victim=; "
         "for pid in $(descendants $job); do "
         "  grep -qxz OMPI_COMM_WORLD_RANK=" +
         std::to_string(rank) +
         " /proc/$pid/environ 2>/dev/null && victim=$pid; done; "
         "kill -9 $victim; wait $job; echo $?";
}

}  // namespace

TEST(TrainMpiJob, ALostRankIsRunAgainFromTheCheckpointToTheSameBytes) {
  const std::string data = write_temp_file(generated_data(20000, 5));
  const std::vector<std::string> dual = {
      "-solver", "dual", "-lambda", "0.0001", "-partitions", "4",
      "-tol",    "0",    "-epochs", "1500",   "-shrinking",  "0"};
  const std::string whole = missing_temp_path();
  ASSERT_EQ(run_tool("train", joined(dual, {data, whole})).status, 0);
  struct Case {
    int rank;
    bool quiet;
    bool hostfile;
  };
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  for (const Case& c :
       {Case{2, false, false}, Case{0, true, false}, Case{1, false, true}}) {
    SCOPED_TRACE("rank " + std::to_string(c.rank) + (c.quiet ? ", -q" : "") +
                 (c.hostfile ? ", hostfile" : ""));
    const std::string dir = new_folder();
    const std::string checkpoint = dir + "/checkpoint";
    std::vector<std::string> own = {"-restarts", "2"};
    if (c.hostfile) {
      write_text(dir + "/hosts", std::string(host) + " slots=3\n");
      own.insert(own.end(), {"-hostfile", dir + "/hosts"});
    }
    const ToolRun run = run_shell(killed_once(
        job_command(
            3, own, c.quiet,
            joined(dual, {"-checkpoint", checkpoint, "-checkpoint_every", "3",
                          data, dir + "/model"})),
        checkpoint, c.rank));
    EXPECT_EQ(lines_with_ends(run.out).back(), "0\n") << run.err;
    EXPECT_EQ(occurrences(run.err, "train_mpi_job: lost "), 1) << run.err;
    // Each rank's watching parent names its death, -q or not.
    EXPECT_NE(run.err.find("train_mpi_job: lost rank " +
                           std::to_string(c.rank) + " on "),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("rerun 1 of 2 on 2 processes from the checkpoint " +
                           checkpoint + "\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(read_file(dir + "/model"), read_file(whole));
  }
}

TEST(TrainMpiJob, AFailureThatIsNotALostRankIsNotRunAgain) {
  std::string text = generated_data(300, 6);
  text.insert(text.find('\n', text.size() / 2) + 1, "1 4:x\n");
  const std::string bad = write_temp_file(text);
  const std::string good = write_temp_file(generated_data(20000, 6));
  const std::string checkpoint = missing_temp_path();
  const ToolRun run = run_shell(
      job_command(3, {"-restarts", "3"}, false,
                  {"-checkpoint", checkpoint, bad, missing_temp_path()}));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(occurrences(run.err, "Error reading SVM-light format"), 1)
      << run.err;
  EXPECT_EQ(run.err.find("train_mpi_job:"), std::string::npos) << run.err;

  // No rerun left: the loss told, status 1.
  const std::string dir = new_folder();
  const ToolRun lost = run_shell(killed_once(
      job_command(
          2, {}, false,
          {"-solver", "dual", "-tol", "0", "-epochs", "100000", "-checkpoint",
           dir + "/c", "-checkpoint_every", "2", good, dir + "/model"}),
      dir + "/c", 1));
  EXPECT_EQ(lines_with_ends(lost.out).back(), "1\n") << lost.err;
  EXPECT_NE(lost.err.find("; no rerun left of -restarts 0\n"),
            std::string::npos)
      << lost.err;

  // SIGTERM to the launcher (the child of the time limit) ends the job,
  // which it does not run again.
  const std::string stopped = new_folder();
  const ToolRun term = run_shell(
      job_command(2, {"-restarts", "2"}, false,
                  {"-solver", "dual", "-tol", "0", "-epochs", "100000",
                   "-checkpoint", stopped + "/c", "-checkpoint_every", "2",
                   good, stopped + "/model"}) +
      " & job=$!; for i in $(seq 3000); do [ -e " +
      shell_quote(stopped + "/c") +
      " ] && break; sleep 0.01; done; kill -TERM $(pgrep -P $job); wait $job; "
      "echo $?");
  EXPECT_NE(lines_with_ends(term.out).back(), "0\n") << term.err;
  EXPECT_NE(term.err.find("stopped by SIGTERM"), std::string::npos) << term.err;
  EXPECT_EQ(term.err.find("train_mpi_job:"), std::string::npos) << term.err;
  EXPECT_FALSE(file_exists(stopped + "/model"));

  // Its own usage: status 1 and the usage text.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-restarts", "1", "-np", "2", "--", good, "m"},
        std::vector<std::string>{"-np", "2", good},
        std::vector<std::string>{"-restarts", "x", "-np", "2", "--", good}}) {
    std::string command =
        shell_quote(std::string(BRISVEL_SOURCE_DIR) + "/tools/train_mpi_job");
    for (const std::string& arg : args) command += " " + shell_quote(arg);
    const ToolRun usage = run_shell(command);
    EXPECT_EQ(usage.status, 1);
    EXPECT_NE(usage.err.find("Usage: train_mpi_job"), std::string::npos);
  }
}
