/*
 * Registers and checks the options for data held in parts, reads a process's parts into the views
 * that training uses, and times that work. The order is register_parts_options, the parse, then
 * parts_usage_problem, which turns the option texts into numbers in PartsArgs. PartsTrainingData
 * reads both sets while it is constructed, and TimedTrainingData can wrap such data so that its
 * source and its two sets add to one shared PhaseTimes. The print functions format those seconds
 * and the solvers' traffic counters as single lines.
 */
#include "tools/parts_command.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <ostream>

#include "options/param_table.h"

namespace brisvel {

namespace {

// The count of an option, and its pattern's problem.
std::optional<std::string> read_shards(checked_option* option,
                                       const std::string& pattern, int& count) {
  // An option that was not registered (null) or not given is no problem: count keeps its value, 0
  // from PartsArgs, and the pattern is not looked at.
  if (option == nullptr || !option->given) return std::nullopt;
  long long whole = 0;
  // The upper bound INT_MAX keeps the narrowing cast to int below exact. count is set before the
  // pattern is checked, so it may hold a number although a problem is returned.
  if (std::optional<std::string> problem =
          read_whole_option(option->name, option->text, 1, INT_MAX, whole))
    return problem;
  count = static_cast<int>(whole);
  return shard_pattern_problem(pattern);
}

}  // namespace

// cmd is handed the addresses of a's fields and a keeps the pointers add_checked returns, so a
// must stay in place until the parse is done.
void register_parts_options(learning::cmd_line& cmd, PartsArgs& a,
                            bool with_test) {
  a.shards_option =
      add_checked(cmd, "-shards",
                  "N: the data file is a pattern naming N shard files, its "
                  "%d standing for 0 ... N-1 (default: one file, read in "
                  "ranges)");
  cmd.add("-manifest",
          "FILE: the shards' manifest (convert -shards writes one), against "
          "which each shard is checked before it is read (default: the "
          "pattern with its %d as \"manifest\", where that file exists; "
          "without one a shard must hold a line and end in a line end)",
          &a.manifest, std::string());
  cmd.add("-times",
          with_default("print the wall-clock seconds of the phases (reading, "
                       "iterations, exchanges, measurement) on standard error, "
                       "and for the dual solver a line \"dual seconds:\" of "
                       "its rounds and traffic (for Newton's method \"newton "
                       "seconds:\")",
                       false),
          &a.times, false);
  a.timeout_option = add_checked(
      cmd, "-timeout",
      "S: seconds that a process waits for another that stopped answering "
      "(stopped, or on a host that hangs) before it ends the job with a line "
      "naming it and status 1 (default: 300, or 20 times the longest stretch "
      "of work between two of the processes' exchanges so far, if more)");
  // The options above, -times and -timeout included, are registered for either kind of tool.
  // Without with_test, test_shards_option stays null, which the checks below take as "not given".
  if (!with_test) return;
  cmd.description =
      "Run under mpirun: process r reads the r-th of P byte ranges of each\n"
      "data file, or its run of the shard files (-shards); rank 0 alone\n"
      "prints and writes.\n"
      "Faults end the job with status 1 and one line after the program's\n"
      "name (-q too):\n"
      "  a rank that dies: \"rank R on HOST ended by SIGKILL\" (its signal by\n"
      "    name); rank 0 then adds \"stopped by SIGTERM from the launcher,\n"
      "    ...\", as on Ctrl-C to mpirun\n"
      "  a rank that stops answering: \"rank R on HOST stopped answering\n"
      "    for S s\" (rank 0 names it; the others wait a quarter more, 2 s\n"
      "    at least, for rank 0), or, from a rank caught in an exchange,\n"
      "    \"rank R on HOST waited S s in MPI_... for a rank that stopped\n"
      "    answering\"; S is -timeout\n"
      "  a checkpoint that a running job writes: \"the checkpoint C is\n"
      "    written by a running job, pid N on HOST (lock C.lock): refusing\n"
      "    to start\"\n"
      "  ulimit -f of 4 MiB or less: \"the file size limit on HOST (ulimit\n"
      "    -f) is N KiB, and the MPI start-up writes files of 4 MiB: raise\n"
      "    it (ulimit -f unlimited) before mpirun\"; a larger limit that a\n"
      "    model or checkpoint crosses fails its write (\"error w/ FILE\")";
  a.test_shards_option = add_checked(
      cmd, "-test_shards", "M: the same for the test file (default: one file)");
}

// Needs register_parts_options and the parse to have run, since shards_option is used without a
// null test. It stops at the first problem, so after a failure some fields may already be set: a
// bad -test_shards is found when timeout and shards have been stored.
std::optional<std::string> parts_usage_problem(PartsArgs& a,
                                               const std::string& data_path,
                                               const std::string& test_path) {
  if (is_standard_stream(data_path) || is_standard_stream(test_path))
    return "standard input reaches one process only: give a file that every "
           "process can read";
  if (a.test_shards_option != nullptr && a.test_shards_option->given &&
      test_path.empty())
    return "-test_shards goes with -test";
  if (!a.manifest.empty() && !a.shards_option->given)
    return "-manifest goes with -shards";
  // In a.timeout 0 stands for the default rule, so the accepted range starts at 1: "-timeout 0" is
  // refused instead of quietly meaning the default.
  if (a.timeout_option != nullptr && a.timeout_option->given) {
    long long seconds = 0;
    if (std::optional<std::string> problem =
            read_whole_option(a.timeout_option->name, a.timeout_option->text, 1,
                              INT_MAX, seconds))
      return problem;
    a.timeout = static_cast<int>(seconds);
  }
  if (std::optional<std::string> problem =
          read_shards(a.shards_option, data_path, a.shards))
    return problem;
  return read_shards(a.test_shards_option, test_path, a.test_shards);
}

namespace {

// Fills part as a side effect and returns what was read about all the parts.
PartsRead read_set(ProcessGroup& group, const DataLocation& where,
                   DataSet& part, double bias) {
  // With no path, part stays empty, but examples still gets one zero for each process: a group of
  // 4 gives {0, 0, 0, 0}, so there is a count for each rank as with a set that was read.
  if (where.path.empty()) {
    PartsRead none;
    none.examples.assign(static_cast<size_t>(group.size()), 0);
    return none;
  }
  DataSetSink sink(part, LabelRule::kIntegers, bias);
  // The lambda holds part by reference, so it reports the labels and dimension as they are when it
  // is called, not the empty part of this moment.
  return read_parts(group, where, sink, [&] {
    return PartContents{part.labels.size(), part.dimension};
  });
}

}  // namespace

// Members are initialized in the order of their declaration, and this constructor depends on it:
// the DataSets must exist before read_set fills them, the reads must be done before their counts
// make the layouts, own_traffic must precede partitions, and partitions must precede newton_parts.
// Reordering the fields in the class would hand out unset values. A caller's traffic objects are
// held by reference where given, so they must outlive this object.
PartsTrainingData::PartsTrainingData(ProcessGroup& group,
                                     const DataLocation& train,
                                     const DataLocation& test, double bias,
                                     DualTraffic* traffic,
                                     NewtonTraffic* newton_traffic)
    : group(group),
      train_read(read_set(group, train, train_part_, bias)),
      test_read(read_set(group, test, test_part_, bias)),
      examples(group, train_part_, PartLayout(train_read.examples)),
      train_scores(group, train_part_, train_read.total(), train_read.total()),
      test_scores(group, test_part_, test_read.total(), test_read.total()),
      partitions(group, train_part_, PartLayout(train_read.examples),
                 traffic != nullptr ? *traffic : own_traffic),
      newton_parts(
          group, train_part_, PartLayout(train_read.examples), partitions,
          newton_traffic != nullptr ? *newton_traffic : own_newton_traffic) {}

// Only the difference of two calls means anything, because the clock's starting point is
// arbitrary. Being steady, it is not disturbed when the system's time is set.
double wall_seconds() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Forwards to the inner source and counts the time spent in fetch as exchanges. It holds
// references, so the inner data and times must outlive it.
class TimedTrainingData::Source : public ExampleSource {
 public:
  Source(ExampleSource& inner, PhaseTimes& times)
      : inner(inner), times(times) {}
  uint64_t size() const override { return inner.size(); }
  size_t block_draws() const override { return inner.block_draws(); }
  void fetch(const uint32_t* indices, size_t count,
             ExampleBlock& block) override {
    const double start = wall_seconds();
    // The first fetch after a measurement opens a stretch of iterations, which Set::accumulate
    // closes. With fetches at seconds 10 and 12 and a measurement at 15, iterations grows by 5,
    // while exchanges grows by the time inside the two fetches alone; exchanges is thus a share of
    // iterations, not an addition to it.
    if (!times.iterating) {
      times.iterating = true;
      times.iterations_start = start;
    }
    inner.fetch(indices, count, block);
    times.exchanges += wall_seconds() - start;
  }
  ExampleSource& inner;
  PhaseTimes& times;
};

// Forwards to the inner set and counts its work as measurement. The const methods can still write
// the times, as these are reached through a reference.
class TimedTrainingData::Set : public ScoringSet {
 public:
  Set(const ScoringSet& inner, PhaseTimes& times)
      : inner(inner), times(times) {}
  uint64_t example_count() const override { return inner.example_count(); }
  uint64_t label_count() const override { return inner.label_count(); }
  void accumulate(const WeightVector& w, OrderedSum& sum) const override {
    const double start = wall_seconds();
    // The train and test sets share one PhaseTimes, so whichever is measured first closes the
    // stretch and the second adds nothing to iterations. Iterations that no accumulate follows are
    // never added.
    if (times.iterating) {
      times.iterations += start - times.iterations_start;
      times.iterating = false;
    }
    inner.accumulate(w, sum);
    times.measurement += wall_seconds() - start;
  }
  // Does not close an open stretch: called between a fetch and the next accumulate, its time
  // counts in both measurement and iterations.
  double mean_squared_norm() const override {
    const double start = wall_seconds();
    const double norm = inner.mean_squared_norm();
    times.measurement += wall_seconds() - start;
    return norm;
  }
  const ScoringSet& inner;
  PhaseTimes& times;
};

// The parameter data hides the member and is null once moved from, hence this->data. The wrappers
// refer to objects inside the member, which is declared first and so is destroyed after them.
TimedTrainingData::TimedTrainingData(std::unique_ptr<TrainingData> data,
                                     PhaseTimes& times)
    : data(std::move(data)),
      timed_source(std::make_unique<Source>(this->data->source(), times)),
      timed_train(std::make_unique<Set>(this->data->train_set(), times)),
      timed_test(std::make_unique<Set>(this->data->test_set(), times)) {}

// Defined here because the unique_ptrs need the complete Source and Set to delete them, and the
// header only declares those classes.
TimedTrainingData::~TimedTrainingData() = default;

ExampleSource& TimedTrainingData::source() { return *timed_source; }
const ScoringSet& TimedTrainingData::train_set() { return *timed_train; }
const ScoringSet& TimedTrainingData::test_set() { return *timed_test; }

void print_times(std::ostream& os, const PhaseTimes& t) {
  char line[160];
  std::snprintf(line, sizeof line,
                "phase seconds: reading %.3f iterations %.3f exchanges %.3f "
                "measurement %.3f\n",
                t.reading, t.iterations, t.exchanges, t.measurement);
  os << line << std::flush;
}

void print_dual_times(std::ostream& os, const DualTraffic& t) {
  char line[200];
  // Avoids a division by zero when no round ran. With 3000 bytes sent in 4 rounds the line ends in
  // 750. The word "rounds" appears twice in it: first the seconds, then the count.
  const double rounds = t.rounds > 0 ? static_cast<double>(t.rounds) : 1;
  std::snprintf(line, sizeof line,
                "dual seconds: moving %.3f rounds %.3f exchanges %.3f "
                "rounds %lld bytes a round %.0f\n",
                t.moving_seconds, t.rounds_end - t.rounds_start,
                t.exchange_seconds, t.rounds,
                static_cast<double>(t.sent_bytes) / rounds);
  os << line << std::flush;
}

void print_newton_times(std::ostream& os, const NewtonTraffic& t) {
  char line[200];
  // As for the dual solver's rounds, 0 products divide by 1. The casts to unsigned long long below
  // match %llu whatever type the platform gives a 64-bit count.
  const double products = t.products > 0 ? static_cast<double>(t.products) : 1;
  std::snprintf(line, sizeof line,
                "newton seconds: exchanges %.3f products %lld bytes a product "
                "%.0f largest %llu sums %lld moved bytes %llu\n",
                t.exchange_seconds, t.products,
                static_cast<double>(t.product_bytes) / products,
                static_cast<unsigned long long>(t.largest_bytes), t.scalar_sums,
                static_cast<unsigned long long>(t.moved_bytes));
  os << line << std::flush;
}

}  // namespace brisvel
