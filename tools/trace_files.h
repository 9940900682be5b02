// The trace files of a train command: one file for a training (-trace
// FILE), or a folder for a batch of experiments (-trace DIR), with one file
// per line (1.tsv, 2.tsv, ...) and runs.tsv naming each line's parameters.
// Each file is written whole when its training's iterations are over.
#ifndef BRISVEL_TOOLS_TRACE_FILES_H
#define BRISVEL_TOOLS_TRACE_FILES_H

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "training/experiments.h"
#include "training/trace.h"
#include "training/train_params.h"

// What a training is, for a trace's first line and a plot's legend.
std::string describe_training(const TrainParams& p);

// A trace written to a file of its own, or to nowhere (an empty path, for a
// process that does not write). The rows are held until the training ends,
// so that a process killed while it trains leaves no file behind.
class TraceFile : public TrainObserver {
 public:
  TraceFile(const std::string& path, const std::string& description,
            const ScoringSet& train, const ScoringSet* test, double lambda,
            TraceSchedule schedule);

  void training_started() override { writer.training_started(); }
  void after_iteration(long long done, long long total,
                       const WeightVector& current, double scale) override {
    writer.after_iteration(done, total, current, scale);
  }
  bool wants_vector(long long done, long long total) const override {
    return writer.wants_vector(done, total);
  }
  void training_finished() override;

 private:
  std::string path;
  std::ostringstream rows;
  TraceWriter writer;
};

// The folder of a batch's traces, created (one level) if it is missing.
class TraceFolder {
 public:
  TraceFolder(const std::string& path, bool writes, TraceSchedule schedule);
  // runs.tsv: the trace file of each line and the line's parameters.
  void write_runs(const std::vector<ExperimentParams>& lines);
  // The trace of line i (0-based) of the batch.
  TrainObserver* trace_of(size_t i, const TrainParams& p,
                          const ScoringSet& train, const ScoringSet* test);

  std::string path;
  bool writes;
  TraceSchedule schedule;

 private:
  std::unique_ptr<TraceFile> current;
};

#endif
