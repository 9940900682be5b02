// The faults of a job across processes that the user must be told of in a
// line and status 1: a rank that dies, a rank that stops answering, a
// second job on one checkpoint, a file size limit that MPI's start-up
// cannot run under. Each provokes the fault on real processes of a real
// launcher, within the launcher's time limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mpi/mpi_launch.h"
#include "support/test_util.h"

namespace {

std::string this_host() {
  char name[256] = "";
  gethostname(name, sizeof name - 1);
  return name;
}

std::string listing(const std::string& dir) {
  return run_shell("ls -A " + shell_quote(dir)).out;
}

const std::string kData =
    std::string(BRISVEL_SOURCE_DIR) + "/samples/train.txt";

// A shell line that starts the job in the background, waits until the
// process of `rank` runs the tool (the process that the launcher started
// runs it in a child of its own, which has caught SIGTERM once MPI has
// started) and `ready` holds, sends it `signal`, runs `after`, and prints
// the job's status.
std::string signal_a_rank(const std::string& job, int rank,
                          const std::string& signal,
                          const std::string& ready = "true",
                          const std::string& after = "true") {
  const std::string env = "OMPI_COMM_WORLD_RANK=" + std::to_string(rank);
  return job +
         " & job=$!; "
         "descendants() { for c in $(pgrep -P $1); do echo $c; descendants "
         "$c; done; }; "
         "victim=; for i in $(seq 1200); do "
         "  for pid in $(descendants $job); do "
         "    parent=$(sed -n 's/^PPid:\\t*//p' /proc/$pid/status "
         "2>/dev/null); "
         "    grep -qxz " +
         env + " /proc/$pid/environ 2>/dev/null && grep -qxz " + env +
         " /proc/$parent/environ 2>/dev/null && "
         "    mask=$(sed -n 's/^SigCgt:\\t*//p' /proc/$pid/status) && "
         "    [ $(( 0x$mask & 0x4000 )) -ne 0 ] && victim=$pid; "
         "  done; [ -n \"$victim\" ] && " +
         ready +
         " && break; sleep 0.05; "
         "done; sleep 0.5; kill -" +
         signal + " $victim; " + after + "; wait $job; echo $?";
}

// A rank that dies is named with its signal, with -q too and whichever rank
// it is; the others, ended by the launcher, add at most a line that says
// so, after it. No file is left.
TEST(FaultsMpi, ARankThatDiesIsNamedWithItsSignal) {
  struct Case {
    int rank;
    const char* signal;
    bool quiet;
  };
  const Case cases[] = {{0, "KILL", true},
                        {2, "KILL", false},
                        {1, "SEGV", true},
                        {1, "TERM", false},
                        {0, "BUS", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.signal) + " to rank " + std::to_string(c.rank));
    const std::string dir = new_folder();
    std::vector<std::string> args = {"-iters", "2000000000", kData,
                                     dir + "/model"};
    if (c.quiet) args.insert(args.begin(), "-q");
    // Under the sanitizers a rank's SIGSEGV and SIGBUS are theirs to report
    // unless told otherwise; the rank must end by the signal itself here.
    std::string job = mpirun_command(3);
    const std::string leaks = "ASAN_OPTIONS=detect_leaks=0";
    const size_t options = job.find(leaks);
    ASSERT_NE(options, std::string::npos) << job;
    job.replace(options, leaks.size(),
                leaks + ":handle_segv=0:handle_sigbus=0");
    const ToolRun run = run_shell(signal_a_rank(
        job + " " + program_words("train_mpi", args), c.rank, c.signal));
    EXPECT_EQ(run.out, "1\n");
    const std::string line = tool_path("train_mpi") + ": rank " +
                             std::to_string(c.rank) + " on " + this_host() +
                             " ended by SIG" + c.signal + "\n";
    const size_t at = run.err.find(line);
    ASSERT_NE(at, std::string::npos) << run.err;
    EXPECT_EQ(occurrences(run.err, " ended by "), 1) << run.err;
    // Before the line, only what the system prints of a crash (Open MPI's
    // own report of SIGSEGV and SIGBUS).
    EXPECT_EQ(run.err.substr(0, at).find(tool_path("train_mpi") + ": "),
              std::string::npos)
        << run.err;
    EXPECT_LE(occurrences(run.err, ": stopped by SIGTERM from the launcher"),
              c.rank == 0 ? 0 : 1)
        << run.err;
    EXPECT_EQ(listing(dir), "");
  }
}

// The line that ends a job with a silent rank: rank 0 names the one it
// waits for at a meeting, the others rank 0, which they wait for a little
// longer; a process caught in an exchange when the other stopped can only
// name the wait. Empty when err holds no such line, or more than one.
std::string stall_line(const std::string& err) {
  std::string found;
  for (const std::string& line : lines_with_ends(err))
    if (line.find(" stopped answering") != std::string::npos) {
      if (!found.empty()) return "";
      found = line;
    }
  return found;
}

// A rank that stops answering (SIGSTOP) ends the job after -timeout with a
// line naming it and status 1. The last checkpoint stays whole.
TEST(FaultsMpi, ARankThatStopsAnsweringEndsTheJob) {
  const std::string program = tool_path("train_mpi") + ": ";
  for (int rank : {2, 0}) {
    SCOPED_TRACE("rank " + std::to_string(rank));
    const std::string dir = new_folder();
    const std::string checkpoint = dir + "/checkpoint";
    const std::string job =
        mpirun_command(3) + " " +
        program_words("train_mpi",
                      {"-q", "-timeout", "3", "-checkpoint", checkpoint,
                       "-checkpoint_every", "3", "-iters", "2000000000", kData,
                       dir + "/model"});
    const ToolRun run =
        run_shell("start=$(date +%s); " +
                  signal_a_rank(job, rank, "STOP",
                                "[ -e " + shell_quote(checkpoint) + " ]") +
                  "; echo $(( $(date +%s) - start ))");
    const std::vector<std::string> out = lines_with_ends(run.out);
    ASSERT_EQ(out.size(), 2u) << run.out;
    EXPECT_EQ(out[0], "1\n");
    EXPECT_LT(std::stoi(out[1]), 60);
    const std::string line = stall_line(run.err);
    const std::string named = rank == 0 ? program + "rank 0 on " + this_host() +
                                              " stopped answering for 5 s\n"
                                        : program + "rank 2 on " + this_host() +
                                              " stopped answering for 3 s\n";
    const std::string wait = program + (rank == 0 ? "rank 1" : "rank 0") +
                             " on " + this_host() + " waited " +
                             (rank == 0 ? "5" : "3") + " s in MPI_";
    EXPECT_TRUE(line == named || line.rfind(wait, 0) == 0) << run.err;
    EXPECT_EQ(killed_writer_problem(dir, "checkpoint"), "");
  }
}

// While one rank is stopped, a process that waits for it at a meeting
// sleeps: it uses a small part of a core (it spun at a whole one).
TEST(FaultsMpi, AMeetingWaitsWithoutSpinning) {
  const std::string dir = new_folder();
  const std::string ticks =
      "for pid in $(descendants $job); do "
      "  grep -qxz OMPI_COMM_WORLD_RANK=0 /proc/$pid/environ && "
      "  awk '{print $14 + $15}' /proc/$pid/stat; done > ";
  const ToolRun run = run_shell(signal_a_rank(
      mpirun_command(3) + " " +
          program_words("train_mpi", {"-q", "-timeout", "8", "-iters",
                                      "2000000000", kData, dir + "/model"}),
      1, "STOP", "true",
      "sleep 1; " + ticks + shell_quote(dir + "/before") + "; sleep 2; " +
          ticks + shell_quote(dir + "/after")));
  // A stop in the middle of an exchange leaves rank 0 in MPI's own wait.
  if (stall_line(run.err).find(" waited ") != std::string::npos) return;
  const std::vector<std::string> before =
      lines_with_ends(read_file(dir + "/before"));
  const std::vector<std::string> after =
      lines_with_ends(read_file(dir + "/after"));
  ASSERT_EQ(before.size(), 2u);
  ASSERT_EQ(after.size(), 2u);
  // Clock ticks (100 a second) of rank 0's process in 2 s.
  EXPECT_LE(std::stol(after[1]) - std::stol(before[1]), 40)
      << before[1] << after[1] << run.err;
}

// A second job on one checkpoint refuses to start, naming the path and the
// holder; the first goes on. A lock file that a dead job left stops
// nobody.
TEST(FaultsMpi, TwoJobsOnOneCheckpoint) {
  const std::string dir = new_folder();
  const std::string checkpoint = dir + "/checkpoint";
  const std::string lock = checkpoint + ".lock";
  const std::vector<std::string> second = {"-iters",   "100", "-checkpoint",
                                           checkpoint, kData, dir + "/model2"};
  for (const char* tool : {"train", "train_mpi"}) {
    SCOPED_TRACE(tool);
    const std::string command =
        std::string(tool) == "train"
            ? program_words("train", second)
            : mpirun_command(2) + " " + program_words("train_mpi", second);
    const ToolRun run = run_shell(
        program_words("train", {"-q", "-iters", "2000000000", "-checkpoint",
                                checkpoint, kData, dir + "/model1"}) +
        " & first=$!; for i in $(seq 600); do [ -s " + shell_quote(lock) +
        " ] && break; sleep 0.05; done; " + command +
        "; echo $? $first; kill -0 $first && echo running; "
        "{ kill $first; wait $first; } 2>/dev/null");
    const std::vector<std::string> out = lines_with_ends(run.out);
    ASSERT_EQ(out.size(), 2u) << run.out << run.err;
    const std::string first_pid =
        out[0].substr(2, out[0].size() - 3);  // "1 PID\n"
    EXPECT_EQ(out[0], "1 " + first_pid + "\n");
    EXPECT_EQ(out[1], "running\n");
    EXPECT_EQ(run.err, tool_path(tool) + ": the checkpoint " + checkpoint +
                           " is written by a running job, pid " + first_pid +
                           " on " + this_host() + " (lock " + lock +
                           "): refusing to start\n");
    EXPECT_FALSE(file_exists(dir + "/model2"));
  }
  // The lock file stays, with a holder's record that is no longer true.
  ASSERT_TRUE(file_exists(lock));
  run_shell("echo 'pid 1 on elsewhere' > " + shell_quote(lock));
  EXPECT_EQ(run_tool("train", {"-q", "-iters", "100", "-checkpoint", checkpoint,
                               kData, dir + "/model2"})
                .status,
            0);
  EXPECT_EQ(run_mpi(2, "train_mpi",
                    {"-q", "-iters", "100", "-checkpoint", checkpoint, kData,
                     dir + "/model3"})
                .status,
            0);
}

// Under a file size limit no larger than the files of MPI's start-up, the
// tools say so in one line before they start MPI, instead of dying of
// SIGXFSZ in it; a larger limit runs.
TEST(FaultsMpi, AFileSizeLimitTooSmallForTheStartUp) {
  const std::string model = write_temp_file("0:1 3:0.5 \n");
  for (const char* tool : {"train_mpi", "test_objective_mpi"}) {
    SCOPED_TRACE(tool);
    const std::vector<std::string> args =
        std::string(tool) == "train_mpi"
            ? std::vector<std::string>{"-q", kData, missing_temp_path()}
            : std::vector<std::string>{kData, model};
    // bash counts the limit in KiB (sh in half-KiB blocks).
    const ToolRun run = run_shell(
        "bash -c " + shell_quote("ulimit -f 2048; " + mpirun_command(3) + " " +
                                 program_words(tool, args)));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, tool_path(tool) + ": the file size limit on " +
                           this_host() +
                           " (ulimit -f) is 2048 KiB, and the MPI start-up "
                           "writes files of 4 MiB: raise it (ulimit -f "
                           "unlimited) before mpirun\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run_shell("bash -c " +
                        shell_quote("ulimit -f 65536; " + mpirun_command(3) +
                                    " " + program_words(tool, args)))
                  .status,
              0);
  }
}

TEST(FaultsMpi, TimeoutIsAWholeNumberOfSeconds) {
  for (const char* value : {"0", "-3", "2.5", "x"}) {
    SCOPED_TRACE(value);
    const ToolRun run = run_mpi(
        2, "train_mpi", {"-timeout", value, kData, missing_temp_path()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind(tool_path("train_mpi") +
                                ": -timeout needs a whole number from 1 to ",
                            0),
              0u)
        << run.err;
    EXPECT_EQ(occurrences(run.err, "USAGE:"), 1);
  }
}

}  // namespace
