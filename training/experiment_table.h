// The table of an experiment batch: the header on one stream (standard
// error), an empty line and one row per experiment on the other (standard
// output), every value followed by two tabs.
#ifndef BRISVEL_TRAINING_EXPERIMENT_TABLE_H
#define BRISVEL_TRAINING_EXPERIMENT_TABLE_H

#include <iosfwd>
#include <string>
#include <vector>

#include "training/experiments.h"

void print_experiment_table(std::ostream& out, std::ostream& err,
                            const std::vector<ExperimentParams>& params,
                            const std::vector<ExperimentResult>& results);

// The whole batch of a parameter file: its lines read and checked, the
// trainings run, the table printed after the last one.
void run_experiment_file(const std::string& params_path, ExampleSource& source,
                         const ScoringSet& train, const ScoringSet& test,
                         uint32_t dimension, RandomGenerator& generator,
                         TrainObserver* observer, std::ostream& out,
                         std::ostream& err);

#endif
