// The table of an experiment batch: the header on one stream (standard
// error), an empty line and one row per experiment on the other (standard
// output), every value followed by two tabs. Each row is printed as its
// training ends, so that an interrupted batch keeps the rows it finished.
#ifndef BRISVEL_TRAINING_EXPERIMENT_TABLE_H
#define BRISVEL_TRAINING_EXPERIMENT_TABLE_H

#include <iosfwd>
#include <string>

#include "training/experiments.h"

void print_table_header(std::ostream& out, std::ostream& err);
void print_table_row(std::ostream& out, const ExperimentParams& p,
                     const ExperimentResult& r);
void print_table_end(std::ostream& err);

// The whole batch of a parameter file: its lines read and checked, then the
// header, one row as each training ends, and the end of the table.
void run_experiment_file(const std::string& params_path, ExampleSource& source,
                         const ScoringSet& train, const ScoringSet& test,
                         uint32_t dimension, RandomGenerator& generator,
                         TrainObserver* observer, std::ostream& out,
                         std::ostream& err);

#endif
