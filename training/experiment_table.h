// Where the rows of an experiment batch go: each table is told the start,
// one row as each training ends (so that an interrupted batch keeps the
// rows it finished), and the end.
#ifndef BRISVEL_TRAINING_EXPERIMENT_TABLE_H
#define BRISVEL_TRAINING_EXPERIMENT_TABLE_H

#include <iosfwd>
#include <string>
#include <vector>

#include "training/experiments.h"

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

// The whole batch of these lines: checked, then the tables' start, one row
// as each training ends, and their end.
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

#endif
