// train's dual solver and checkpoints from the shell: the options each
// solver takes and refuses, the certificate printed and traced, a training
// stopped above -tol, a model continued, trainings killed with SIGKILL and
// resumed (of either solver) to the model of one never stopped, and the
// faults of the checkpoint files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_util.h"

namespace {

std::string generated_data(unsigned seed, int lines, int pairs) {
  std::mt19937 rng(seed);
  std::ostringstream out;
  for (int k = 0; k < lines; ++k) {
    const bool positive = rng() % 2 == 0;
    out << (positive ? "1" : "-1");
    uint32_t index = rng() % 20;
    for (int i = 0; i < pairs; ++i) {
      index += 1 + rng() % 60;
      out << " " << index << ":"
          << (rng() % 2000) / 1000.0 - 1.0 + (index % 3 == 0 && positive);
    }
    out << "\n";
  }
  return out.str();
}

// The value printed after "<name> = ".
double printed(const std::string& out, const std::string& name) {
  const size_t at = out.find("\n" + name + " = ");
  if (at == std::string::npos) return -1;
  return std::stod(out.substr(at + name.size() + 4));
}

TEST(DualTool, EachSolverTakesItsOwnOptions) {
  const std::string data = write_temp_file(generated_data(1, 50, 5));
  const std::string train = tool_path("train");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-solver", "simplex", data, "m"},
       "-solver needs sgd, dual, newton or auto, not \"simplex\""},
      {{"-solver", "newton", "-partitions", "2", data, "m"},
       "-partitions goes with -solver dual"},
      {{"-solver", "dual", "-iters", "5", data, "m"},
       "-iters goes with -solver sgd"},
      {{"-solver", "dual", "-avg", "5", "-k", "2", data, "m"},
       "-k and -avg go with -solver sgd"},
      {{"-solver", "sgd", "-iters", "5", "-tol", "0.1", data, "m"},
       "-epochs, -tol and -average train in passes: no -iters, -avg, -valid "
       "or -experiments"},
      {{"-iters", "5", "-shrinking", "0", data, "m"},
       "-iters and -shrinking are options of two solvers: -iters goes with "
       "-solver sgd, -shrinking goes with -solver dual"},
      {{"-solver", "dual", "-eta_offset", "1", "-experiments", "p", data},
       "-eta_offset goes with -solver sgd"},
      {{"-solver", "dual", "-avg", "2", "-experiments", "p", data},
       "-experiments trains the last iterate: no -avg or -valid"},
      {{"-partitions", "3", "-experiments", "p", data},
       "-experiments trains the SGD family's last iterate without -solver "
       "dual: no -partitions"},
      {{"-checkpoint", "c", "-experiments", "p", data},
       "-experiments keeps no checkpoints: no -checkpoint or -resume"},
      {{"-checkpoint_every", "3", data, "m"},
       "-checkpoint_every goes with -checkpoint"},
      {{"-partitions", "0", data, "m"},
       "-partitions needs a whole number from 1 to 65536, not \"0\""},
      {{"-tol", "-1", data, "m"}, "-tol needs a number from 0, not \"-1\""},
      {{"-epochs", "2.5", data, "m"},
       "-epochs needs a whole number from 1 to 2147483647 with -solver auto, "
       "not \"2.5\""},
      {{"-solver", "newton", "-epochs", "2.5", data, "m"},
       "-epochs needs a whole number from 1 to 2147483647 with -solver "
       "newton, not \"2.5\""},
      {{"-epochs", "3e9", data, "m"},
       "-epochs needs a whole number from 1 to 2147483647 with -solver auto, "
       "not \"3e9\""},
      {{"-shrinking", "2", data, "m"}, "-shrinking needs 0 or 1, not \"2\""},
      {{"-checkpoint", "-", data, "m"},
       "-checkpoint needs a file's name, not \"-\", which stands for "
       "standard input only as a data file"},
      {{"-resume", "-", data, "m"},
       "-resume needs a file's name, not \"-\", which stands for standard "
       "input only as a data file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const ToolRun run = run_tool("train", c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(train + ": " + c.message + "\n", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("\nUSAGE: "), std::string::npos);
  }
  // Without -solver the options given choose it; without any, the dual.
  const std::string model = missing_temp_path();
  for (const auto& [options, dual] :
       std::vector<std::pair<std::vector<std::string>, bool>>{
           {{}, true},
           {{"-tol", "0.01"}, true},
           {{"-iters", "50"}, false},
           {{"-solver", "sgd"}, false}}) {
    const ToolRun run = run_tool("train", joined(options, {data, model}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("\ndual objective = ") != std::string::npos, dual);
  }
}

TEST(DualTool, PrintsAndTracesItsCertificate) {
  const std::string data = write_temp_file(generated_data(2, 600, 8));
  const std::string test = write_temp_file(generated_data(3, 100, 8));
  const std::string model = missing_temp_path(), trace = missing_temp_path();
  const ToolRun run = run_tool("train", {"-lambda", "0.01", "-test", test,
                                         "-trace", trace, data, model});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const double objective = printed(run.out, "objective");
  const double dual = printed(run.out, "dual objective");
  const double gap = printed(run.out, "duality gap");
  EXPECT_NEAR(gap, objective - dual, 1e-5 * objective);
  EXPECT_LT(printed(run.out, "relative duality gap"), 0.000999);
  EXPECT_EQ(printed(run.out, "partitions"), 1);  // lambda n / 5 = 1.2
  const int rounds = static_cast<int>(printed(run.out, "rounds"));
  EXPECT_GT(rounds, 1);
  // A row a round: P measured as the trace measures, D and the gap.
  std::istringstream lines(read_file(trace));
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line.rfind("# solver=auto lambda=0.01 partitions=auto", 0), 0u);
  std::getline(lines, line);
  EXPECT_EQ(line,
            "iteration\ttrain_seconds\tobjective\tsquared_norm\thinge_loss\t"
            "training_error\ttest_hinge_loss\ttest_error\tdual_objective\t"
            "duality_gap\twall_seconds");
  int rows = 0;
  double last_dual = -1;
  while (std::getline(lines, line)) {
    ++rows;
    std::istringstream fields(line);
    std::vector<double> v;
    for (std::string f; std::getline(fields, f, '\t');)
      v.push_back(std::stod(f));
    ASSERT_EQ(v.size(), 11u);
    EXPECT_EQ(v[0], rows);
    EXPECT_EQ(v[9], v[2] - v[8]);  // the gap, to the bit
    EXPECT_GE(v[9], 0);
    EXPECT_GE(v[8], last_dual);  // steps never lower D
    last_dual = v[8];
  }
  EXPECT_EQ(rows, rounds);
  EXPECT_NEAR(last_dual, dual, 1e-5 * dual);
  // Every N-th round, and the last, where the stop came before the cap.
  const std::string sparse = missing_temp_path();
  ASSERT_EQ(run_tool("train", {"-q", "-lambda", "0.01", "-trace", sparse,
                               "-trace_every", "1000", data, model})
                .status,
            0);
  std::istringstream sparse_lines(read_file(sparse));
  std::vector<std::string> kept;
  while (std::getline(sparse_lines, line)) kept.push_back(line);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[2].substr(0, kept[2].find('\t')), std::to_string(rounds));
}

// Stopped by -epochs above -tol, the training still writes its model, with
// status 0, and says so; so does each class of many.
TEST(DualTool, ATrainingStoppedAboveTolSaysSo) {
  const std::string data = write_temp_file(generated_data(4, 500, 8));
  const std::string model = missing_temp_path();
  ToolRun run = run_tool("train", {"-solver", "dual", "-lambda", "1e-4",
                                   "-epochs", "2", data, model});
  ASSERT_EQ(run.status, 0);
  EXPECT_TRUE(file_exists(model));
  EXPECT_EQ(printed(run.out, "rounds"), 2);
  const std::string told = tool_path("train") +
                           ": stopped after 2 rounds at "
                           "the relative duality gap ";
  EXPECT_EQ(run.err.rfind(told, 0), 0u) << run.err;
  EXPECT_NE(run.err.find(", not below -tol 0.000999; try -solver newton, a "
                         "larger -lambda, or scale the features"),
            std::string::npos);
  const std::string three = missing_temp_path();
  ASSERT_EQ(
      run_shell("awk '{ $1 = NR % 3; print }' " + data + " > " + three).status,
      0);
  // Many classes: one line that names them, and the largest gap.
  run = run_tool("train", {"-solver", "dual", "-epochs", "1", three, model});
  ASSERT_EQ(run.status, 0);
  const std::string line = tool_path("train") +
                           ": classes 0, 1 and 2 (3 of 3) stopped after at "
                           "most 1 rounds short of -tol 0.000999, the largest "
                           "relative duality gap ";
  EXPECT_EQ(run.err.rfind(line, 0), 0u) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_NE(run.err.find("): raise -epochs, or -tol\n"), std::string::npos);
}

// A model continued (-init) starts from the dual variables that its
// margins call for, and the training stops at -tol as from zero; its file
// counts n steps a round, on from the model's iterations.
TEST(DualTool, AModelContinuedStartsFromItsMargins) {
  const std::string data = write_temp_file(generated_data(5, 2000, 10));
  const std::string first = missing_temp_path(), model = missing_temp_path();
  ASSERT_EQ(run_tool("train",
                     {"-model_format", "header", "-tol", "0.01", data, first})
                .status,
            0);
  const ToolRun warm = run_tool("train", {"-model_format", "header", "-tol",
                                          "1e-4", "-init", first, data, model});
  ASSERT_EQ(warm.status, 0) << warm.err;
  EXPECT_EQ(warm.err, "");
  EXPECT_LT(printed(warm.out, "relative duality gap"), 1e-4);
  const auto iterations = [](const std::string& text) {
    const size_t at = text.find("\niterations ");
    return at == std::string::npos ? -1 : std::stoll(text.substr(at + 12));
  };
  const long long before = iterations(read_file(first));
  EXPECT_GT(before, 0);
  EXPECT_EQ(before % 2000, 0);
  EXPECT_EQ(
      iterations(read_file(model)),
      before + 2000 * static_cast<long long>(printed(warm.out, "rounds")));
}

// A training killed with SIGKILL after a checkpoint, resumed from it, ends
// with the model of one never stopped; it writes one every round or so, so
// the kill may come in the middle of a write, and leaves no temporary file
// but one finished, in the instant of its rename.
// So does a dual training stopped by -epochs and resumed further.
TEST(DualTool, KilledTrainingsResumeToTheModelOfOneNeverStopped) {
  const std::string data = write_temp_file(generated_data(5, 6000, 30));
  const std::vector<std::string> dual = {
      "-lambda", "0.0001", "-partitions", "3",   "-shrinking",        "0",
      "-tol",    "0",      "-epochs",     "400", "-checkpoint_every", "1"};
  const std::vector<std::string> sgd = {
      "-iters", "10000000", "-avg", "1000", "-checkpoint_every", "100000"};
  const std::vector<std::string> passes = {
      "-solver",           "sgd", "-k", "2", "-epochs", "3000.5",
      "-checkpoint_every", "40"};
  for (const std::vector<std::string>* options : {&dual, &sgd, &passes}) {
    SCOPED_TRACE(options->front());
    const std::string whole = missing_temp_path();
    ASSERT_EQ(
        run_tool("train", joined(*options, {"-checkpoint", missing_temp_path(),
                                            data, whole}))
            .status,
        0);
    const std::string dir = missing_temp_path();
    ASSERT_EQ(run_shell("mkdir " + shell_quote(dir)).status, 0);
    const std::string checkpoint = dir + "/checkpoint";
    std::string command = tool_path("train");
    for (const std::string& option : *options) command += " " + option;
    const ToolRun killed = run_shell(
        command + " -checkpoint " + checkpoint + " " + data + " " + dir +
        "/model & pid=$!; for i in $(seq 600); do [ -e " + checkpoint +
        " ] && break; sleep 0.01; done; sleep 0.2; kill -KILL $pid; "
        "wait $pid; echo $?");
    EXPECT_EQ(killed.out, "137\n");
    EXPECT_EQ(killed_writer_problem(dir, "checkpoint"), "");
    const std::string resumed = missing_temp_path();
    const ToolRun run = run_tool(
        "train", joined(*options, {"-resume", checkpoint, "-checkpoint",
                                   checkpoint, data, resumed}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(resumed), read_file(whole));
  }
  std::vector<std::string> shorter = dual;
  shorter[9] = "37";
  const std::string early = missing_temp_path();
  ASSERT_EQ(run_tool("train", joined(shorter, {"-checkpoint", early, data,
                                               missing_temp_path()}))
                .status,
            0);
  const std::string continued = missing_temp_path(),
                    whole = missing_temp_path();
  ASSERT_EQ(run_tool("train", joined(dual, {"-checkpoint", missing_temp_path(),
                                            data, whole}))
                .status,
            0);
  const ToolRun run = run_tool(
      "train",
      joined(dual, {"-resume", early, "-checkpoint", early, data, continued}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(continued), read_file(whole));
  EXPECT_EQ(printed(run.out, "rounds"), 400);
}

// A run of three classes in passes, resumed from its last checkpoint (in
// the last class), prints what the run never stopped printed but the CPU
// seconds: each finished class's results come back from the checkpoint,
// its passes among them.
TEST(DualTool, AResumedRunPrintsTheResultsOfOneNeverStopped) {
  std::mt19937 rng(8);
  std::ostringstream text;
  for (int k = 0; k < 600; ++k) {
    const int label = 1 + static_cast<int>(rng() % 3);
    text << label;
    uint32_t index = 0;
    for (int i = 0; i < 6; ++i) {
      index += 1 + rng() % 9;
      text << " " << index << ":"
           << (rng() % 2000) / 1000.0 - 1.0 +
                  (static_cast<int>(index % 3) == label % 3);
    }
    text << "\n";
  }
  const std::string data = write_temp_file(text.str());
  const std::string checkpoint = missing_temp_path();
  const ToolRun whole = run_tool(
      "train",
      {"-solver", "sgd", "-checkpoint", checkpoint, data, missing_temp_path()});
  ASSERT_EQ(whole.status, 0) << whole.err;
  const ToolRun resumed = run_tool(
      "train",
      {"-solver", "sgd", "-resume", checkpoint, data, missing_temp_path()});
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  // The CPU seconds are the process's own, not the run's.
  const auto untimed = [](const std::string& out) {
    std::istringstream lines(out);
    std::string kept;
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("training time = ", 0) != 0 &&
          line.rfind("evaluation time = ", 0) != 0)
        kept += line + "\n";
    return kept;
  };
  EXPECT_EQ(untimed(resumed.out), untimed(whole.out));
  EXPECT_EQ(resumed.err, whole.err);
  size_t epochs_lines = 0;
  for (size_t at = resumed.out.find("\nepochs = "); at != std::string::npos;
       at = resumed.out.find("\nepochs = ", at + 1))
    ++epochs_lines;
  EXPECT_EQ(epochs_lines, 3u);
}

TEST(DualTool, CheckpointFaults) {
  const std::string data = write_temp_file(generated_data(6, 300, 5));
  const std::string model = missing_temp_path();
  // An unwritable checkpoint stops the run before any work.
  const std::string unwritable = missing_temp_path() + "/checkpoint";
  ToolRun run = run_tool("train", {"-checkpoint", unwritable, data, model});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("error w/ " + unwritable + "\n", 0), 0u) << run.err;
  EXPECT_FALSE(file_exists(model));
  // A missing checkpoint, and one that is no checkpoint.
  const std::string missing = missing_temp_path();
  run = run_tool("train", {"-resume", missing, data, model});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("error w/ " + missing + "\n", 0), 0u) << run.err;
  run = run_tool("train", {"-resume", data, data, model});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(data + ": not a checkpoint of this program: its "
                                "first line is not"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(file_exists(model));
  // The checkpoint is an output: no input may be it, nor another output.
  run = run_tool("train", {"-checkpoint", data, data, model});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(" is the training file: refusing to overwrite it"),
            std::string::npos)
      << run.err;
  run = run_tool("train", {"-checkpoint", model, data, model});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("refusing to write two outputs to one file"),
            std::string::npos)
      << run.err;
  // A checkpoint of another training says what differs.
  const std::string checkpoint = missing_temp_path();
  ASSERT_EQ(
      run_tool("train", {"-checkpoint", checkpoint, data, missing_temp_path()})
          .status,
      0);
  run = run_tool("train", {"-resume", checkpoint, "-seed", "3", data, model});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(
      run.err.find(checkpoint + ": the checkpoint continues another training: "
                                "-seed unseeded, not 3"),
      std::string::npos)
      << run.err;
  EXPECT_FALSE(file_exists(model));
}

// The checkpoint's classes file (FILE.classes) is an output like it, and
// the resumed one's an input; a resume without it, or of a changed one, is
// refused naming it.
TEST(DualTool, TheClassesFileIsAnOutputAndIsChecked) {
  std::string three = generated_data(8, 300, 5);
  for (size_t at = 0, k = 0; at < three.size();
       at = three.find('\n', at) + 1, ++k)
    if (k % 3 == 0) three.replace(at, three.find(' ', at) - at, "2");
  const std::string data = write_temp_file(three);
  const std::string model = missing_temp_path();
  const std::string base = missing_temp_path();
  const std::string classes_data = base + ".classes";
  std::ofstream(classes_data) << three;
  const std::string checkpoint = missing_temp_path();
  const struct {
    std::vector<std::string> args;
    std::string told;
  } refused[] = {
      {{"-checkpoint", checkpoint, data, checkpoint + ".classes"},
       "refusing to write two outputs to one file"},
      {{"-checkpoint", base, classes_data, model},
       " is the training file: refusing to overwrite it"},
      {{"-resume", checkpoint, data, checkpoint + ".classes"},
       "refusing to overwrite it"},
  };
  for (const auto& c : refused) {
    const ToolRun run = run_tool("train", c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.told), std::string::npos) << run.err;
  }
  ASSERT_EQ(run_tool("train", {"-checkpoint", checkpoint, "-epochs", "4", data,
                               missing_temp_path()})
                .status,
            0);
  ASSERT_TRUE(file_exists(checkpoint + ".classes"));
  std::remove((checkpoint + ".classes").c_str());
  const ToolRun run =
      run_tool("train", {"-resume", checkpoint, "-epochs", "4", data, model});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("error w/ " + checkpoint + ".classes\n", 0), 0u)
      << run.err;
  EXPECT_FALSE(file_exists(model));
}

}  // namespace
