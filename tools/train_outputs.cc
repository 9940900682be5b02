/*
 * Builds what a training reports about its course: trace texts, a progress line on the terminal
 * and warnings about results that stopped short. Trace rows gather in memory and are handed to the
 * shared FinishedOutputs only when a training ends. TraceFolder numbers the traces of a batch from
 * 1, the same way in its index and its file names, and holds one TraceFile at a time. A process
 * that does not write still runs its traces but hands over no text.
 */
#include "tools/train_outputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ostream>

#include "data/brisvel_error.h"
#include "data/formats/text_number.h"
#include "tools/tool_edge.h"
#include "training/dual_solver.h"
#include "training/passes.h"

namespace brisvel {

TraceFile::TraceFile(const std::string& path, const std::string& description,
                     const ScoringSet& train, const ScoringSet* test,
                     double lambda, TraceSchedule schedule,
                     FinishedOutputs& finished, bool with_gap)
    : path(path),
      finished(finished),
      writer(rows, description, train, test, lambda, schedule, with_gap) {}

// The writer ends first, so that whatever it still adds to rows is in the text handed over. With
// an empty path, which trace_of gives where the process does not write, the rows are dropped.
void TraceFile::training_finished() {
  writer.training_finished();
  if (!path.empty()) finished.add_text(path, rows.str());
}

TraceFolder::TraceFolder(const std::string& path, bool writes,
                         TraceSchedule schedule, FinishedOutputs& finished)
    : path(path), writes(writes), schedule(schedule), finished(finished) {
  // The folder is handed over before the texts inside it, which write_runs and each TraceFile add
  // later under the same path.
  if (writes) finished.add_folder(path);
}

// A trial before the work: a folder made here is removed again whether the trial succeeds or
// throws, while one that existed stays.
void TraceFolder::try_files(size_t lines) {
  if (!writes) return;
  struct stat info;
  bool made = false;
  // Whatever made stat fail, mkdir is tried, and it is mkdir's errno that the error reports.
  if (stat(path.c_str(), &info) != 0) {
    if (mkdir(path.c_str(), 0777) != 0) throw system_file_error(path, errno);
    made = true;
  } else if (!S_ISDIR(info.st_mode)) {
    throw file_error(path, "a trace folder must be a directory");
  }
  // Only a folder made by this call is named to the guard; a folder the user already had must
  // survive a signal.
  const RemoveOnSignal guard(made ? path : std::string(), true);
  try {
    try_output(path + "/runs.tsv");
    for (size_t i = 1; i <= lines; ++i)
      try_output(path + "/" + std::to_string(i) + ".tsv");
  } catch (...) {
    if (made) rmdir(path.c_str());
    throw;
  }
  // rmdir removes only an empty folder, so the trial files must be gone by now.
  if (made) rmdir(path.c_str());
}

void TraceFolder::write_runs(const std::vector<ExperimentParams>& lines) {
  if (!writes) return;
  std::ostringstream runs;
  runs << "trace\tlambda\tT\tk\tnumValid\te_r\te_c\tp_r\tp_c\n";
  // Row i names the file that trace_of(i) fills: index 0 is 1.tsv. Real values go through
  // exact_text because a stream's default six digits would turn 0.123456789 into 0.123457.
  for (size_t i = 0; i < lines.size(); ++i) {
    const ExperimentParams& p = lines[i];
    runs << i + 1 << ".tsv\t" << exact_text(p.lambda) << '\t' << p.num_iters
         << '\t' << p.batch_size << '\t' << p.num_valid << '\t' << p.eta_rule
         << '\t' << exact_text(p.eta_const) << '\t' << p.proj_rule << '\t'
         << exact_text(p.proj_const) << '\n';
  }
  finished.add_text(path + "/runs.tsv", runs.str());
}

void TraceFolder::write_runs(const std::vector<double>& lambdas) {
  if (!writes) return;
  std::ostringstream runs;
  runs << "trace\tlambda\n";
  for (size_t i = 0; i < lambdas.size(); ++i)
    runs << i + 1 << ".tsv\t" << exact_text(lambdas[i]) << '\n';
  finished.add_text(path + "/runs.tsv", runs.str());
}

// The observer returned belongs to this folder and lives until the next call, so a training must
// be done with it before the next trace is asked for.
TrainObserver* TraceFolder::trace_of(size_t i, const TrainParams& p,
                                     const ScoringSet& train,
                                     const ScoringSet* test) {
  // Frees the previous trace before the next is built; the assignment below alone would keep both
  // in memory for a while.
  current.reset();
  const std::string file =
      writes ? path + "/" + std::to_string(i + 1) + ".tsv" : "";
  current = std::make_unique<TraceFile>(file, describe_training(p), train, test,
                                        p.lambda, schedule, finished,
                                        solver_info(p.solver).reports_gap);
  return current.get();
}

namespace {
using Clock = std::chrono::steady_clock;
constexpr auto kQuietStart = std::chrono::seconds(1);
constexpr auto kRedrawPeriod = std::chrono::milliseconds(200);
}  // namespace

TerminalProgress::TerminalProgress(std::FILE* stream)
    : stream(stream), start(Clock::now()), last_drawn(start), shown(false) {}

void TerminalProgress::update(long long done, long long total) {
  const Clock::time_point now = Clock::now();
  // last_drawn begins equal to start, so an update at 0.9 s draws nothing, one at 1.0 s draws, and
  // the next can draw from 1.2 s on.
  if (now - start < kQuietStart || now - last_drawn < kRedrawPeriod) return;
  const double elapsed = std::chrono::duration<double>(now - start).count();
  // A training in passes does not know its length: total 0.
  if (rounds)
    std::fprintf(stream, "\r\033[Kround %lld/%lld, %.1f s", done, total,
                 elapsed);
  else if (total > 0)
    std::fprintf(stream, "\r\033[Kiteration %lld/%lld, %.1f s", done, total,
                 elapsed);
  else
    std::fprintf(stream, "\r\033[Kiteration %lld, %.1f s", done, elapsed);
  // The text has no newline, so a buffered stream could hold it back without this.
  std::fflush(stream);
  last_drawn = now;
  shown = true;
}

// Erases the line only if one was drawn, then restarts the clock, so that a following training has
// a quiet first second of its own.
void TerminalProgress::finish() {
  if (shown) {
    std::fputs("\r\033[K", stream);
    std::fflush(stream);
  }
  shown = false;
  start = last_drawn = Clock::now();
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

namespace {

// "classes 1, 2 and 5 (3 of 10)".
std::string classes_named(const std::vector<int>& classes, size_t of) {
  std::string text = "classes ";
  for (size_t i = 0; i < classes.size(); ++i)
    text += (i == 0                    ? ""
             : i + 1 == classes.size() ? " and "
                                       : ", ") +
            std::to_string(classes[i]);
  return text + " (" + std::to_string(classes.size()) + " of " +
         std::to_string(of) + ")";
}

// The dual solver's problems above -tol.
void warn_above_tol(std::ostream& err, const std::string& program,
                    const ClassifierRun& run, const ClassifierTraining& t,
                    double tol) {
  std::vector<int> classes;
  // Means nothing until a class is listed: problem 0 may have converged, so the first problem
  // warned about replaces it whatever its gap. If problems 1 and 3 are warned about with gaps 0.02
  // and 0.05, worst goes to 1, then 3; a tie keeps the earlier.
  size_t worst = 0;
  long long rounds = 0;
  for (size_t p = 0; p < run.results.size(); ++p) {
    const TrainResults& r = run.results[p];
    if (!dual_convergence_warning(r, tol, ParamFront::kShell)) continue;
    if (classes.empty() ||
        r.dual.relative_gap() > run.results[worst].dual.relative_gap())
      worst = p;
    classes.push_back(t.positive(p));
    rounds = std::max(rounds, r.dual.rounds);
  }
  if (classes.empty()) return;
  // With a single problem, a nonempty list means that result 0 is the one warned about.
  if (t.problems() == 1) {
    err << program << ": "
        << *dual_convergence_warning(run.results[0], tol, ParamFront::kShell,
                                     t.params.hands_over)
        << std::endl;
    return;
  }
  // The rounds are the most that any listed class took, not necessarily those of the class with
  // the largest gap.
  err << program << ": " << classes_named(classes, t.problems())
      << " stopped after at most " << rounds << " rounds short of -tol " << tol
      << ", the largest relative duality gap "
      << run.results[worst].dual.relative_gap() << " (class "
      << t.positive(worst) << "): raise -epochs, or -tol" << std::endl;
}

// The passes' warnings: under -q only the cap that ended a training whose
// objective still fell.
void warn_far(std::ostream& err, const std::string& program,
              const ClassifierRun& run, const ClassifierTraining& t,
              bool quiet) {
  std::vector<int> classes;
  std::string first;
  for (size_t p = 0; p < run.results.size(); ++p) {
    const TrainResults& r = run.results[p];
    if (quiet && !r.passes.capped) continue;
    const std::optional<std::string> warning =
        convergence_warning(r, ParamFront::kShell);
    if (!warning) continue;
    // Keeps the text that belongs to classes[0], the class named beside it below; later classes
    // add only their number.
    if (classes.empty()) first = *warning;
    classes.push_back(t.positive(p));
  }
  if (classes.empty()) return;
  err << program << ": warning: ";
  if (t.problems() == 1)
    err << first;
  else if (classes.size() == 1)
    err << "class " << classes[0] << ": " << first;
  else
    err << classes_named(classes, t.problems()) << ": class " << classes[0]
        << ": " << first;
  err << std::endl;
}

}  // namespace

void warn_unconverged(std::ostream& err, const std::string& program,
                      const ClassifierRun& run,
                      const ClassifierTraining& training, double tol,
                      bool quiet) {
  // quiet reaches only the passes' warnings; a dual gap above tol is reported under -q too.
  warn_far(err, program, run, training, quiet);
  warn_above_tol(err, program, run, training, tol);
}

}  // namespace brisvel
