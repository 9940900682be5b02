// An independent, literal re-derivation of the training algorithms, used by
// the training tests to check the library bit for bit. It keeps its own dense
// scaled vector and takes its random values from a recorded copy of the
// rand() sequence, so it shares no code path with the library beyond the
// example type.
#ifndef BRISVEL_TESTS_SUPPORT_TRAINING_REFERENCE_H
#define BRISVEL_TESTS_SUPPORT_TRAINING_REFERENCE_H

#include <cstdint>
#include <string>
#include <vector>

#include "data/simple_sparse_vec_hash.h"
#include "support/test_util.h"

using namespace brisvel;

namespace training_reference {

// The first values of rand() from its default state, which srand(1) restores.
// Recording leaves the generator back in that state.
class RandomSequence {
 public:
  explicit RandomSequence(size_t count);
  // The next recorded value; past the end of the record the test fails.
  int next();

  std::vector<int> values;
  size_t position = 0;
};

// Restores the generator's default state: the library never seeds it.
void reset_rand();

// rand() calls made since reset_rand(), found by matching the generator's
// next value against the record (a library run leaves it at that position).
size_t rand_calls_since_reset(const RandomSequence& record);

// A dense vector as multiplier * values with a cached squared norm, following
// the data layer's update formulas operand by operand.
class ScaledVector {
 public:
  explicit ScaledVector(uint32_t dimension);

  double dot(const simple_sparse_vector& x) const;
  void add(const simple_sparse_vector& x, double s);
  void add(const ScaledVector& other, double s);
  void scale(double s);
  void fold();
  // The coordinate multiplier * values[i].
  double at(uint32_t i) const;
  // The model text format.
  std::string model_text() const;

  std::vector<double> values;
  double multiplier = 1;
  double squared_norm = 0;
};

class ExampleSet {
 public:
  std::vector<simple_sparse_vector> examples;
  std::vector<int> labels;
  // Each example's own weight of its hinge term; empty: none.
  std::vector<double> weights;
};

// A deterministic set whose labels follow a noisy linear rule, with values of
// full mantissa so that any change of operand order shows in the last bits.
// Indices lie below index_limit; repeats within an example occur.
ExampleSet make_examples(size_t count, uint32_t index_limit, uint32_t seed);

// Builds an example from (index, value) pairs in the given order.
simple_sparse_vector example(
    const std::vector<std::pair<uint32_t, double>>& pairs);

class TrainingParams {
 public:
  double lambda = 0.1;
  int num_iters = 10;
  int batch_size = 1;
  int eta_rule = 0;
  double eta_const = 0;
  int proj_rule = 2;
  double proj_const = 0;
  double eta_offset = 0;  // T0 of eta_rule 0: 1 / ((t + T0) lambda)
  // The weights of the hinge terms of the examples labelled +1 and -1.
  double positive_weight = 1;
  double negative_weight = 1;
};

// The weight of example i's hinge term: its class's, times its own.
double hinge_weight(const ExampleSet& set, const TrainingParams& p, size_t i);

class Measures {
 public:
  double obj_value = 0;
  double norm_value = 0;
  double loss_value = 0;
  double zero_one_value = 0;
  double test_loss = 0;
  double test_zero_one = 0;
};

void iterate(ScaledVector& w, const ExampleSet& train, long long t,
             const TrainingParams& p, bool allow_fold, RandomSequence& random);

Measures measure(const ScaledVector& w, const ExampleSet& train,
                 const ExampleSet& test, double lambda);
// The same with the hinge terms weighted: (L * c) / n on the training set,
// c * L on the test set; the error rates count examples.
Measures measure(const ScaledVector& w, const ExampleSet& train,
                 const ExampleSet& test, const TrainingParams& p);

ScaledVector train_last(const ExampleSet& train, uint32_t dimension,
                        const TrainingParams& p, RandomSequence& random);

// The last iterate of a training that starts from `start` after `done`
// iterations: its steps are t = done + 2, ..., done + num_iters + 1.
ScaledVector train_continued(const ExampleSet& train, const ScaledVector& start,
                             long long done, const TrainingParams& p,
                             RandomSequence& random);

ScaledVector train_average(const ExampleSet& train, uint32_t dimension,
                           const TrainingParams& p, int num_avg,
                           RandomSequence& random);

// The sample and the iterations (0-based) after which the iterate is scored.
class ValidationPlan {
 public:
  std::vector<uint32_t> sample;
  std::vector<int> checkpoints;
  // false: a tie keeps the earlier checkpoint (the rule the library must not
  // follow; used to show a test can tell the two apart).
  bool ties_to_later = true;
  // true: fold the multiplier under eta_rule 1 whatever the projection rule,
  // as the other trainers do (again only to show a difference).
  bool fold_always = false;
};

// Draws the sample and the five checkpoint values (the fifth discarded).
// Below five iterations every iteration is a checkpoint.
ValidationPlan draw_plan(int num_iters, int num_valid, uint32_t n,
                         RandomSequence& random);

double validation_objective(const ScaledVector& w, const ExampleSet& train,
                            const std::vector<uint32_t>& sample, double lambda);

class ValidationRun {
 public:
  explicit ValidationRun(uint32_t dimension) : best(dimension) {}
  ScaledVector best;
  // The iteration whose iterate was kept; -1 when the zero vector stayed.
  int winner = -1;
};

// Runs the iterations after the plan has been drawn, keeping the best
// checkpoint of the plan.
ValidationRun train_validated(const ExampleSet& train, uint32_t dimension,
                              const TrainingParams& p,
                              const ValidationPlan& plan,
                              RandomSequence& random);

// The library's trainers, with the outputs gathered as Measures (the two
// times are dropped: nothing may depend on them).
Measures library_last(const ExampleSet& train, uint32_t dimension,
                      const ExampleSet& test, const TrainingParams& p,
                      const std::string& model_path = "noModelFile");
Measures library_average(const ExampleSet& train, uint32_t dimension,
                         const ExampleSet& test, const TrainingParams& p,
                         int num_avg,
                         const std::string& model_path = "noModelFile");
Measures library_validated(const ExampleSet& train, uint32_t dimension,
                           const ExampleSet& test, const TrainingParams& p,
                           int num_valid,
                           const std::string& model_path = "noModelFile");

// Field by field, to the last bit (two NaNs count as equal).
bool bit_equal(const Measures& a, const Measures& b);
void expect_bit_equal(const Measures& actual, const Measures& expected);

// A folder of its own for one test's files.
class TempDir {
 public:
  TempDir();

  std::string file(const std::string& name) const;
  std::string write(const std::string& name, const std::string& text) const;

  std::string path;
};

}  // namespace training_reference

#endif
