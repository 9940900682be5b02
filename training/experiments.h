// Batches of experiments: one last-iterate training per line of a parameter
// file (lambda T k numValid e_r e_c p_r p_c), all from one generator in file
// order, without a model file.
#ifndef BRISVEL_TRAINING_EXPERIMENTS_H
#define BRISVEL_TRAINING_EXPERIMENTS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "training/example_source.h"
#include "training/random_generator.h"
#include "training/scoring_set.h"
#include "training/train_observer.h"
#include "training/train_params.h"

// One line of an experiment parameter file.
class ExperimentParams {
 public:
  double lambda;
  double eta_const;
  double proj_const;
  uint32_t num_iters;
  uint32_t batch_size;
  uint32_t num_valid;
  int32_t eta_rule;
  int32_t proj_rule;
};

// What one experiment measured.
class ExperimentResult {
 public:
  long train_seconds;
  long eval_seconds;
  double norm_value;
  double loss_value;
  double zero_one_value;
  double obj_value;
  double test_loss;
  double test_zero_one;
};

// Reads the lines of a parameter file's text into params, skipping lines of
// white space and comment lines (first character that is not white space
// "#"). Returns false, with the 1-based number of the line in bad_line and
// what is wrong in problem, at the first other line that does not start
// with eight numbers, each in the range of its column: T and k from 0 to the
// largest int (the trainer's counts), numValid unsigned 32-bit, e_r and p_r
// int. Text after the eighth field is ignored.
bool ParseExperimentParams(const std::string& text,
                           std::vector<ExperimentParams>& params,
                           size_t& bad_line, std::string& problem);
bool ParseExperimentParams(const std::string& text,
                           std::vector<ExperimentParams>& params,
                           size_t& bad_line);

// The records of the file at path; throws a BrisvelError naming the file
// (and the line) when it cannot be read or holds a bad line.
std::vector<ExperimentParams> read_experiment_params(const std::string& path);

// What applies to every line of a batch besides its eight numbers.
struct BatchSettings {
  // The step offset of the 1/(lambda t) rule (see TrainParams).
  double eta_offset = 0;
  bool eta_offset_auto = false;
  // The observer of the training of the line at this position, or null.
  std::function<TrainObserver*(size_t)> observer_of;
};

// The line's training: the last iterate, T and k as the trainer's ints,
// with the batch's settings.
TrainParams experiment_train_params(const ExperimentParams& p,
                                    const BatchSettings& settings);

// Throws the error of the first line that cannot train on n examples.
void check_experiments(const std::vector<ExperimentParams>& params, uint64_t n);

// Checks every line first, so that a batch that cannot run costs no
// training, then runs them in order, handing each result to on_result (with
// the line's position) as soon as its training ends.
void run_experiment_batch(
    const std::vector<ExperimentParams>& params, ExampleSource& source,
    const ScoringSet& train, const ScoringSet& test, uint32_t dimension,
    RandomGenerator& generator, const BatchSettings& settings,
    const std::function<void(size_t, const ExperimentResult&)>& on_result);

#endif
