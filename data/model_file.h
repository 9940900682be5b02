// Linear models and the model text format: "index:value" entries separated
// by white space, as WeightVector::print writes them on one line. A Model is
// what a model file holds (its entries in file order) and what scoring
// needs of it, sized by the model rather than by the data: its coordinates
// in a dense array up to a bound, the rare entries beyond it in a sorted
// table, so that a stray large index costs no gigabytes.
#ifndef BRISVEL_DATA_MODEL_FILE_H
#define BRISVEL_DATA_MODEL_FILE_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "data/WeightVector.h"
#include "data/simple_sparse_vec_hash.h"

namespace brisvel {

class Model {
 public:
  Model() = default;
  // The model of these entries, in file order; a repeated index keeps its
  // last value, and every entry's square counts in the squared norm.
  explicit Model(std::vector<IndexValuePair> entries);
  // The model a training returns: the entries that the model file of w
  // holds (each coordinate whose stored value is not 0, as multiplier *
  // value), at full precision.
  explicit Model(const WeightVector& w);

  // <w, x>: for each pair in order, sum + value * coordinate, a coordinate
  // the model does not hold being 0: the bits of the weight vector's product.
  double dot(ExampleView x) const;
  // The coordinate's weight, 0 where the model holds none.
  double weight(uint32_t index) const;
  // The weights of coordinates 0 ... dimension - 1.
  std::vector<double> dense_weights(uint32_t dimension) const;
  // The label a decision value stands for: labels[1] when it is above 0.
  int label_of(double decision_value) const {
    return decision_value > 0 ? labels[1] : labels[0];
  }

  std::vector<IndexValuePair> entries;  // in file order
  double squared_norm = 0;  // the sum of the entries' squares, in file order
  int labels[2] = {-1, 1};  // the labels of the classes -1 and +1
  // The value of a constant feature added to every example, and its weight;
  // a bias of 0 is no bias (the model files hold none).
  double bias = 0;
  double bias_weight = 0;

 private:
  std::vector<double> dense;        // coordinates 0 ... dense.size() - 1
  std::vector<IndexValuePair> far;  // sorted by index, beyond dense
};

// The model of a model file's text. Anything that is not an index:value
// entry throws a BrisvelError: "error w/ <path>", then "<path>:<line>:
// <what>".
Model parse_model(const std::string& text, const std::string& path);

// The model of the file at path; throws as parse_model does, and
// file_error for a file that cannot be read.
Model load_model(const std::string& path);

// One entry of the model text format, "index:value ", the value in the
// stream's default format.
void print_model_entry(std::ostream& os, uint32_t index, double value);

// The model text format of the model's entries, then "\n".
void print_model(std::ostream& os, const Model& model);

// Writes the model file whole or not at all (AtomicFile); throws
// file_error(path) when it cannot be written.
void save_model(const Model& model, const std::string& path);
void save_model(const WeightVector& w, const std::string& path);

}  // namespace brisvel

#endif
