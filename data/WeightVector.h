// A dense weight vector stored as multiplier * values, with its squared norm
// kept up to date, so that shrinking the whole vector costs constant time and
// adding an example costs time in its number of pairs.
#ifndef BRISVEL_DATA_WEIGHTVECTOR_H
#define BRISVEL_DATA_WEIGHTVECTOR_H

#include <cstdint>
#include <iosfwd>
#include <new>
#include <string>

#include "data/simple_sparse_vec_hash.h"

namespace brisvel {

// Thrown when the values of a WeightVector cannot be allocated; a
// std::bad_alloc that names the dimension asked for.
class WeightVectorAllocError : public std::bad_alloc {
 public:
  explicit WeightVectorAllocError(uint32_t dimension);
  const char* what() const noexcept override;

  std::string message;
};

class WeightVector {
 public:
  // The zero vector of dimension d; throws WeightVectorAllocError when d
  // doubles cannot be allocated.
  explicit WeightVector(uint32_t d);
  ~WeightVector();

  WeightVector(const WeightVector&) = delete;
  // Copies multiplier, squared norm and values; a source of another dimension
  // ends the process with a message.
  WeightVector& operator=(const WeightVector& other);
  // The same copy; a source of another dimension throws a BrisvelError.
  void assign(const WeightVector& other);

  // w += s * x. Pairs whose index is not below dimension are skipped.
  void add(ExampleView x, double s);
  // w += s * other; folds the multiplier and recomputes the squared norm.
  void add(const WeightVector& other, double s);
  // The same values and multiplier, without the squared norm, which is a
  // serial sum over every coordinate: a caller that adds many times and
  // reads the norm once calls recompute_norm then, with the same bits as
  // the last add would have given.
  void add_values(const WeightVector& other, double s);
  // squared_norm = the sum of values[i]^2 for i = 0, 1, ... in this order.
  void recompute_norm();
  // w *= s; a zero factor clears the values instead of storing multiplier 0.
  void scale(double s);
  // values *= multiplier, multiplier = 1.
  void fold_multiplier();
  // Writes the model text format: "i:value " for every non-zero stored value.
  void print(std::ostream& os) const;

  uint32_t dimension;
  double multiplier;
  double squared_norm;
  double* values;
};

// Whether every coordinate, as represented, and the squared norm are finite.
bool is_finite_vector(const WeightVector& w);

// Dot products: for each pair in order, sum + value * (values[index] *
// multiplier); a pair whose index is not below w.dimension contributes
// value * 0.
double dot(const WeightVector& w, ExampleView x);
double operator*(const simple_sparse_vector& x, const WeightVector& w);
double operator*(const WeightVector& w, const simple_sparse_vector& x);

}  // namespace brisvel

#endif
