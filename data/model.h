// A linear classifier: one linear function for two classes (the sign of its
// value chooses), or one a class (the largest value chooses), over the
// features of the data and, where it was trained with one, a bias feature of
// constant value. A function is sized by the model rather than by the data:
// its coordinates in a dense array up to a bound, the rare entries beyond it
// in a sorted table, so that a stray large index costs no gigabytes.
#ifndef BRISVEL_DATA_MODEL_H
#define BRISVEL_DATA_MODEL_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "data/WeightVector.h"
#include "data/simple_sparse_vec_hash.h"

namespace brisvel {

class LinearFunction {
 public:
  LinearFunction() = default;
  // The function of these entries, in file order; a repeated index keeps
  // its last value, and every entry's square counts in the squared norm.
  explicit LinearFunction(std::vector<IndexValuePair> entries);

  // <w, x>: for each pair in order, sum + value * coordinate, a coordinate
  // the function does not hold being 0: the bits of the weight vector's
  // product.
  double dot(ExampleView x) const;
  // The coordinate's weight, 0 where the function holds none.
  double weight(uint32_t index) const;
  // The weights of coordinates 0 ... dimension - 1.
  std::vector<double> dense_weights(uint32_t dimension) const;

  std::vector<IndexValuePair> entries;  // in file order
  double squared_norm = 0;  // the sum of the entries' squares, in file order
  double bias_weight = 0;   // the weight of the model's bias feature

 private:
  std::vector<double> dense;        // coordinates 0 ... dense.size() - 1
  std::vector<IndexValuePair> far;  // sorted by index, beyond dense
};

// The formats a model is read from.
enum class ModelSource { kPlain, kHeader, kLiblinear };

class Model {
 public:
  Model() = default;
  // A model of the plain format: one function of these entries, the labels
  // -1 and 1, no bias.
  explicit Model(std::vector<IndexValuePair> entries);
  // The same of the entries that the plain model file of w holds (each
  // coordinate whose stored value is not 0, as multiplier * value), at full
  // precision.
  explicit Model(const WeightVector& w);

  // The value of function f on x: its product with x, then bias times its
  // bias weight added (a training example ends with its bias feature).
  double decision_value(size_t f, ExampleView x) const {
    const double product = functions[f].dot(x);
    return bias != 0 ? product + bias * functions[f].bias_weight : product;
  }
  // The label that the functions' values stand for. One function: labels[1]
  // where its value is above 0, else labels[0]. One a class: the label of
  // the largest value, the first listed of equal ones.
  int label_of(const double* values) const;
  bool knows(int label) const;
  // Whether the plain format holds all there is: one function, the labels
  // -1 and 1, no bias.
  bool is_plain() const;

  std::vector<LinearFunction> functions;
  // One function: the labels of its negative and its positive side. One a
  // class: the classes, in the functions' order.
  std::vector<int> labels = {-1, 1};
  double bias = 0;  // the bias feature's value; 0: none
  // The data's dimension, one more than their largest index (the bias
  // feature's, where there is one); 0 where the file does not say.
  uint32_t dimension = 0;
  // What the model file says of its training: lambda (NaN where it does not
  // say), the parameters as train's table names them, and the iterations
  // run in all, which a training that continues the model starts after.
  double lambda = std::numeric_limits<double>::quiet_NaN();
  std::string training;
  long long iterations = 0;
  ModelSource source = ModelSource::kPlain;
};

// Function f's weights as a vector of `size` coordinates, the one a
// training that continues the model starts from: the features' below
// `features` (an entry beyond it is dropped, as scoring data of that
// dimension would never meet it), and the bias weight last, where the model
// has a bias.
std::vector<double> starting_weights(const Model& model, size_t f,
                                     uint32_t features, uint32_t size);

}  // namespace brisvel

#endif
