// Batches of experiments: one last-iterate training per line of a parameter
// file (lambda T k numValid e_r e_c p_r p_c), all from one generator in file
// order, without a model file; or, in a batch of the dual solver, one
// training to its tolerance per line of a lambda; and the tables their rows
// go to, each told the start, one row as each training ends (so that an
// interrupted batch keeps the rows it finished), and the end.
#ifndef BRISVEL_TRAINING_EXPERIMENTS_H
#define BRISVEL_TRAINING_EXPERIMENTS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "options/train_params.h"
#include "training/experiment_params.h"
#include "training/partitions.h"
#include "training/sampling.h"
#include "training/scoring.h"
#include "training/training.h"

namespace brisvel {

// A line of a parameter file that cannot be used.
struct BadParamsLine {
  size_t line = 0;  // 1-based
  std::string problem;
};

// Reads the lines of a parameter file's text into params, skipping lines of
// white space and comment lines (first character that is not white space
// "#"). Stops at the first other line that does not start with eight
// numbers, each in the range of its column (the training parameters' table:
// T and k from 0 to the largest int, the trainer's counts; numValid unsigned
// 32-bit; e_r and p_r int). Text after the eighth field is ignored.
std::optional<BadParamsLine> parse_experiment_params(
    const std::string& text, std::vector<ExperimentParams>& params);

// The records of the file at path; throws a BrisvelError naming the file
// (and the line) when it cannot be read or holds a bad line.
std::vector<ExperimentParams> read_experiment_params(const std::string& path);

// What applies to every line of a batch besides its eight numbers.
struct BatchSettings {
  // The step offset of the 1/(lambda t) rule (see TrainParams).
  double eta_offset = 0;
  bool eta_offset_auto = false;
  // The class weights of the batch's problem.
  ClassWeights class_weights;
  // The observer of the training of the line at this position, or null.
  std::function<TrainObserver*(size_t)> observer_of;
};

// The line's training: the last iterate, T and k as the trainer's ints,
// with the batch's settings.
TrainParams experiment_train_params(const ExperimentParams& p,
                                    const BatchSettings& settings);

class ExperimentTable {
 public:
  virtual ~ExperimentTable() = default;
  virtual void begin() = 0;
  virtual void row(const ExperimentParams& p, const ExperimentResult& r) = 0;
  virtual void end() = 0;
};

// The library's table: the header on err, then an empty line and the rows
// on out, every value followed by two tabs, the end of the header's line on
// err after the last row.
class StreamTable : public ExperimentTable {
 public:
  StreamTable(std::ostream& out, std::ostream& err) : out(out), err(err) {}
  void begin() override;
  void row(const ExperimentParams& p, const ExperimentResult& r) override;
  void end() override;

  std::ostream& out;
  std::ostream& err;
};

// Tab-separated values for programs: one header line of plain names, then
// one line per experiment, one tab between columns, the numbers in the
// shortest form that reads back to the same double.
class TsvTable : public ExperimentTable {
 public:
  explicit TsvTable(std::ostream& out) : out(out) {}
  void begin() override;
  void row(const ExperimentParams& p, const ExperimentResult& r) override;
  void end() override;

  std::ostream& out;
};

// The whole batch of these lines: every line checked first, so that a batch
// that cannot run costs no training, then the tables' start, one row as
// each training ends, and their end.
void run_experiment_lines(const std::vector<ExperimentParams>& params,
                          ExampleSource& source, const ScoringSet& train,
                          const ScoringSet& test, uint32_t dimension,
                          RandomGenerator& generator,
                          const BatchSettings& settings,
                          const std::vector<ExperimentTable*>& tables);

// The same for the lines of a parameter file.
void run_experiment_file(const std::string& params_path, ExampleSource& source,
                         const ScoringSet& train, const ScoringSet& test,
                         uint32_t dimension, RandomGenerator& generator,
                         const BatchSettings& settings,
                         const std::vector<ExperimentTable*>& tables);

// A batch of the dual solver: a line holds the columns of that solver's
// rows (line_columns: lambda), a number above 0, and nothing after it but a
// comment ("#..."); the step rules' and the draws' columns are refused, so
// that a file of SGD lines is not read as lambdas. Lines of white space and
// comment lines hold no experiment, as above.
std::optional<BadParamsLine> parse_dual_lambdas(const std::string& text,
                                                std::vector<double>& lambdas);

// The lambdas of the file at path; throws as read_experiment_params does.
std::vector<double> read_dual_lambdas(const std::string& path);

// What a batch of the dual solver trains: every line as one training of
// params (the options given: -tol, -epochs, -partitions, -shrinking, the
// bias and the class weights) with the line's lambda, from zero, on the
// training set as that solver holds it.
struct DualBatch {
  TrainParams params;
  PartitionedSet* set = nullptr;
  // The observer of the training of the line at this position, or null.
  std::function<TrainObserver*(size_t)> observer_of;
};

// The line's training.
TrainParams dual_line_params(double lambda, const DualBatch& batch);

// The tables of a dual batch: each row the line's lambda and what the
// training measured, with its certificate.
class DualTable {
 public:
  virtual ~DualTable() = default;
  virtual void begin() = 0;
  virtual void row(double lambda, const TrainResults& r) = 0;
  virtual void end() = 0;
};

// As StreamTable: the header on err, an empty line and the rows on out,
// every value followed by two tabs: lambda, the partitions K, the rounds,
// the relative duality gap, then StreamTable's ten result columns.
class DualStreamTable : public DualTable {
 public:
  DualStreamTable(std::ostream& out, std::ostream& err) : out(out), err(err) {}
  void begin() override;
  void row(double lambda, const TrainResults& r) override;
  void end() override;

  std::ostream& out;
  std::ostream& err;
};

// As TsvTable, with the certificate's columns (whether the gap fell below
// the tolerance, the dual objective).
class DualTsvTable : public DualTable {
 public:
  explicit DualTsvTable(std::ostream& out) : out(out) {}
  void begin() override;
  void row(double lambda, const TrainResults& r) override;
  void end() override;

  std::ostream& out;
};

// The whole dual batch of these lambdas: every line's training checked
// first, then the tables' start, one row as each training ends, and their
// end. The trainings share the generator in file order, as an SGD batch's.
void run_dual_lines(const std::vector<double>& lambdas, const ScoringSet& train,
                    const ScoringSet& test, uint32_t dimension,
                    RandomGenerator& generator, const DualBatch& batch,
                    const std::vector<DualTable*>& tables);

}  // namespace brisvel

#endif
