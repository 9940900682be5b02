// The library's contract: the data reader, the clock, the sub-gradient
// iteration, the measurement and model output, the trainers and the
// experiment runner, with their long parameter lists and global names. Each
// is a thin adapter over the core (namespace brisvel) that keeps its
// contract: results through reference parameters, and the process ended
// with a message on bad input. (brisvel.h has the same work behind a small
// interface that throws instead; it does not include this header, so a
// caller of the contract includes it, installed as
// <brisvel/training/brisvel_optimize.h>.)
//
// Every random draw comes from rand(), which is never seeded: a run starts
// from the generator's default state, and the number and order of draws are
// part of each function's behaviour, so results repeat to the last bit.
#ifndef BRISVEL_TRAINING_BRISVEL_OPTIMIZE_H
#define BRISVEL_TRAINING_BRISVEL_OPTIMIZE_H

#include <cstdint>
#include <string>
#include <vector>

#include "data/WeightVector.h"
#include "data/simple_sparse_vec_hash.h"
#include "training/experiment_params.h"

// The contract's types under the names it gives them.
using brisvel::ExperimentParams;
using brisvel::ExperimentResult;
using brisvel::IndexValuePair;
using brisvel::simple_sparse_vector;
using brisvel::WeightVector;

// Whole seconds of process CPU time, truncated. Spans are differences of two
// such readings.
long get_runtime();

// Appends the examples and labels of a data file (one example per line: a
// label of 1 or -1, then index:value pairs; "#" starts a comment) and sets
// dimension to one more than the largest index of this file. A file that
// cannot be read or a line without a label of 1 or -1 ends the process.
void ReadData(const std::string& data_path,
              std::vector<simple_sparse_vector>& examples,
              std::vector<int>& labels, uint32_t& dimension,
              long& read_seconds);

// One step of mini-batch sub-gradient descent on
// lambda/2 |w|^2 + mean hinge loss, for the iteration counter t (2 for the
// first step; wide so that the last counter of a run of INT_MAX iterations
// is still positive). Draws exactly batch_size examples with rand() % n, then
// shrinks w by 1 - eta * lambda, adds the margin violators and projects.
//   eta_rule 0: eta = 1 / (t lambda); 1: eta_const / sqrt(t), folding the
//   multiplier first when allow_fold; otherwise eta_const.
//   proj_rule 0: onto the ball of radius 1 / sqrt(lambda); 1: of radius
//   proj_const; otherwise none.
// Drawing from an empty training set ends the process with a message.
void sgd_iteration(WeightVector& w,
                   const std::vector<simple_sparse_vector>& train_examples,
                   const std::vector<int>& train_labels, long long t,
                   double lambda, int batch_size, int eta_rule,
                   double eta_const, int proj_rule, double proj_const,
                   bool allow_fold);

// Scores w on the training and test sets: objective, cached squared norm,
// mean hinge loss and error rate (a margin of 0 is an error), with the CPU
// seconds since start_seconds and of the training-set pass.
void measure_results(const WeightVector& w,
                     const std::vector<simple_sparse_vector>& train_examples,
                     const std::vector<int>& train_labels,
                     const std::vector<simple_sparse_vector>& test_examples,
                     const std::vector<int>& test_labels, double lambda,
                     long start_seconds, long& train_seconds,
                     long& eval_seconds, double& obj_value, double& norm_value,
                     double& loss_value, double& zero_one_value,
                     double& test_loss, double& test_zero_one);

// Writes w in the model text format, unless model_path is "noModelFile". A
// file that cannot be opened, written or closed ends the process with
// "error w/ " and the path.
void write_model(const WeightVector& w, const std::string& model_path);

// Trains for num_iters iterations from zero and returns the average of the
// last num_avg iterates (of all of them when num_avg > num_iters; the zero
// vector when num_avg <= 0), measured and written as write_model does.
void Learn(const std::vector<simple_sparse_vector>& train_examples,
           const std::vector<int>& train_labels, uint32_t dimension,
           const std::vector<simple_sparse_vector>& test_examples,
           const std::vector<int>& test_labels, double lambda, int num_iters,
           int batch_size, int num_avg, const std::string& model_path,
           long& train_seconds, long& eval_seconds, double& obj_value,
           double& norm_value, double& loss_value, double& zero_one_value,
           double& test_loss, double& test_zero_one, int eta_rule,
           double eta_const, int proj_rule, double proj_const);

// As Learn, returning the last iterate.
void LearnReturnLast(const std::vector<simple_sparse_vector>& train_examples,
                     const std::vector<int>& train_labels, uint32_t dimension,
                     const std::vector<simple_sparse_vector>& test_examples,
                     const std::vector<int>& test_labels, double lambda,
                     int num_iters, int batch_size,
                     const std::string& model_path, long& train_seconds,
                     long& eval_seconds, double& obj_value, double& norm_value,
                     double& loss_value, double& zero_one_value,
                     double& test_loss, double& test_zero_one, int eta_rule,
                     double eta_const, int proj_rule, double proj_const);

// Trains as LearnReturnLast, scoring the iterate at five checkpoints on a
// validation sample of num_valid training examples (drawn with rand() before
// the first iteration, then five checkpoint draws, the fifth discarded), and
// returns the best checkpoint; the zero vector is the first incumbent, and a
// tie goes to the later checkpoint.
// With num_iters below 5 the five checkpoint values are still drawn and
// discarded, and the iterate is scored after every iteration.
// A negative num_valid, or a draw from an empty training set, ends the
// process with a message.
void LearnAndValidate(const std::vector<simple_sparse_vector>& train_examples,
                      const std::vector<int>& train_labels, uint32_t dimension,
                      const std::vector<simple_sparse_vector>& test_examples,
                      const std::vector<int>& test_labels, double lambda,
                      int num_iters, int batch_size, int num_valid,
                      const std::string& model_path, long& train_seconds,
                      long& eval_seconds, double& obj_value, double& norm_value,
                      double& loss_value, double& zero_one_value,
                      double& test_loss, double& test_zero_one, int eta_rule,
                      double eta_const, int proj_rule, double proj_const);

// Runs LearnReturnLast once per line of the parameter file (eight numbers:
// lambda T k numValid e_r e_c p_r p_c; numValid is only printed), in file
// order and without a model file, then prints the table: the header on
// standard error, an empty line and the rows on standard output. Lines of
// white space are skipped; any other line without eight readable numbers
// ends the process before the first training, naming the file and line.
void run_experiments(const std::string& params_path,
                     const std::vector<simple_sparse_vector>& train_examples,
                     const std::vector<int>& train_labels, uint32_t dimension,
                     const std::vector<simple_sparse_vector>& test_examples,
                     const std::vector<int>& test_labels);

#endif
