// What the tools and readers do with input from the wild: allocation
// failures, numbers that stream extraction would not read, Windows line
// ends, and every committed fuzz seed replayed through its parser.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "data/brisvel_error.h"
#include "data/exit_on_error.h"
#include "data/formats/model_file.h"
#include "data/readers/data_reader.h"
#include "data/readers/text_file.h"
#include "support/failing_file.h"
#include "support/test_util.h"
#include "tools/train_args.h"
#include "training/brisvel_optimize.h"
#include "training/experiments.h"

using namespace brisvel;

namespace {

// A machine with more memory than the vector needs would otherwise fill it.
int run_limited(const std::string& command, std::string& err,
                const std::string& kib = "8000000") {
  const std::string err_path = missing_temp_path();
  const std::string line = "ulimit -v " + kib + "; " + command +
                           " </dev/null >/dev/null 2>'" + err_path + "'";
  const int raw = std::system(line.c_str());
  err = read_file(err_path);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(BadInput, AnUnallocatableDimensionIsOneLineInEveryTool) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer ends the process on a failed "
                  "allocation instead of throwing";
#endif
  const std::string data = write_temp_file("1 4294967294:1\n");
  const std::string model = write_temp_file("1:1 \n");
  // Training needs a weight vector of the data's dimension.
  std::string err;
  const std::string train = tool_path("train") + " -iters 1 '" + data + "' '" +
                            missing_temp_path() + "'";
  EXPECT_EQ(run_limited(train, err), 1);
  EXPECT_EQ(err,
            "Out of memory: cannot allocate a weight vector of dimension "
            "4294967295\n");
  // Scoring streams the data through the model, which is all it holds.
  const std::vector<std::string> scoring = {
      tool_path("test_objective") + " '" + data + "' '" + model + "'",
      tool_path("predict") + " '" + data + "' '" + model + "' '" +
          missing_temp_path() + "'",
  };
  for (const std::string& command : scoring) {
    EXPECT_EQ(run_limited(command, err), 0) << command;
    EXPECT_EQ(err, "") << command;
  }
}

// One line of `pairs` pairs "i:1" between short lines: a line far longer
// than a reading range.
std::string long_line_file(size_t pairs) {
  std::string text;
  for (int i = 0; i < 10; ++i) text += "-1 1:0.5\n";
  text += "1";
  for (size_t i = 0; i < pairs; ++i)
    text += " " + std::to_string(i % 100) + ":1";
  text += "\n";
  for (int i = 0; i < 10; ++i) text += "-1 1:0.5\n";
  return write_temp_file(text);
}

// Memory that runs short while several threads read, parse or score ends
// with one line and status 1, as it does on one thread, never with an
// abort: the failure is carried out of the threads' region and told.
TEST(BadInput, MemoryThatRunsShortOnManyThreadsIsOneLine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory does not run under "
                  "a limit of virtual memory";
#endif
  // 400,000 examples of 40 pairs: some 270 MB as a data set.
  std::string line = "1";
  for (int j = 0; j < 40; ++j) line += " " + std::to_string(j) + ":1";
  line += "\n";
  std::string many;
  many.reserve(line.size() * 400000);
  for (int i = 0; i < 400000; ++i) many += line;
  const std::string data = write_temp_file(many);
  std::string().swap(many);
  // A line of 8,000,000 pairs: its text, and 128 MB as an example.
  const std::string long_data = long_line_file(8000000);
  const std::string model = write_temp_file("1:0.5 2:0.25 \n");
  const std::vector<std::string> commands = {
      tool_path("train") + " -q -iters 10 '" + data + "' '" +
          missing_temp_path() + "'",
      tool_path("test_objective") + " '" + long_data + "' '" + model + "'",
      tool_path("predict") + " '" + long_data + "' '" + model + "' '" +
          missing_temp_path() + "'",
  };
  for (const char* threads : {"1", "8"})
    for (const std::string& command : commands) {
      SCOPED_TRACE(std::string(threads) + " threads: " + command);
      std::string err;
      EXPECT_EQ(
          run_limited("OMP_NUM_THREADS=" + std::string(threads) + " " + command,
                      err, "150000"),
          1);
      EXPECT_EQ(err, "Out of memory\n");
    }
}

// The largest resident memory of a shell command's process (run with
// exec), in KiB.
long peak_kib(const std::string& command) {
  const pid_t child = fork();
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", ("exec " + command + " >/dev/null").c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return -1;
  return usage.ru_maxrss;
}

// The bytes of a long line are held once, by the thread whose range it
// starts in, not once by every thread whose range lies inside it: scoring
// it on eight threads takes about what one thread takes.
TEST(BadInput, ALongLineIsHeldOnceWhateverTheThreads) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's own memory hides the reader's";
#endif
  constexpr size_t kPairs = 4000000;  // 23 MB of text
  const std::string data = long_line_file(kPairs);
  const std::string model = write_temp_file("1:0.5 2:0.25 \n");
  const long line_kib = static_cast<long>(read_file(data).size() / 1024);
  for (const char* tool : {"test_objective", "predict"}) {
    SCOPED_TRACE(tool);
    std::string command = tool_path(tool) + " '" + data + "' '" + model + "'";
    if (std::string(tool) == "predict") command += " /dev/null";
    const long one = peak_kib("env OMP_NUM_THREADS=1 " + command);
    const long eight = peak_kib("env OMP_NUM_THREADS=8 " + command);
    ASSERT_GT(one, 0);
    ASSERT_GT(eight, 0);
    EXPECT_LT(eight, one + 2 * line_kib) << one << " KiB on one thread";
  }
}

// Buffers that no machine here can hold are refused before they are
// allocated: a mini-batch or validation sample of 2^31 - 1 draws (80 GiB
// and 48 GiB), also as a line of a parameter file, before its first
// training.
TEST(BadInput, SizesThatCannotBeServedAreRefusedFirst) {
  const std::string data = write_temp_file("1 1:1\n-1 2:1\n");
  const std::string params =
      write_temp_file("0.1 20 1 0 0 0 2 0\n0.1 1 2147483647 0 0 0 2 0\n");
  struct Case {
    std::vector<std::string> args;
    std::string start;
  };
  const std::vector<Case> cases = {
      {{"-iters", "1", "-k", "2147483647", data, missing_temp_path()},
       "Cannot train: a mini-batch of 2147483647 draws needs 80.0 GiB for its "
       "draws and scores, more than the "},
      {{"-iters", "1", "-valid", "2147483647", data, missing_temp_path()},
       "Cannot train: a validation sample of 2147483647 draws needs 48.0 GiB "
       "for its draws and scores, more than the "},
      {{"-experiments", params, data},
       "Cannot train: a mini-batch of 2147483647 draws needs 80.0 GiB for its "
       "draws and scores, more than the "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const ToolRun run = run_tool("train", c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(c.start, 0), 0u) << run.err;
    EXPECT_NE(run.err.find(" GiB this process can have\n"), std::string::npos)
        << run.err;
  }
}

// A model with a lone huge index is held by its entries, not by its largest
// index.
TEST(BadInput, AHugeModelIndexCostsNoMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory does not run under "
                  "a limit of virtual memory";
#endif
  const std::string data = write_temp_file("1 0:1 2:1\n");
  const std::string model = write_temp_file("0:0.5 4294967294:3 2:1 \n");
  std::string err;
  EXPECT_EQ(
      run_limited(
          tool_path("test_objective") + " '" + data + "' '" + model + "'", err),
      0);
  EXPECT_EQ(err, "");
}

// An error after part of a file was read is an error, not its end.
TEST(BadInputDeathTest, AReadErrorInTheMiddleOfASmallFileNamesIt) {
  EXPECT_EXIT(
      {
        std::FILE* file = file_failing_after("0:0.5 1:-0.5 ");
        or_exit([&] { read_whole_stream(file, "model.txt"); });
      },
      testing::ExitedWithCode(1), "^error w/ model.txt\n$");
}

// The block reader meets the error after whole blocks and a partial line.
TEST(BadInputDeathTest, AReadErrorInTheMiddleOfADataFileNamesIt) {
  std::string text;
  while (text.size() < (size_t(9) << 20)) text += "1 1:0.5 2:0.25\n-1 3:1\n";
  text += "1 4:";
  EXPECT_EXIT(
      {
        std::vector<simple_sparse_vector> examples;
        std::vector<int> labels;
        uint32_t dimension = 0;
        VectorSink sink(examples, labels, dimension);
        or_exit(
            [&] { read_data(file_failing_after(text), "train.txt", sink); });
      },
      testing::ExitedWithCode(1), "^error w/ train.txt\n$");
}

// "nan", "inf" and hexadecimal are not numbers in any file the project
// reads, as stream extraction would not read them: each file's reader
// refuses the line.
TEST(BadInput, NonDecimalNumbersAreNotNumbersInAnyFile) {
  const std::vector<std::string> words = {"nan",      "inf", "-inf",
                                          "infinity", "NaN", "0x1p3"};
  for (const std::string& word : words) {
    SCOPED_TRACE(word);
    DataSet set;
    EXPECT_FALSE(parse_into("1 1:2 2:" + word + " 3:4\n", set));

    EXPECT_THROW(parse_model("1:2 2:" + word + " 3:4 \n", "model"),
                 BrisvelError);

    std::vector<ExperimentParams> params;
    const std::optional<BadParamsLine> bad =
        parse_experiment_params("0.1 100 1 0 0 " + word + " 2 0\n", params);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->line, 1u);
  }
}

TEST(BadInput, WindowsLineEndsReadAsNewlines) {
  const std::string unix_data = "1 1:0.5 3:2\n-1 2:1\n# note\n1\n";
  const std::string windows_data = "1 1:0.5 3:2\r\n-1 2:1\r\n# note\r\n1\r\n";
  DataSet unix_set, windows_set;
  ASSERT_TRUE(parse_into(unix_data, unix_set));
  ASSERT_TRUE(parse_into(windows_data, windows_set));
  EXPECT_EQ(windows_set.labels, unix_set.labels);
  EXPECT_EQ(windows_set.dimension, unix_set.dimension);
  ASSERT_EQ(windows_set.examples.size(), unix_set.examples.size());
  for (size_t k = 0; k < unix_set.examples.size(); ++k)
    EXPECT_EQ(exact_pairs(windows_set.examples[k]),
              exact_pairs(unix_set.examples[k]));

  const Model unix_model = parse_model("1:0.5 3:-2 \n", "model");
  const Model windows_model = parse_model("1:0.5 3:-2 \r\n", "model");
  EXPECT_EQ(windows_model.functions[0].squared_norm,
            unix_model.functions[0].squared_norm);
  EXPECT_EQ(windows_model.functions[0].weight(3),
            unix_model.functions[0].weight(3));

  std::vector<ExperimentParams> unix_params, windows_params;
  EXPECT_FALSE(parse_experiment_params("0.1 100 1 0 0 0 2 0\n\n", unix_params));
  EXPECT_FALSE(
      parse_experiment_params("0.1 100 1 0 0 0 2 0\r\n\r\n", windows_params));
  EXPECT_EQ(windows_params.size(), unix_params.size());
}

std::vector<std::string> corpus_files(const std::string& target) {
  const std::string dir =
      std::string(BRISVEL_SOURCE_DIR) + "/tests/fuzz/corpus/" + target;
  std::vector<std::string> paths;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d))
      if (entry->d_name[0] != '.') paths.push_back(dir + "/" + entry->d_name);
    closedir(d);
  }
  return paths;
}

// Each seed (and each finding, once added to the corpus) runs through the
// entry point its fuzz target drives, so a fixed crash stays fixed in the
// ordinary and the sanitizer builds.
TEST(BadInput, FuzzSeedsRunThroughTheirParsers) {
  for (const std::string& path : corpus_files("data")) {
    DataSet set;
    if (parse_into(read_file(path), set)) {
      EXPECT_EQ(set.examples.size(), set.labels.size()) << path;
      for (const ExampleView x : set.examples)
        for (const IndexValuePair& pair : x)
          EXPECT_LT(pair.index, set.dimension) << path;
    }
  }
  for (const std::string& path : corpus_files("model")) {
    try {
      parse_model(read_file(path), path);
    } catch (const BrisvelError& e) {
      EXPECT_FALSE(e.detail.empty()) << path;
    }
  }
  for (const std::string& path : corpus_files("params")) {
    std::vector<ExperimentParams> params;
    parse_experiment_params(read_file(path), params);
  }
  for (const std::string& path : corpus_files("options")) {
    std::string bytes = read_file(path);
    if (bytes.empty()) continue;
    std::vector<std::string> args{"tool"};
    size_t start = 1;
    for (size_t end; (end = bytes.find('\0', start)) != std::string::npos;
         start = end + 1)
      args.push_back(bytes.substr(start, end - start));
    args.push_back(bytes.substr(start));
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    CerrCapture quiet;
    learning::cmd_line cmd;
    TrainArgs train;
    register_train_options(cmd, train);
    const int parsed = cmd.parse(static_cast<int>(argv.size()), argv.data());
    if (parsed >= 0) train_usage_problem(parsed, train);
  }
  EXPECT_FALSE(corpus_files("data").empty());
}

}  // namespace
