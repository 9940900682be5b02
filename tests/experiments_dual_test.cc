// Batches of the dual solver: the lines it reads and refuses, its rows as
// the trainings of `train` and of the library in file order, the options
// such a batch takes and refuses, and its table and traces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_util.h"
#include "training/dual_solver.h"
#include "training/experiments.h"
#include "training/partitions.h"

namespace {

// Builds the same text for the same seed on every platform, since the output of mt19937 is fixed
// by the standard and no library distribution is used. Each line is a label and then `pairs`
// index:value fields.
std::string generated_data(unsigned seed, int lines, int pairs) {
  std::mt19937 rng(seed);
  std::ostringstream out;
  for (int k = 0; k < lines; ++k) {
    // About two labels in three are positive, so the classes are unbalanced but both occur.
    const bool positive = rng() % 3 != 0;
    out << (positive ? "1" : "-1");
    uint32_t index = rng() % 20;
    for (int i = 0; i < pairs; ++i) {
      // The step is at least 1, so the indexes of a line strictly ascend and the first is never 0.
      // With 6 pairs the largest possible index is 19 + 6 * 60 = 379.
      index += 1 + rng() % 60;
      // Values run from -1 to 0.999. On positive lines each index divisible by 3 gets 1 more,
      // which is the signal that lets a training separate the classes.
      out << " " << index << ":"
          << (rng() % 2000) / 1000.0 - 1.0 + (index % 3 == 0 && positive);
    }
    out << "\n";
  }
  return out.str();
}

// Draws sparse examples whose labels follow a linear rule: even indexes add their value to the
// margin and odd ones subtract it. Indexes start at 0 to 2, rise by 1 to 4 and stay below d.
DataSet generated_set(unsigned seed, int n, uint32_t d) {
  std::mt19937 rng(seed);
  DataSet set;
  for (int i = 0; i < n; ++i) {
    std::vector<IndexValuePair> x;
    double margin = 0;
    for (uint32_t j = rng() % 3; j < d; j += 1 + rng() % 4) {
      const double v = (rng() % 2000) / 1000.0 - 1.0;
      x.push_back(IndexValuePair{j, v});
      margin += j % 2 == 0 ? v : -v;
    }
    // The label is the sign of the margin, flipped for about one example in eight, so that the set
    // is noisy. A margin of exactly 0 counts as negative before the flip.
    set.add(x.data(), x.size(), (margin > 0) != (rng() % 8 == 0) ? 1 : -1, d);
  }
  return set;
}

// Keeps empty fields and always adds the piece after the last separator, so "a\t\tb\t\t" split at
// two tabs gives "a", "b" and "". The separator must not be empty, because the search moves on by
// its length.
std::vector<std::string> split(const std::string& line, const std::string& at) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t end; (end = line.find(at, start)) != std::string::npos;
       start = end + at.size())
    fields.push_back(line.substr(start, end - start));
  fields.push_back(line.substr(start));
  return fields;
}

// A final newline adds no empty line, but a leading one does: "\na\n" gives "" and "a". The checks
// on the stream table count on that first empty entry.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The value printed after "<name> = ".
std::string printed(const std::string& out, const std::string& name) {
  const size_t at = out.find(name + " = ");
  if (at == std::string::npos) return "(none)";
  const size_t from = at + name.size() + 3;
  // The 3 added above skips " = ". On a last line without a newline the length is huge, and substr
  // then stops at the end of the text.
  return out.substr(from, out.find('\n', from) - from);
}

// Each text is parsed into a fresh vector, and both the values read and the first bad line are
// compared. 1e-400 is too small for a double, so it is refused along with 0, negative values, inf
// and nan.
TEST(DualExperimentLines, ReadTheLambdaAndRefuseTheOtherColumns) {
  const struct {
    std::string text;
    std::vector<double> lambdas;
    // Lines are numbered from 1, which leaves 0 free to mean that the whole text is accepted.
    size_t bad_line;  // 0: none
    std::string problem;
  } cases[] = {
      {"0.1\n\n  # a comment\n1e-3 # trailing comment\n 2E-2",
       {0.1, 1e-3, 2e-2},
       0,
       ""},
      {"", {}, 0, ""},
      {"0.1\n0.001 100 1 0 0 0 2 0\n",
       {0.1},
       2,
       "a line of -solver dual holds lambda alone: T, k, numValid, e_r, e_c, "
       "p_r and p_c are columns of -solver sgd"},
      {"0.1 x\n",
       {},
       1,
       "a line of -solver dual holds lambda alone: T, k, numValid, e_r, e_c, "
       "p_r and p_c are columns of -solver sgd"},
      {"x\n", {}, 1, "lambda \"x\" is not a number above 0"},
      {"0.5\n0\n", {0.5}, 2, "lambda \"0\" is not a number above 0"},
      {"-1\n", {}, 1, "lambda \"-1\" is not a number above 0"},
      {"inf\n", {}, 1, "lambda \"inf\" is not a number above 0"},
      {"nan\n", {}, 1, "lambda \"nan\" is not a number above 0"},
      {"1e-400\n", {}, 1, "lambda \"1e-400\" is not a number above 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<double> lambdas;
    const std::optional<BadParamsLine> bad =
        parse_dual_lambdas(c.text, lambdas);
    EXPECT_EQ(lambdas, c.lambdas);
    ASSERT_EQ(bad.has_value(), c.bad_line != 0);
    if (bad) {
      EXPECT_EQ(bad->line, c.bad_line);
      EXPECT_EQ(bad->problem, c.problem);
    }
  }
}

// The lines train one after another from one generator, each with its
// lambda and the batch's other parameters, as the dual trainings of the
// library in that order: a lambda repeated trains with other draws.
TEST(DualExperimentLines, RowsAreTheTrainingsInFileOrder) {
  const uint32_t d = 30;
  const DataSet set = generated_set(3, 300, d);
  const DataSet test_set = generated_set(4, 80, d);
  InMemoryPartitionedSet parts(set);
  InMemoryScoringSet train(set.examples, set.labels);
  InMemoryScoringSet test(test_set.examples, test_set.labels);
  TrainParams base;
  base.solver = Solver::kDual;
  base.dual.partitions = 3;
  base.dual.tol = 1e-3;
  // The first and last lambda are equal on purpose: any difference between their rows must come
  // from the draws.
  const std::vector<double> lambdas = {0.05, 0.005, 0.05};
  DualBatch batch;
  batch.params = base;
  batch.set = &parts;

  std::ostringstream rows, stream_out, stream_err;
  DualTsvTable tsv(rows);
  DualStreamTable streams(stream_out, stream_err);
  // The same seed is set again before the reference trainings below, so that both passes start
  // from the same point of the C library's sequence.
  srand(11);
  CRandGenerator generator;
  // One batch fills both tables, so the stream's values can later be checked against the TSV row
  // of the same training.
  run_dual_lines(lambdas, train, test, d, generator, batch, {&tsv, &streams});

  std::ostringstream expected;
  DualTsvTable reference(expected);
  reference.begin();
  srand(11);
  // No reseeding inside the loop: each training must continue from the draws the one before it
  // left, as in the batch.
  for (double lambda : lambdas) {
    TrainParams params = base;
    params.lambda = lambda;
    const TrainResults r = run_dual_training(parts, train, test, d, params,
                                             generator, nullptr, nullptr);
    EXPECT_TRUE(r.dual.converged) << lambda;
    reference.row(lambda, r);
  }
  reference.end();
  EXPECT_EQ(rows.str(), expected.str());
  const std::vector<std::string> tsv_rows = lines_of(rows.str());
  // The header and three rows.
  ASSERT_EQ(tsv_rows.size(), 4u);
  // Column 2 is the rounds: a training that stopped before its first round would make the
  // comparisons below say little.
  EXPECT_NE(split(tsv_rows[1], "\t")[2], "0");
  EXPECT_NE(split(tsv_rows[1], "\t")[11], split(tsv_rows[3], "\t")[11])
      << "a repeated lambda trains with the generator as the lines left it";

  // The streams: the header on err, ended after the last row; the rows on
  // out after an empty line, every value followed by two tabs.
  EXPECT_EQ(stream_err.str(),
            "lambda\t\tK\t\trounds\t\tgap\t\ttTime\t\tcoTime\t\t||w||\t\tL\t\t"
            "L0-1\t\tobj_value\t\ttest_L\t\ttestL0-1\t\t\n");
  const std::vector<std::string> out = lines_of(stream_out.str());
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], "");
  const std::vector<std::string> first = split(out[1], "\t\t");
  // Twelve values, each followed by two tabs, split into thirteen pieces of which the last is
  // empty.
  ASSERT_EQ(first.size(), 13u);
  EXPECT_EQ(first[12], "");
  const std::vector<std::string> tsv_first = split(tsv_rows[1], "\t");
  EXPECT_EQ(first[0], "0.05");
  EXPECT_EQ(first[1], "3");
  EXPECT_EQ(first[2], tsv_first[2]);
  // The two tables format numbers differently, so the TSV text is read back and printed in the
  // stream's format before comparing.
  EXPECT_EQ(first[3], stream_text(std::stod(tsv_first[3])));
  // The objective is column 9 here but 11 in the TSV table, which also has the converged and
  // dual_objective columns after the gap.
  EXPECT_EQ(first[9], stream_text(std::stod(tsv_first[11])));
}

// Googletest builds a new fixture for each test, so each has its own files, with the same contents
// because the seeds are fixed. The two seeds differ, so the test examples are not the training
// ones.
class DualBatchTool : public testing::Test {
 protected:
  std::string data = write_temp_file(generated_data(5, 400, 6));
  std::string test = write_temp_file(generated_data(6, 150, 6));
};

// A line's row is the training `train` makes of its lambda with the same
// options and seed: the certificate, the objective and the errors.
TEST_F(DualBatchTool, RowIsTheTrainingOfTrain) {
  const struct {
    std::string lambda;
    std::vector<std::string> options;
  } cases[] = {
      {"0.01", {}},
      {"1e-4", {"-bias", "1", "-w", "1", "2"}},
      {"0.003", {"-tol", "0.01", "-partitions", "2", "-shrinking", "0"}},
      {"1e-5", {"-epochs", "7"}},  // stopped by the rounds, above -tol
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lambda);
    // A single lambda per file, because a later line would start from a generator already advanced
    // and could not match a separate run with the same seed.
    const std::string lines = write_temp_file(c.lambda + "\n");
    std::vector<std::string> batch_args = {
        "-experiments", lines, "-solver", "dual", "-seed", "9", "-test", test};
    batch_args.insert(batch_args.end(), c.options.begin(), c.options.end());
    batch_args.push_back(data);
    const ToolRun batch = run_tool("train", batch_args);
    ASSERT_EQ(batch.status, 0) << batch.err;

    std::vector<std::string> train_args = {
        "-solver", "dual", "-lambda", c.lambda, "-seed", "9", "-test", test};
    train_args.insert(train_args.end(), c.options.begin(), c.options.end());
    train_args.push_back(data);
    // The single training takes a model path after the data, which a batch refuses.
    train_args.push_back(missing_temp_path());
    const ToolRun one = run_tool("train", train_args);
    ASSERT_EQ(one.status, 0) << one.err;

    const std::vector<std::string> out = lines_of(batch.out);
    ASSERT_EQ(out.size(), 2u) << batch.out;
    const std::vector<std::string> row = split(out[1], "\t\t");
    ASSERT_EQ(row.size(), 13u);
    EXPECT_EQ(row[0], stream_text(std::stod(c.lambda)));
    // Pairs a column of the batch's row with the name `train` prints for it. Columns 4 and 5 are
    // times, which differ between runs, and are left out.
    const std::vector<std::pair<size_t, std::string>> columns = {
        {1, "partitions"},
        {2, "rounds"},
        {3, "relative duality gap"},
        {6, "squared norm"},
        {7, "hinge loss"},
        {8, "training error"},
        {9, "objective"},
        {10, "test hinge loss"},
        {11, "test error"}};
    // The newline before the name ties it to the start of a line; without it "hinge loss" could
    // match inside "test hinge loss". The one put before the output lets its first line match too.
    for (const auto& [column, name] : columns)
      EXPECT_EQ(row[column], printed("\n" + one.out, "\n" + name)) << name;
  }
}

// The TSV table and the traces of a dual batch: one row and one trace per
// line, each trace that of `train -trace` for its lambda (up to the clocks).
TEST_F(DualBatchTool, TableAndTraces) {
  // The comment line between the lambdas must use up no trace number: 0.001 is expected in 2.tsv,
  // not 3.tsv.
  const std::string lines = write_temp_file("0.01\n# skipped\n0.001\n");
  const std::string table = missing_temp_path();
  const std::string folder = missing_temp_path();
  const ToolRun batch = run_tool(
      "train", {"-q", "-experiments", lines, "-solver", "dual", "-seed", "4",
                "-table", table, "-trace", folder, data});
  ASSERT_EQ(batch.status, 0) << batch.err;
  EXPECT_EQ(batch.out, "");
  const std::vector<std::string> rows = lines_of(read_file(table));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0],
            "lambda\tpartitions\trounds\trelative_gap\tconverged\tdual_"
            "objective\ttrain_seconds\teval_seconds\tsquared_norm\thinge_"
            "loss\ttraining_error\tobjective\ttest_hinge_loss\ttest_error");
  EXPECT_EQ(split(rows[1], "\t")[0], "0.01");
  EXPECT_EQ(split(rows[1], "\t")[4], "1");
  EXPECT_EQ(read_file(folder + "/runs.tsv"),
            "trace\tlambda\n1.tsv\t0.01\n2.tsv\t0.001\n");

  // Only the first lambda is trained alone: it starts from the fresh seed, while the second line's
  // training continues from the generator the first one left.
  const std::string trace = missing_temp_path();
  ASSERT_EQ(
      run_tool("train", {"-q", "-solver", "dual", "-lambda", "0.01", "-seed",
                         "4", "-trace", trace, data, missing_temp_path()})
          .status,
      0);
  // The columns but the clocks' (train_seconds, wall_seconds).
  const auto without_clocks = [](const std::string& text) {
    std::string kept;
    for (const std::string& line : lines_of(text)) {
      std::vector<std::string> f = split(line, "\t");
      // Lines of one or two fields are kept whole. In longer ones the clocks are blanked rather
      // than removed, so the number of columns is still compared: fields a, 5, b, 9 become
      // "a||b||".
      if (f.size() > 2) {
        f[1] = "";
        f.back() = "";
      }
      for (const std::string& field : f) kept += field + "|";
      kept += "\n";
    }
    return kept;
  };
  EXPECT_EQ(without_clocks(read_file(folder + "/1.tsv")),
            without_clocks(read_file(trace)));
}

// What a dual batch refuses: the SGD family's options and columns, the
// trainings it cannot be (averages, checkpoints, a model); and the SGD
// batch's refusal of the dual's options says how to ask for it.
TEST_F(DualBatchTool, Refusals) {
  // Messages about options begin with the tool's path, and the one about a bad line begins with
  // the parameter file's path.
  const std::string train = tool_path("train");
  const std::string lambdas = write_temp_file("0.01\n");
  const std::string sgd_lines = write_temp_file("0.01 100 1 0 0 0 2 0\n");
  const struct {
    std::vector<std::string> args;
    std::string message;
    // Whether the usage text follows the message: it does for a refused option or argument, but
    // not for a bad line in the parameter file.
    bool usage;
  } cases[] = {
      {{"-solver", "dual", "-experiments", sgd_lines, data},
       sgd_lines +
           ":1: a line of -solver dual holds lambda alone: T, k, numValid, "
           "e_r, e_c, p_r and p_c are columns of -solver sgd",
       false},
      {{"-solver", "dual", "-iters", "5", "-experiments", lambdas, data},
       train + ": -iters goes with -solver sgd",
       true},
      {{"-solver", "dual", "-k", "5", "-experiments", lambdas, data},
       train + ": -k goes with -solver sgd",
       true},
      {{"-solver", "dual", "-valid", "5", "-experiments", lambdas, data},
       train + ": -experiments trains the last iterate: no -avg or -valid",
       true},
      {{"-solver", "dual", "-checkpoint", "c", "-experiments", lambdas, data},
       train + ": -experiments keeps no checkpoints: no -checkpoint or -resume",
       true},
      {{"-solver", "dual", "-experiments", lambdas, data, "model"},
       train + ": -experiments writes no model file",
       true},
      {{"-shrinking", "0", "-experiments", lambdas, data},
       train + ": -experiments trains the SGD family's last iterate without "
               "-solver dual: no -shrinking",
       true},
      {{"-tol", "0.1", "-experiments", sgd_lines, data},
       train + ": -epochs, -tol and -average train in passes: no -iters, -avg, "
               "-valid or -experiments",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const ToolRun run = run_tool("train", c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // rfind from position 0 tests for a prefix, so the message must come first on standard error,
    // as a complete line.
    EXPECT_EQ(run.err.rfind(c.message + "\n", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find("\nUSAGE: ") != std::string::npos, c.usage);
  }
  // -solver sgd names the batch that the eight numbers always were.
  const ToolRun named = run_tool("train", {"-solver", "sgd", "-seed", "2",
                                           "-experiments", sgd_lines, data});
  // The same file, data and seed with only -solver left out.
  const ToolRun unnamed =
      run_tool("train", {"-seed", "2", "-experiments", sgd_lines, data});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.out, unnamed.out);
}

}  // namespace
