// The training library: the data reader, the clock, the model loader, the
// sub-gradient iteration, the trainers and the experiment runner.
#ifndef BRISVEL_TRAINING_BRISVEL_OPTIMIZE_H
#define BRISVEL_TRAINING_BRISVEL_OPTIMIZE_H

#include <cstdint>
#include <string>
#include <vector>

#include "data/WeightVector.h"
#include "data/simple_sparse_vec_hash.h"

// Whole seconds of process CPU time, truncated. Spans are differences of two
// such readings.
long get_runtime();

// Writes "error w/ " and the path to standard error and ends with status 1.
[[noreturn]] void exit_file_error(const std::string& path);

// Appends the examples and labels of a data file (one example per line: a
// label of 1 or -1, then index:value pairs; "#" starts a comment) and sets
// dimension to one more than the largest index of this file. A file that
// cannot be read or a line without a label of 1 or -1 ends the process.
void ReadData(const std::string& data_path,
              std::vector<simple_sparse_vector>& examples,
              std::vector<int>& labels, uint32_t& dimension,
              long& read_seconds);

// Loads the text of a model file ("index:value " entries) into w's values,
// adding the square of every value read to w.squared_norm. Loading ends at the
// first entry that cannot be read whole. An entry whose index is not below
// w.dimension keeps its square in the norm but stores no coordinate.
void LoadModel(const std::string& model_text, WeightVector& w);

// lambda / 2 * squared_norm + the mean hinge loss; NaN for an empty set.
double Objective(const WeightVector& w,
                 const std::vector<simple_sparse_vector>& examples,
                 const std::vector<int>& labels, double lambda);

#endif
