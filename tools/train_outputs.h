// What train writes and shows besides the model: the trace files (one file
// for a training, -trace FILE, or a folder for a batch of experiments,
// -trace DIR, with one file per line, 1.tsv, 2.tsv, ..., and runs.tsv naming
// each line's parameters; each file's text held until the run has
// succeeded, then written with the run's other outputs), and a progress line on
// a terminal ("iterations done/total, elapsed seconds", or the dual
// solver's rounds, rewritten in place, shown only once a training has run
// for about a second, and erased when it ends; a training in passes, whose
// length is not known, shows the iterations done at the last pass's end),
// and the warnings of a run that ended short of what it was asked.
#ifndef BRISVEL_TOOLS_TRAIN_OUTPUTS_H
#define BRISVEL_TOOLS_TRAIN_OUTPUTS_H

#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "options/train_params.h"
#include "tools/tool_edge.h"
#include "training/classifier.h"
#include "training/experiments.h"
#include "training/trace.h"
#include "training/training.h"

namespace brisvel {

// A trace written to a file of its own, or to nowhere (an empty path, for a
// process that does not write). The rows are held in memory and handed to
// the run's finished outputs when the training ends, so that a process
// killed while it trains leaves no file behind.
class TraceFile : public TrainObserver {
 public:
  // with_gap: a trace of the dual solver's rounds (TraceWriter).
  TraceFile(const std::string& path, const std::string& description,
            const ScoringSet& train, const ScoringSet* test, double lambda,
            TraceSchedule schedule, FinishedOutputs& finished,
            bool with_gap = false);

  void training_started() override { writer.training_started(); }
  void after_iteration(long long done, long long total,
                       const WeightVector& current, double scale) override {
    writer.after_iteration(done, total, current, scale);
  }
  void after_round(long long done, long long total, const WeightVector& current,
                   double dual) override {
    writer.after_round(done, total, current, dual);
  }
  bool wants_vector(long long done, long long total) const override {
    return writer.wants_vector(done, total);
  }
  std::clock_t cpu_spent() const override { return writer.cpu_spent(); }
  void after_pass(long long epoch, long long done,
                  const WeightVector& current) override {
    writer.after_pass(epoch, done, current);
  }
  void passes_finished(const PassOutcome& outcome) override {
    writer.passes_finished(outcome);
  }
  void training_finished() override;
  // The class weights of the losses it reports.
  void weigh(const ClassWeights& weights) { writer.weights = weights; }

 private:
  std::string path;
  FinishedOutputs& finished;
  std::ostringstream rows;
  TraceWriter writer;
};

// The folder of a batch's traces, made (one level) with the run's other
// outputs if it is missing.
class TraceFolder {
 public:
  TraceFolder(const std::string& path, bool writes, TraceSchedule schedule,
              FinishedOutputs& finished);
  // Tries runs.tsv and the traces of `lines` lines, so that a file that
  // cannot be written is told before any training; the folder, if it had
  // to be made for that, is removed again.
  void try_files(size_t lines);
  // runs.tsv: the trace file of each line and the line's parameters.
  void write_runs(const std::vector<ExperimentParams>& lines);
  // Of a batch of the dual solver: the trace file of each line and its
  // lambda.
  void write_runs(const std::vector<double>& lambdas);
  // The trace of line i (0-based) of the batch.
  TrainObserver* trace_of(size_t i, const TrainParams& p,
                          const ScoringSet& train, const ScoringSet* test);

  std::string path;
  bool writes;
  TraceSchedule schedule;

 private:
  FinishedOutputs& finished;
  std::unique_ptr<TraceFile> current;
};

class TerminalProgress : public TrainingProgress {
 public:
  // Writes to stream, which should be a terminal (see stderr_is_terminal).
  explicit TerminalProgress(std::FILE* stream);
  void update(long long done, long long total) override;
  void finish() override;

  std::FILE* stream;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point last_drawn;
  bool shown;
};

// Whether standard error is a terminal; progress is never written elsewhere.
bool stderr_is_terminal();

// A run that ended short of what it was asked, which still writes its model
// with status 0, says so on err ("<program>: ..."): above -tol (the dual
// solver's gap, or the cap of passes reached while the objective still
// fell) even under -q, since the model is not the one asked for; far from
// converged in other ways only without it. Many classes give one line of
// each: which classes, the largest gap, what to do.
void warn_unconverged(std::ostream& err, const std::string& program,
                      const ClassifierRun& run,
                      const ClassifierTraining& training, double tol,
                      bool quiet);

}  // namespace brisvel

#endif
