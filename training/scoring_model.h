// A model held for scoring a stream of examples, sized by the model rather
// than by the data (which are not held): its coordinates in a dense array up
// to a bound, the rare entries beyond it in a sorted table, so that a stray
// large index in a model file costs no gigabytes. Products give exactly the
// bits of the weight vector's product on the data's dimension, and the
// squared norm is the sum of the squares of every entry in file order, as
// the loader keeps it.
#ifndef BRISVEL_TRAINING_SCORING_MODEL_H
#define BRISVEL_TRAINING_SCORING_MODEL_H

#include <cstddef>
#include <vector>

#include "data/simple_sparse_vec_hash.h"

class ScoringModel {
 public:
  ScoringModel() = default;
  // The model of these entries, in file order; a repeated index keeps its
  // last value.
  explicit ScoringModel(const std::vector<IndexValuePair>& entries);

  // <w, x>: for each pair in order, sum + value * coordinate, a coordinate
  // the model does not hold being 0.
  double dot(const IndexValuePair* pairs, size_t count) const;

  double squared_norm = 0;
  std::vector<double> dense;        // coordinates 0 ... dense.size() - 1
  std::vector<IndexValuePair> far;  // sorted by index, beyond dense

 private:
  double far_value(uint32_t index) const;
};

#endif
