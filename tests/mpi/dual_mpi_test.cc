// train_mpi's dual solver against train's on 1 to 4 processes: the model,
// printed lines and trace of one process for every number of partitions
// (fewer than the processes, as many, more), with one file read in ranges
// and with shards, with classes, a bias and class weights; a checkpoint (of
// either solver) that is the same file whatever wrote it and resumes on any
// number of processes, after a kill -9 of a rank too; and the faults told
// once, as one process tells them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mpi/mpi_launch.h"
#include "support/test_util.h"

using namespace brisvel;

namespace {

// Lines with comments, CRLF ends and no final newline among them.
std::string generated_data(int lines, unsigned seed) {
  // The standard fixes the numbers of mt19937, and no library distribution is used, so the same
  // arguments give the same text everywhere. The test of faults relies on this when it generates
  // its data twice.
  std::mt19937 rng(seed);
  std::string text;
  for (int i = 0; i < lines; ++i) {
    if (rng() % 40 == 0) text += "# a comment\n";
    text += rng() % 2 ? "1" : "-1";
    // The index starts at 0 to 4 and grows by 1 to 30 for each pair, so the indices of a line rise
    // strictly and begin at 1 or more.
    uint32_t index = rng() % 5;
    for (int k = 0, pairs = 1 + rng() % 12; k < pairs; ++k) {
      index += 1 + rng() % 30;
      char pair[48];
      std::snprintf(pair, sizeof pair, " %u:%.6g", index,
                    (static_cast<int>(rng() % 2001) - 1000) / 500.0);
      text += pair;
    }
    text += rng() % 9 == 0 ? "\r\n" : "\n";
  }
  // This last line is one example more than asked for: 900 lines give 901 examples, besides the
  // comments.
  return text + "-1 3:0.5";
}

// Lines without the CPU and wall times: the printed "time = " lines, and in
// a trace the columns train_seconds (2) and wall_seconds (the last).
std::string without_times(const std::string& text) {
  std::istringstream lines(text);
  std::string line, kept;
  while (std::getline(lines, line)) {
    if (line.find("time = ") != std::string::npos) continue;
    // A tab marks a line of the trace, its heading included, and such a line must have two fields
    // or more, since f[1] is written. The tab added after the last field does no harm, as both
    // texts compared pass through here.
    if (line.find('\t') != std::string::npos) {
      std::istringstream fields(line);
      std::vector<std::string> f;
      for (std::string field; std::getline(fields, field, '\t');)
        f.push_back(field);
      f[1] = "-";
      f.back() = "-";
      line.clear();
      for (const std::string& field : f) line += field + "\t";
    }
    kept += line + "\n";
  }
  return kept;
}

const std::vector<std::vector<std::string>> kTrainings = {
    {"-lambda", "0.01", "-solver", "dual"},
    {"-lambda", "0.001", "-partitions", "3"},
    {"-lambda", "0.001", "-partitions", "7", "-shrinking", "0", "-tol", "0.01",
     "-seed", "5"},
    {"-lambda", "0.0003", "-partitions", "2", "-epochs", "9"},
};

TEST(DualMpi, TheModelPrintedLinesAndTraceOfOneProcess) {
  const std::string text = generated_data(900, 1);
  const std::string train = write_temp_file(text);
  const std::string test = write_temp_file(generated_data(200, 2));
  const std::string tiny = write_temp_file("1 1:1 2:0.5\n-1 2:1\n1 3:2 1:-1");
  const std::string pattern = write_shards(write_temp_file(text), 5,
                                           "dual_" + std::to_string(getpid()));
  struct Data {
    std::string whole;
    std::vector<std::string> where;  // as train_mpi reads it
  };
  const Data sets[] = {
      {train, {train}}, {train, {"-shards", "5", pattern}}, {tiny, {tiny}}};
  for (const Data& data : sets) {
    for (const std::vector<std::string>& training : kTrainings) {
      SCOPED_TRACE(program_words("train", joined(training, data.where)));
      const std::string model = missing_temp_path(),
                        trace = missing_temp_path();
      const ToolRun one = run_tool(
          "train", joined(training,
                          {"-test", test, "-trace", trace, data.whole, model}));
      ASSERT_EQ(one.status, 0) << one.err;
      for (int processes = 1; processes <= 4; ++processes) {
        SCOPED_TRACE(std::to_string(processes) + " processes");
        const std::string many = missing_temp_path(),
                          many_trace = missing_temp_path();
        std::vector<std::string> args =
            joined(training, {"-test", test, "-trace", many_trace});
        args = joined(args, data.where);
        args.push_back(many);
        ToolRun run = run_mpi(processes, "train_mpi", args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(without_times(run.out), without_times(one.out));
        // train's note, if any (whose remedies across processes, where the
        // dual hands nothing over, add -epochs), and the one on idle
        // processes.
        const std::string across = "try a larger -epochs, -solver newton, ";
        if (const size_t at = run.err.find(across); at != std::string::npos)
          run.err.replace(at, across.size(), "try -solver newton, ");
        std::string notes = one.err;
        const std::string train_name = tool_path("train");
        if (notes.rfind(train_name, 0) == 0)
          notes = tool_path("train_mpi") + notes.substr(train_name.size());
        ASSERT_EQ(run.err.rfind(notes, 0), 0u) << run.err;
        const std::string rest = run.err.substr(notes.size());
        EXPECT_TRUE(rest.empty() || rest.find(" ran on ") != std::string::npos)
            << rest;
        EXPECT_EQ(read_file(many), read_file(model));
        EXPECT_EQ(without_times(read_file(many_trace)),
                  without_times(read_file(trace)));
      }
    }
  }
}

// Three classes, a bias and a class weight: the models and lines of train.
TEST(DualMpi, ClassesABiasAndWeightsAsOneProcess) {
  std::string text = generated_data(600, 7);
  std::istringstream lines(text);
  std::string line, three;
  for (int i = 0; std::getline(lines, line); ++i) {
    const size_t blank = line.find(' ');
    if (line[0] == '#' || blank == std::string::npos) continue;
    three += std::to_string(i % 3 + 2) + line.substr(blank) + "\n";
  }
  const std::string data = write_temp_file(three);
  const std::vector<std::string> training = {
      "-lambda", "0.001", "-partitions", "3", "-bias", "1", "-w", "3", "2.5"};
  const std::string model = missing_temp_path();
  const ToolRun one = run_tool("train", joined(training, {data, model}));
  ASSERT_EQ(one.status, 0) << one.err;
  // With 3 partitions, 2 processes have to share them unevenly and 4 leave one process without
  // any.
  for (int processes : {2, 4}) {
    SCOPED_TRACE(std::to_string(processes) + " processes");
    const std::string many = missing_temp_path();
    const ToolRun run =
        run_mpi(processes, "train_mpi", joined(training, {data, many}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(without_times(run.out), without_times(one.out));
    EXPECT_EQ(read_file(many), read_file(model));
  }
}

// The partitions that fewer processes cannot all hold are told.
TEST(DualMpi, MoreProcessesThanPartitions) {
  const std::string data = write_temp_file(generated_data(300, 3));
  const ToolRun run =
      run_mpi(3, "train_mpi", {"-partitions", "2", data, missing_temp_path()});
  EXPECT_EQ(run.status, 0);
  // The run succeeds, so this is a note and no error, and a count of 1 shows that the ranks do not
  // each print it.
  EXPECT_EQ(occurrences(run.err,
                        ": 2 partitions ran on 3 processes, 1 of "
                        "which held no examples; -partitions 3 or "
                        "more puts every process to work\n"),
            1)
      << run.err;
}

// A process sends at most two d-vectors a round whatever the partitions
// (rank 0's count, which -times prints; the others send as much or less),
// beside the running sums of the dual's measurements (three doubles, at most
// twice a round), for the model and lines of one process.
TEST(DualMpi, ARoundSendsAtMostTwoVectorsWhateverThePartitions) {
  // The last line's feature makes the dimension 501.
  const std::string data =
      write_temp_file(generated_data(1200, 8) + "\n1 500:0.5\n");
  const uint64_t most = 2 * 501 * sizeof(double) + 2 * 3 * sizeof(double);
  // One partition (process 0's weights passed round), fewer than the
  // processes (one of them passes the sums on), as many and more.
  for (const char* partitions : {"1", "3", "4", "64"}) {
    SCOPED_TRACE(std::string("-partitions ") + partitions);
    const std::string model = missing_temp_path(), many = missing_temp_path();
    const ToolRun one =
        run_mpi(1, "train_mpi", {"-partitions", partitions, data, model});
    ASSERT_EQ(one.status, 0) << one.err;
    const ToolRun run = run_mpi(
        4, "train_mpi", {"-partitions", partitions, "-times", data, many});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(without_times(run.out), without_times(one.out));
    EXPECT_EQ(read_file(many), read_file(model));
    const std::string label = "bytes a round ";
    const size_t at = run.err.find(label);
    ASSERT_NE(at, std::string::npos) << run.err;
    const double bytes = std::stod(run.err.substr(at + label.size()));
    EXPECT_GT(bytes, 0);
    EXPECT_LE(bytes, static_cast<double>(most)) << run.err;
  }
}

// Examples of 2,000 pairs, 1.6 million units (a pair, or an example's
// header) in all: the move sends them in steps of 4 MiB (262,144 units
// spread over the other processes), so on 2 to 4 processes each process
// sends each other one its examples in two steps or more, cut inside
// examples; the model is one process's.
TEST(DualMpi, ExamplesMovedInStepsAreOneProcesss) {
  std::mt19937 rng(11);
  std::string text;
  for (int i = 0; i < 800; ++i) {
    text += rng() % 2 ? "1" : "-1";
    uint32_t index = 0;
    for (int k = 0; k < 2000; ++k) {
      index += 1 + rng() % 3;
      text += " " + std::to_string(index) + ":" +
              std::to_string(static_cast<int>(rng() % 9) - 4);
    }
    text += "\n";
  }
  const std::string data = write_temp_file(text);
  const std::vector<std::string> training = {"-lambda", "0.01", "-partitions",
                                             "4",       "-tol", "0.01"};
  const std::string model = missing_temp_path();
  const ToolRun one = run_tool("train", joined(training, {data, model}));
  ASSERT_EQ(one.status, 0) << one.err;
  for (int processes = 2; processes <= 4; ++processes) {
    SCOPED_TRACE(std::to_string(processes) + " processes");
    const std::string many = missing_temp_path();
    const ToolRun run =
        run_mpi(processes, "train_mpi", joined(training, {data, many}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(without_times(run.out), without_times(one.out));
    EXPECT_EQ(read_file(many), read_file(model));
  }
}

// A run of the dual across processes that stops above -tol offers what it
// can do: more rounds, since it hands nothing over, or Newton's method.
TEST(DualMpi, ARunAboveTolOffersNewton) {
  const std::string data = write_temp_file(generated_data(300, 3));
  const std::vector<std::string> args = {
      "-lambda", "1e-7", "-epochs", "3", data, missing_temp_path()};
  const ToolRun run =
      run_mpi(2, "train_mpi", joined({"-solver", "dual"}, args));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("; try a larger -epochs, -solver newton, a larger "
                         "-lambda"),
            std::string::npos)
      << run.err;
  const ToolRun one = run_tool("train", joined({"-solver", "dual"}, args));
  EXPECT_NE(one.err.find("; try -solver newton, a larger -lambda"),
            std::string::npos)
      << one.err;
}

// One training's state is one file, whichever number of processes wrote
// it, and any number resumes it to the model of a training never stopped.
TEST(DualMpi, CheckpointsAreTheSameFileAndResumeAnywhere) {
  const std::string data = write_temp_file(generated_data(1500, 4));
  const std::vector<std::string> training = {"-lambda", "0.0005", "-partitions",
                                             "5",       "-tol",   "0.0001"};
  const std::string whole = missing_temp_path();
  ASSERT_EQ(run_tool("train", joined(training, {data, whole})).status, 0);
  // The limit of 6 epochs stands in for an interruption. The resuming runs leave it out and so go
  // on to the end that the tolerance sets, like the run that gave the whole model.
  std::vector<std::string> stopped = joined(training, {"-epochs", "6"});
  const std::string one_checkpoint = missing_temp_path();
  ASSERT_EQ(run_tool("train", joined(stopped, {"-checkpoint", one_checkpoint,
                                               data, missing_temp_path()}))
                .status,
            0);
  for (int processes : {1, 2, 3, 4}) {
    SCOPED_TRACE(processes);
    const std::string checkpoint = missing_temp_path();
    const ToolRun wrote = run_mpi(processes, "train_mpi",
                                  joined(stopped, {"-checkpoint", checkpoint,
                                                   data, missing_temp_path()}));
    ASSERT_EQ(wrote.status, 0) << wrote.err;
    EXPECT_EQ(read_file(checkpoint), read_file(one_checkpoint));
    // The second count differs from the writer's: 1 process is followed by 4, 2 by 3, 3 by 2 and 4
    // by 1.
    for (int resuming : {1, 5 - processes}) {
      const std::string model = missing_temp_path();
      const ToolRun run =
          run_mpi(resuming, "train_mpi",
                  joined(training, {"-resume", checkpoint, data, model}));
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(read_file(model), read_file(whole)) << resuming;
    }
  }
}

// kill -9 of a rank once the first checkpoint is there: the job ends, the
// checkpoint is whole, and another number of processes goes on from it.
TEST(DualMpi, AJobThatLosesARankResumesFromItsCheckpoint) {
  const std::string data = write_temp_file(generated_data(20000, 5));
  // The dual solver, and the SGD family (its draws and its passes), whose
  // iterate is every process's.
  const std::vector<std::string> dual = {
      "-lambda", "0.0001", "-partitions", "4",       "-shrinking",
      "0",       "-tol",   "0",           "-epochs", "1500"};
  const std::vector<std::string> sgd = {"-iters", "3000000", "-avg",
                                        "9000",   "-k",      "3"};
  const std::vector<std::string> passes = {"-solver", "sgd",     "-k",
                                           "3",       "-epochs", "450"};
  // Pointers are looped over so that the comparisons below can tell the trainings apart and give
  // each its own checkpoint interval.
  for (const std::vector<std::string>* training : {&dual, &sgd, &passes}) {
    const std::string whole = missing_temp_path();
    ASSERT_EQ(run_tool("train", joined(*training, {data, whole})).status, 0);
    for (const char* rank : {"0", "2"}) {
      SCOPED_TRACE(training->front() + std::string(", kill -9 of rank ") +
                   rank);
      const std::string dir = missing_temp_path();
      ASSERT_EQ(run_shell("mkdir " + shell_quote(dir)).status, 0);
      const std::string checkpoint = dir + "/checkpoint";
      // The job runs in the background and the script waits up to 3000 * 0.01 = 30 seconds for its
      // first checkpoint. It then looks for the rank among the descendants of this mpirun only, so
      // other jobs are left alone. The environment is split at NULs (-z) and an entry must match
      // whole (-x), so rank 2 does not match 20. Children are listed after their parents and the
      // last match wins, which prefers the program to a wrapper around it. The final echo gives
      // the status of mpirun.
      const ToolRun killed = run_shell(
          mpirun_command(3) + " " +
          program_words(
              "train_mpi",
              joined(*training, {"-checkpoint", checkpoint, "-checkpoint_every",
                                 training == &dual  ? "3"
                                 : training == &sgd ? "20000"
                                                    : "2",
                                 data, dir + "/model"})) +
          " & job=$!; "
          "descendants() { for c in $(pgrep -P $1); do echo $c; descendants "
          "$c; done; }; "
          "for i in $(seq 3000); do [ -e " +
          shell_quote(checkpoint) +
          " ] && break; sleep 0.01; done; victim=; "
          "for pid in $(descendants $job); do "
          "  grep -qxz OMPI_COMM_WORLD_RANK=" +
          std::string(rank) +
          " /proc/$pid/environ 2>/dev/null && victim=$pid; done; "
          "kill -9 $victim; wait $job; echo $?");
      EXPECT_NE(killed.out, "0\n");
      EXPECT_NE(killed.out, "124\n");
      EXPECT_EQ(killed_writer_problem(dir, "checkpoint"), "");
      // Neither count is the 3 of the killed job, so the state has to be divided anew.
      for (int processes : {1, 2}) {
        const std::string model = missing_temp_path();
        const ToolRun run =
            run_mpi(processes, "train_mpi",
                    joined(*training, {"-resume", checkpoint, data, model}));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read_file(model), read_file(whole)) << processes;
      }
    }
  }
}

TEST(DualMpi, FaultsAreToldOnceAsOneProcessTellsThem) {
  const std::string good = write_temp_file(generated_data(400, 6));
  // The same seed gives the text of the good file again, and one bad line goes in after the first
  // newline past two thirds of it, far from where the first process starts to read.
  std::string text = generated_data(400, 6);
  text.insert(text.find('\n', text.size() * 2 / 3) + 1, "1 4:x\n");
  const std::string bad = write_temp_file(text);
  const std::string checkpoint = missing_temp_path();
  ASSERT_EQ(
      run_tool("train", {"-checkpoint", checkpoint, good, missing_temp_path()})
          .status,
      0);
  const std::string unwritable = missing_temp_path() + "/checkpoint";
  // In order: a bad line of data, a checkpoint that does not exist, one written with another
  // lambda, a data file given as a checkpoint, a checkpoint path in a directory that does not
  // exist, and -iters given to the dual solver. The output path is added later, as it differs
  // between runs.
  const std::vector<std::vector<std::string>> cases = {
      {bad},
      {"-resume", missing_temp_path(), good},
      {"-resume", checkpoint, "-lambda", "0.5", good},
      {"-resume", good, good},
      {"-checkpoint", unwritable, good},
      {"-solver", "dual", "-iters", "4", good},
  };
  for (const std::vector<std::string>& args : cases) {
    const ToolRun one = run_tool("train", joined(args, {missing_temp_path()}));
    SCOPED_TRACE(one.err);
    ASSERT_EQ(one.status, 1);
    for (int processes : {1, 3}) {
      const std::string dir = missing_temp_path();
      ASSERT_EQ(run_shell("mkdir " + shell_quote(dir)).status, 0);
      const ToolRun run =
          run_mpi(processes, "train_mpi", joined(args, {dir + "/model"}));
      EXPECT_EQ(run.status, 1);
      // The usage text names the program that printed it.
      const std::string told = one.err.substr(0, one.err.find('\n') + 1);
      // A message that starts with the program's path is compared from the colon on, and only its
      // first line, as the path and the usage text differ in train_mpi. Other messages must appear
      // whole, and once.
      if (told.find(tool_path("train") + ": ") == 0) {
        EXPECT_EQ(occurrences(run.err, told.substr(tool_path("train").size())),
                  1)
            << run.err;
      } else {
        EXPECT_EQ(occurrences(run.err, one.err), 1) << run.err;
      }
      EXPECT_EQ(run.out, "");
      // The directory was made for this run alone, so a model or a temporary file left by a failed
      // run would be listed, hidden ones too through -A.
      EXPECT_EQ(run_shell("ls -A " + shell_quote(dir)).out, "");
    }
  }
}

// A continued training (whose start's objective is measured across the
// processes, and returned where the rounds end above it) is one process's,
// from a model of a few rounds (returned: the rounds end below it) and from
// a converged one (kept: they end above it).
TEST(DualMpi, AContinuedTrainingIsOneProcesss) {
  const std::string data = write_temp_file(generated_data(500, 11));
  for (const char* rounds : {"2", "200"}) {
    const std::string start = missing_temp_path();
    ASSERT_EQ(
        run_tool("train", {"-lambda", "0.001", "-epochs", rounds, data, start})
            .status,
        0);
    for (const char* partitions : {"1", "3"}) {
      SCOPED_TRACE(std::string("from ") + rounds + " rounds, K " + partitions);
      const std::vector<std::string> training = {
          "-lambda", "0.001", "-partitions", partitions,
          "-epochs", "1",     "-init",       start};
      const std::string model = missing_temp_path();
      const ToolRun one = run_tool("train", joined(training, {data, model}));
      ASSERT_EQ(one.status, 0) << one.err;
      const std::string many = missing_temp_path();
      const ToolRun run =
          run_mpi(3, "train_mpi", joined(training, {data, many}));
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(without_times(run.out), without_times(one.out));
      EXPECT_EQ(read_file(many), read_file(model));
    }
  }
}

}  // namespace
