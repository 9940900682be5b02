// Traces of trainings: their rows, what they show, that they change nothing,
// and the plot of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_util.h"
#include "training/brisvel.h"
#include "training/trace.h"
#include "training/training.h"

using namespace brisvel;

namespace {

// Six examples, three of each label, with feature indices 1 to 4. The set is small enough that the
// tests can have every iteration scored.
const char kData[] =
    "1 1:0.5 2:1 4:0.25\n-1 2:1 3:0.5\n1 1:1 3:-0.5\n-1 3:1 4:1\n"
    "1 1:0.75 4:-0.5\n-1 2:0.5 3:0.5 4:0.5\n";

// The stream splitting has edge cases that callers rely on or must avoid. An empty line becomes a
// row with no fields, so its [0] must not be read; an empty field in the middle is kept, but an
// empty last one is dropped: "a\t" gives one field.
std::vector<std::vector<std::string>> rows_of(const std::string& text) {
  std::istringstream lines(text);
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream row(line);
    for (std::string field; std::getline(row, field, '\t');)
      fields.push_back(field);
    rows.push_back(fields);
  }
  return rows;
}

// Trace fields are parsed back to a double and printed again through stream_text, so that they can
// be compared as text with the shorter numbers the tool prints. Text that is not a number makes
// std::stod throw, which fails the test.
std::string six_digits(const std::string& number) {
  return stream_text(std::stod(number));
}

// The printed value of a result line such as "objective = 0.373713".
std::string printed(const std::string& out, const std::string& name) {
  // The first match counts. "hinge loss" is also part of "test hinge loss", so this relies on the
  // training line being printed before the test line. For "objective = 0.373713" at the start of
  // the output the value begins at 0 + 9 + 3 = 12 and runs for 20 - 0 - 9 - 3 = 8 characters, up
  // to the newline.
  const size_t at = out.find(name + " = ");
  return out.substr(at + name.size() + 3,
                    out.find('\n', at) - at - name.size() - 3);
}

TEST(TraceSchedule, OneTwoFiveInEveryDecadeOrFixedSpacing) {
  // A schedule made without an argument is the 1-2-5 one. due() takes the iterations done and the
  // total, so the same count can be due in one run and not in another.
  const TraceSchedule log_spaced;
  std::vector<long long> due;
  for (long long done = 1; done <= 1000; ++done)
    if (log_spaced.due(done, 1000)) due.push_back(done);
  // 1000 is due twice over here, as a 1-2-5 value and as the last iteration, and still appears
  // once. The 777 checks below separate the two reasons.
  EXPECT_EQ(due,
            (std::vector<long long>{1, 2, 5, 10, 20, 50, 100, 200, 500, 1000}));
  EXPECT_TRUE(log_spaced.due(777, 777));  // the last iteration always
  // 25 lies between the due counts 20 and 50 and is not the end of the run.
  EXPECT_FALSE(log_spaced.due(25, 777));
  // With a fixed spacing of 300 the multiples up to 1000 are 300, 600 and 900. The last iteration
  // is added although 1000 is not a multiple.
  const TraceSchedule every(300);
  due.clear();
  for (long long done = 1; done <= 1000; ++done)
    if (every.due(done, 1000)) due.push_back(done);
  EXPECT_EQ(due, (std::vector<long long>{300, 600, 900, 1000}));
}

// The rows' columns, and a last row that equals what train prints.
TEST(TraceTool, RowsEndWithThePrintedResults) {
  const std::string data = write_temp_file(kData);
  const std::string test = write_temp_file("1 1:1\n-1 3:1 4:2\n");
  // Both kinds of result are tried, the last iterate and the average of the last 30, because the
  // last row has to describe the model that the run returns, not just the current iterate.
  for (const std::vector<std::string>& mode :
       std::vector<std::vector<std::string>>{{}, {"-avg", "30"}}) {
    SCOPED_TRACE(mode.empty() ? "last iterate" : "average");
    const std::string trace = missing_temp_path();
    std::vector<std::string> args = {"-iters", "120",   "-trace",
                                     trace,    "-test", test};
    args.insert(args.end(), mode.begin(), mode.end());
    args.push_back(data);
    args.push_back(missing_temp_path());
    const ToolRun run = run_tool("train", args);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = rows_of(read_file(trace));
    // Stops here if the parameter line, the column header or the first row is missing, since the
    // checks below index rows[0] and rows[1] and take the last row.
    ASSERT_GE(rows.size(), 3u);
    // rfind with position 0 can match only at the start, so this is a prefix test. No -lambda or
    // -k was given: 0.0001 and 1 are the tool's defaults.
    EXPECT_EQ(rows[0][0].rfind("# lambda=0.0001 T=120 k=1 ", 0), 0u)
        << rows[0][0];
    // The last two columns are there because the run was given -test; the field numbers used
    // further down follow this order.
    EXPECT_EQ(rows[1], (std::vector<std::string>{
                           "iteration", "train_seconds", "objective",
                           "squared_norm", "hinge_loss", "training_error",
                           "test_hinge_loss", "test_error"}));
    std::vector<std::string> iterations;
    for (size_t i = 2; i < rows.size(); ++i) iterations.push_back(rows[i][0]);
    // With 120 iterations the 1-2-5 counts up to 100 are due, then 120 as the last one.
    EXPECT_EQ(iterations, (std::vector<std::string>{"1", "2", "5", "10", "20",
                                                    "50", "100", "120"}));
    const std::vector<std::string>& last = rows.back();
    // Only the last row can be held against the output, since the tool prints results for the
    // finished model alone. Field 1, the CPU seconds, is left out because it may differ.
    EXPECT_EQ(six_digits(last[2]), printed(run.out, "objective"));
    EXPECT_EQ(six_digits(last[3]), printed(run.out, "squared norm"));
    EXPECT_EQ(six_digits(last[4]), printed(run.out, "hinge loss"));
    EXPECT_EQ(six_digits(last[5]), printed(run.out, "training error"));
    EXPECT_EQ(six_digits(last[6]), printed(run.out, "test hinge loss"));
    EXPECT_EQ(six_digits(last[7]), printed(run.out, "test error"));
  }
}

// The validating trainer returns its best checkpoint, one of the rows.
TEST(TraceTool, TheValidatedResultIsAmongTheRows) {
  const std::string data = write_temp_file(kData);
  const std::string trace = missing_temp_path();
  // A spacing of 1 gives every iteration a row, so whichever checkpoint the trainer returns, its
  // iteration is in the trace.
  const ToolRun run =
      run_tool("train", {"-iters", "50", "-valid", "4", "-trace", trace,
                         "-trace_every", "1", data, missing_temp_path()});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto rows = rows_of(read_file(trace));
  EXPECT_EQ(rows.size(), 52u);    // the line, the header, 50 rows
  EXPECT_EQ(rows[1].size(), 6u);  // no test set, no test columns
  // The test does not know which checkpoint won, so it looks through all rows. Objective and
  // squared norm must match in the same row; two rows matching one value each would not count.
  bool found = false;
  for (size_t i = 2; i < rows.size(); ++i)
    found =
        found || (six_digits(rows[i][2]) == printed(run.out, "objective") &&
                  six_digits(rows[i][3]) == printed(run.out, "squared norm"));
  EXPECT_TRUE(found) << run.out;
}

// Once averaging has begun the row shows the mean of the iterates averaged
// so far: the first of them is the iterate itself (a quarter of it, scaled
// back by four), its squared norm summed anew rather than kept, so equal up
// to the last bits.
TEST(TraceTool, TheAverageRowsShowTheRunningMean) {
  const std::string data = write_temp_file(kData);
  const std::string last = missing_temp_path(), average = missing_temp_path();
  // Two separate processes with the same data and options apart from -avg. Neither is given a
  // seed, so both start from the same generator state and go through the same iterates.
  ASSERT_EQ(run_tool("train", {"-iters", "10", "-trace", last, "-trace_every",
                               "1", data, missing_temp_path()})
                .status,
            0);
  ASSERT_EQ(run_tool("train", {"-iters", "10", "-avg", "4", "-trace", average,
                               "-trace_every", "1", data, missing_temp_path()})
                .status,
            0);
  const auto last_rows = rows_of(read_file(last));
  const auto average_rows = rows_of(read_file(average));
  // The parameter line, the header and ten rows: iteration n is at index n + 1. The assertions
  // also keep the indexing below in range.
  ASSERT_EQ(last_rows.size(), 12u);
  ASSERT_EQ(average_rows.size(), 12u);
  // With 10 iterations and -avg 4 the averaged iterates are 7, 8, 9 and 10. Index 8 is iteration
  // 7, where the mean has a single member; index 9 is iteration 8, the first row that mixes two.
  for (size_t i = 2; i <= 8; ++i) {  // iterations 1 to 7: the iterate itself
    SCOPED_TRACE(i);
    // The columns that describe the model: objective, squared norm, hinge loss and training error.
    // Column 1 is CPU time and says nothing about it.
    for (int column : {2, 3, 4, 5}) {
      const double a = std::stod(average_rows[i][column]);
      const double b = std::stod(last_rows[i][column]);
      // The tolerance is relative to b, so a value of exactly 0, such as a training error without
      // mistakes, must be matched exactly.
      EXPECT_NEAR(a, b, 1e-12 * std::fabs(b));
    }
  }
  // From iteration 8 on, two iterates and more are averaged.
  EXPECT_GT(
      std::fabs(std::stod(average_rows[9][2]) - std::stod(last_rows[9][2])),
      1e-9);
}

// Tracing draws nothing and changes nothing: the same model, the same
// printed results and the same tables, with and without it.
TEST(TraceTool, TracingChangesNothing) {
  const std::string data = write_temp_file(kData);
  const std::string test = write_temp_file("1 1:1\n-1 3:1 4:2\n");
  // Each mode is a different path through the trainers, and each could be disturbed by scoring in
  // its own way: last iterate, average, validation, and several examples per step with another
  // step rule.
  for (const std::vector<std::string>& mode :
       std::vector<std::vector<std::string>>{{},
                                             {"-avg", "40"},
                                             {"-valid", "3"},
                                             {"-k", "3", "-eta_rule", "1"}}) {
    SCOPED_TRACE(mode.empty() ? "last iterate" : mode[0]);
    const std::string plain = missing_temp_path(), traced = missing_temp_path();
    std::vector<std::string> args = {"-iters", "200", "-test", test};
    args.insert(args.end(), mode.begin(), mode.end());
    // Copied before the data and model paths are added, so the two command lines differ only in
    // -trace and in where the model goes.
    std::vector<std::string> with = args;
    with.push_back("-trace");
    with.push_back(missing_temp_path());
    args.insert(args.end(), {data, plain});
    with.insert(with.end(), {data, traced});
    const ToolRun a = run_tool("train", args), b = run_tool("train", with);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    // Whole model files are compared, so a change in the last printed digit of one weight fails
    // the test.
    EXPECT_EQ(read_file(traced), read_file(plain));
    // The comparison starts at "objective" to leave out the lines above it, which hold CPU times.
    EXPECT_EQ(b.out.substr(b.out.find("objective")),
              a.out.substr(a.out.find("objective")));
  }
  // Each line has eight fields, in the order of the runs.tsv columns checked below: the first asks
  // for 50 iterations at lambda 0.1, the second for 60 at 0.01.
  const std::string params =
      write_temp_file("0.1 50 1 0 0 0 2 0\n0.01 60 2 0 1 0.5 0 0\n");
  const std::string folder = temp_dir() + "/traces";
  const ToolRun a = run_tool("train", {"-experiments", params, data});
  const ToolRun b =
      run_tool("train", {"-experiments", params, "-trace", folder, data});
  ASSERT_EQ(b.status, 0) << b.err;
  // The loop below stops at the shorter output, so equal line counts are required first; otherwise
  // missing rows would go unnoticed.
  ASSERT_EQ(rows_of(a.out).size(), rows_of(b.out).size());
  // The index ties each trace file to its line in the parameter file: line n is traced in n.tsv.
  EXPECT_EQ(read_file(folder + "/runs.tsv"),
            "trace\tlambda\tT\tk\tnumValid\te_r\te_c\tp_r\tp_c\n"
            "1.tsv\t0.1\t50\t1\t0\t0\t0\t2\t0\n"
            "2.tsv\t0.01\t60\t2\t0\t1\t0.5\t0\t0\n");
  EXPECT_EQ(rows_of(read_file(folder + "/2.tsv")).back()[0], "60");
  // The same rows, the CPU times (fields 9 and 10) aside.
  std::istringstream out_a(a.out), out_b(b.out);
  for (std::string la, lb;
       std::getline(out_a, la) && std::getline(out_b, lb);) {
    // Extraction with >> splits at runs of spaces and tabs, so the padding between the table's
    // columns does not matter.
    std::istringstream fa(la), fb(lb);
    std::vector<std::string> xa, xb;
    for (std::string f; fa >> f;) xa.push_back(f);
    for (std::string f; fb >> f;) xb.push_back(f);
    ASSERT_EQ(xa.size(), xb.size());
    for (size_t c = 0; c < xa.size(); ++c) {
      // The index c counts from 0, so fields 9 and 10 are 8 and 9.
      if (c != 8 && c != 9) {
        EXPECT_EQ(xa[c], xb[c]);
      }
    }
  }
}

// The library's run with a trace observer draws what it draws without one.
TEST(TraceWriter, DrawsNothing) {
  std::vector<simple_sparse_vector> x(3);
  x[0].pairs = {{0, 1.0}, {2, 0.5}};
  x[1].pairs = {{1, 1.0}};
  x[2].pairs = {{0, -0.5}, {1, 0.25}};
  const std::vector<int> y = {1, -1, 1};
  const InMemoryScoringSet set(x, y);
  // Lambda 0.01 and 500 iterations, two examples a step; the row count further down depends on the
  // 500.
  const TrainParams p = contract_params(0.01, 500, 2, 0, 0, 0, 0);
  int next_plain = 0, next_traced = 0;
  double plain_obj = 0, traced_obj = 0;
  for (bool traced : {false, true}) {
    // Source, generator and writer are made anew in each round, so nothing but the observer
    // differs between the two runs.
    InMemorySource source(x, y);
    CRandGenerator generator;
    std::ostringstream out;
    TraceWriter trace(out, "test", set, &set, p.lambda, TraceSchedule(7));
    // Seeded after everything is constructed, so only draws made by the run itself count. The
    // rand() that follows the run then tells whether both consumed the same number: one extra draw
    // would shift the sequence.
    srand(1);
    const TrainResults r = run_training(source, set, set, 3, p, generator,
                                        traced ? &trace : nullptr, nullptr);
    (traced ? next_traced : next_plain) = rand();
    (traced ? traced_obj : plain_obj) = r.obj_value;
    if (traced) {
      // 500 / 7 is 71 multiples of 7, the last being 497. Iteration 500 adds one row and the two
      // head lines make 74.
      EXPECT_EQ(rows_of(out.str()).size(), 2u + 500 / 7 + 1);
    }
  }
  EXPECT_EQ(next_traced, next_plain);
  EXPECT_EQ(traced_obj, plain_obj);
}

// A set that may be scored only where the training runs (as sets held by
// other processes): its rows are scored there, and are the rows that a
// trace scoring on a thread of its own writes, times aside.
class MainThreadOnly : public ScoringSet {
 public:
  // Keeps a reference, not a copy, so the wrapped set must outlive this object. In set(set) the
  // member is initialised from the parameter of the same name.
  explicit MainThreadOnly(const ScoringSet& set) : set(set) {}
  // The overrides only forward, so the numbers are those of the wrapped set. Whatever else the
  // base class answers keeps the base's behaviour here.
  uint64_t example_count() const override { return set.example_count(); }
  uint64_t label_count() const override { return set.label_count(); }
  void accumulate(const WeightVector& w, OrderedSum& sum) const override {
    set.accumulate(w, sum);
  }
  double mean_squared_norm() const override { return set.mean_squared_norm(); }
  const ScoringSet& set;
};

TEST(TraceWriter, RowsScoredAsideAreTheRowsScoredInPlace) {
  const std::string path = write_temp_file(kData);
  DataSet data = read_data_set(path);
  const InMemoryScoringSet set(data);
  const MainThreadOnly in_place(set);
  for (const TrainParams& p : {contract_params(0.01, 3000, 2, 0, 0, 0, 0),
                               contract_params(0.01, 3000, 1, 1, 0.5, 1, 2)}) {
    // 0 leaves the trainer that contract_params chose; 1000 switches to averaging. With the two
    // parameter sets this makes four combinations.
    for (int num_avg : {0, 1000}) {
      TrainParams q = p;
      if (num_avg > 0) {
        q.trainer = TrainerKind::kAverage;
        q.num_avg = num_avg;
      }
      std::string traces[2];
      for (int aside = 0; aside < 2; ++aside) {
        // The cast gives both branches a common base type. The result is bound by reference, so no
        // set is copied.
        const ScoringSet& scored =
            aside ? static_cast<const ScoringSet&>(set) : in_place;
        std::ostringstream out;
        TraceWriter trace(out, "test", scored, &scored, q.lambda,
                          TraceSchedule(0));
        InMemorySource source(data);
        CRandGenerator generator;
        srand(1);
        run_training(source, scored, scored, data.dimension, q, generator,
                     &trace, nullptr);
        // Without the CPU seconds of each row.
        for (std::vector<std::string>& row : rows_of(out.str())) {
          // A row of a single field is kept whole. From the header this removes the name
          // train_seconds, and from the other rows its value.
          if (row.size() > 1) row.erase(row.begin() + 1);
          for (const std::string& field : row) traces[aside] += field + " ";
          traces[aside] += "\n";
        }
      }
      EXPECT_EQ(traces[0], traces[1]);
      // TraceSchedule(0) gives the 1-2-5 spacing: 1, 2, 5 and so on up to 2000 are eleven rows,
      // 3000 is the twelfth, and two head lines come before them.
      EXPECT_EQ(std::count(traces[1].begin(), traces[1].end(), '\n'), 2 + 12);
    }
  }
}

TEST(TraceTool, TracePathsAreCheckedFirst) {
  const std::string data = write_temp_file(kData);
  const std::string missing_dir = missing_temp_path() + "/trace.tsv";
  // The training file is missing as well, yet the error names the trace path, which shows that the
  // trace is tried before the data are read.
  ToolRun run = run_tool("train", {"-trace", missing_dir, missing_temp_path(),
                                   missing_temp_path()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "error w/ " + missing_dir + "\n");
  // An ordinary file where -experiments needs a folder: the general error line is followed by one
  // that gives the reason.
  const std::string file = write_temp_file("not a folder");
  run =
      run_tool("train", {"-experiments", write_temp_file("0.1 5 1 0 0 0 2 0\n"),
                         "-trace", file, data});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "error w/ " + file + "\n" + file +
                         ": a trace folder must be a directory\n");
  run = run_tool("train", {"-trace_every", "0", data, missing_temp_path()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind(tool_path("train") +
                              ": -trace_every needs a whole number from 1 to "
                              "2147483647, not \"0\"\n",
                          0),
            0u);
}

// std::system gives 0 only if the shell ran and the command succeeded, so a missing interpreter
// and a failed import both count as no matplotlib.
bool has_matplotlib() {
  return std::system("/usr/bin/python3 -c 'import matplotlib' 2>/dev/null") ==
         0;
}

std::string plot_tool() {
  return std::string(BRISVEL_SOURCE_DIR) + "/tools/plot_traces";
}

TEST(PlotTraces, DrawsTracesAndFolders) {
  // GTEST_SKIP leaves the test at once, so no training is run that could not be plotted.
  if (!has_matplotlib()) GTEST_SKIP() << "no matplotlib for /usr/bin/python3";
  const std::string data = write_temp_file(kData);
  const std::string trace = missing_temp_path();
  ASSERT_EQ(run_tool("train", {"-iters", "100", "-trace", trace, data,
                               missing_temp_path()})
                .status,
            0);
  const std::string folder = temp_dir() + "/plotted";
  ASSERT_EQ(
      run_tool("train", {"-experiments",
                         write_temp_file("0.1 50 1 0 0 0 2 0\n0.1 50 1 0 2 "
                                         "0.1 2 0\n"),
                         "-trace", folder, data})
          .status,
      0);
  // The second string ends in a space because "-o" is appended directly after it.
  for (const std::string& options :
       {std::string(""), std::string("-time -ref 0.5 ")}) {
    const std::string png = missing_temp_path() + ".png";
    // A single trace file and a folder of traces are given in one call, so both kinds of input
    // have to work together.
    const ToolRun run = run_shell(plot_tool() + " " + options + "-o " + png +
                                  " " + trace + " " + folder);
    EXPECT_EQ(run.status, 0) << run.err;
    // A PNG file starts with a byte outside ASCII and then the letters PNG, hence the offset of 1.
    EXPECT_EQ(read_file(png).substr(1, 3), "PNG");
  }
}

TEST(PlotTraces, MalformedTracesAreOneLineAndStatusOne) {
  if (!has_matplotlib()) GTEST_SKIP() << "no matplotlib for /usr/bin/python3";
  // The six columns of a trace made without a test set; each malformed file below breaks one thing
  // relative to this header.
  const std::string header =
      "iteration\ttrain_seconds\tobjective\tsquared_norm\thinge_loss\t"
      "training_error\n";
  const std::string missing = missing_temp_path();
  const std::string no_header = write_temp_file("# x\n");
  const std::string short_row = write_temp_file(header + "1\t0\t1\n");
  const std::string not_number = write_temp_file(header + "1\t0\tx\t0\t1\t1\n");
  const std::string no_rows = write_temp_file(header);
  struct Case {
    std::string input;
    std::string err;
  };
  const std::vector<Case> cases = {
      {missing,
       "plot_traces: cannot read " + missing + ": No such file or directory\n"},
      {no_header, "plot_traces: " + no_header + ":2: no header line\n"},
      {short_row,
       "plot_traces: " + short_row + ":2: 3 fields, the header has 6\n"},
      {not_number,
       "plot_traces: " + not_number + ":2: objective \"x\" is not a number\n"},
      {no_rows, "plot_traces: " + no_rows + ": no rows\n"},
      {temp_dir(), "plot_traces: cannot read " + temp_dir() +
                       "/runs.tsv: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    const ToolRun run =
        run_shell(plot_tool() + " -o " + missing_temp_path() + " " + c.input);
    EXPECT_EQ(run.status, 1) << c.input;
    // The whole of standard error is compared, so a Python traceback around the message would fail
    // the test.
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_EQ(run_shell(plot_tool() + " " + no_rows).status, 1);  // no -o
}

}  // namespace
