/*
 * Holds a training's trace rows in memory and writes them to a file in one go when the training
 * reports its end; for a batch, runs.tsv also lists the parameters behind each trace. The folder
 * is checked or made on construction, and then one trace at a time is handed out as the observer
 * of the line being trained. An empty path or a false writes flag turns the file steps off, while
 * the observer still follows the training.
 */
#include "tools/trace_files.h"

#include <sys/stat.h>

#include <ostream>
#include <sstream>

#include "data/brisvel_error.h"
#include "data/exact_text.h"
#include "tools/output_file.h"

namespace {

const char* trainer_name(const TrainParams& p) {
  switch (p.trainer) {
    case TrainerKind::kAverage:
      return "avg";
    case TrainerKind::kValidate:
      return "valid";
    case TrainerKind::kLastIterate:
      break;
  }
  return "last";
}

int rule_code(StepRule rule) {
  return rule == StepRule::kInverseLambdaT ? 0
         : rule == StepRule::kInverseSqrtT ? 1
                                           : 2;
}

int rule_code(ProjectionRule rule) {
  return rule == ProjectionRule::kLambdaBall   ? 0
         : rule == ProjectionRule::kRadiusBall ? 1
                                               : 2;
}

}  // namespace

// The stream's default precision keeps six significant digits, so a lambda of 0.000012345678 reads
// 1.23457e-05 here; write_runs uses exact_text for the same kind of number.
std::string describe_training(const TrainParams& p) {
  // For a legend: the numbers as the tools print them.
  std::ostringstream text;
  text << "lambda=" << p.lambda << " T=" << p.num_iters << " k=" << p.batch_size
       << " eta_rule=" << rule_code(p.step_rule) << " eta_const=" << p.eta_const
       << " proj_rule=" << rule_code(p.projection)
       << " proj_const=" << p.proj_const << " eta_offset=";
  if (p.eta_offset_auto)
    text << "auto";
  else
    text << p.eta_offset;
  text << " trainer=" << trainer_name(p);
  if (p.trainer == TrainerKind::kAverage) text << " avg=" << p.num_avg;
  if (p.trainer == TrainerKind::kValidate) text << " valid=" << p.num_valid;
  return text.str();
}

// rows must stay declared before writer: members are built in declaration order, and the writer is
// given this stream.
TraceFile::TraceFile(const std::string& path, const std::string& description,
                     const ScoringSet& train, const ScoringSet* test,
                     double lambda, TraceSchedule schedule)
    : path(path), writer(rows, description, train, test, lambda, schedule) {}

void TraceFile::training_finished() {
  if (path.empty()) return;
  OutputFile file(path);
  file.stream() << rows.str();
  file.commit();
}

TraceFolder::TraceFolder(const std::string& path, bool writes,
                         TraceSchedule schedule)
    : path(path), writes(writes), schedule(schedule) {
  if (!writes) return;
  struct stat info;
  // mkdir makes the last level only, so a missing parent ends in the error.
  if (stat(path.c_str(), &info) != 0 && mkdir(path.c_str(), 0777) != 0)
    throw file_error(path);
  // The second look covers both ways here, a folder just made and a path that existed, and turns
  // down an existing plain file.
  if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    throw file_error(path, "a trace folder must be a directory");
}

void TraceFolder::write_runs(const std::vector<ExperimentParams>& lines) {
  if (!writes) return;
  OutputFile runs(path + "/runs.tsv");
  runs.stream() << "trace\tlambda\tT\tk\tnumValid\te_r\te_c\tp_r\tp_c\n";
  for (size_t i = 0; i < lines.size(); ++i) {
    const ExperimentParams& p = lines[i];
    runs.stream() << i + 1 << ".tsv\t" << exact_text(p.lambda) << '\t'
                  << p.num_iters << '\t' << p.batch_size << '\t' << p.num_valid
                  << '\t' << p.eta_rule << '\t' << exact_text(p.eta_const)
                  << '\t' << p.proj_rule << '\t' << exact_text(p.proj_const)
                  << '\n';
  }
  runs.commit();
}

TrainObserver* TraceFolder::trace_of(size_t i, const TrainParams& p,
                                     const ScoringSet& train,
                                     const ScoringSet* test) {
  // Frees the previous line's trace first, so a pointer returned earlier is dead after this call.
  current.reset();
  const std::string file =
      writes ? path + "/" + std::to_string(i + 1) + ".tsv" : "";
  current = std::make_unique<TraceFile>(file, describe_training(p), train, test,
                                        p.lambda, schedule);
  return current.get();
}
