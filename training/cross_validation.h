// Cross-validation over a path of lambdas: the folds, the path, and the
// folds' trainings along it.
//
// - The folds: the i-th example of each label, in the set's order, is in
//   fold i mod K, so every fold holds its share of each class, and the
//   folds depend on nothing but the labels' order (not on threads or
//   processes).
// - The path: the lambdas given, or N values from the largest useful lambda
//   down to smallest_path_lambda, evenly spaced in log lambda. The largest
//   useful lambda: with g = (1/n) sum_i c_i y_i x_i (the bias feature
//   included), w = g / lambda is the optimum wherever it leaves every
//   weighed margin y_i <w, x_i> at most 1, its dual variables all at their
//   bounds U_i = c_i / (lambda n) (the hinge's subgradient at margin 1
//   covers the bound). That holds for every lambda from
//   lambda_max = max_i y_i <x_i, g> (over the examples with c_i > 0) up:
//   above it the model only shrinks along g, and its labels and accuracy
//   stay those at lambda_max. (w = 0 is never optimal for the hinge loss
//   without a bias unless g = 0: at w = 0 every margin is 0 < 1, so the
//   gradient there is -g.) With one problem a class, the largest over the
//   problems.
// - The walk: each fold trains at each lambda from the largest to the
//   smallest, each training started from the previous lambda's dual
//   variables times lambda_old / lambda_new, the ratio of the new bounds to
//   the old (a variable at its bound stays at it, and w scales with them:
//   fewer rounds than keeping them as they are, docs/performance.md), from
//   the same draws as a training of its own (the generator started afresh from
//   srand(seed)'s state, one generator a fold). The folds' trainings at a
//   lambda run at once on the pool, each on one thread, before those at the
//   next; a training's bits depend on its partitions, not on the threads, so
//   the table is the same for any thread count.
#ifndef BRISVEL_TRAINING_CROSS_VALIDATION_H
#define BRISVEL_TRAINING_CROSS_VALIDATION_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data/simple_sparse_vec_hash.h"
#include "options/train_params.h"

namespace brisvel {

// The automatic path's smallest lambda: that of C = 1 / (lambda n) =
// kPathLargestC, or kPathLeastSpan times the largest if that is smaller.
// The best C of a8a and syn200k is about 12, of w8a 21 to 100
// (docs/performance.md), and below it the dual solver stalls.
constexpr double kPathLargestC = 100;
constexpr double kPathLeastSpan = 1e-3;

// The smallest lambda of the automatic path of a set of n examples.
double smallest_path_lambda(double largest, uint64_t n);

// The fold of every label's example: the i-th of its label goes to fold
// i mod folds. A BrisvelError where folds < 2, or a label has fewer
// examples than folds (a fold would test none of it).
std::vector<uint32_t> fold_of_examples(const std::vector<int>& labels,
                                       int folds);

// The lambdas of a text: one number, numbers separated by commas, or
// "auto" (an empty list: the automatic path). Each above 0 and finite; a
// BrisvelError (kUsage) names what is wrong. The list comes back from the
// largest to the smallest, each once.
std::vector<double> read_lambda_list(const std::string& text);

// count lambdas from largest down to smallest, evenly in log.
std::vector<double> lambda_path(double largest, double smallest, int count);

// The largest useful lambda of a set (see above) for the training of
// params, its examples weighted by example_weights (empty: 1) and their
// classes'; classes: the classes to train (null: the set's). A
// BrisvelError where g = 0 (no lambda moves the weights from 0).
double largest_useful_lambda(DataSet& set,
                             const std::vector<double>& example_weights,
                             const TrainParams& params,
                             const std::vector<int>* classes = nullptr);

// What the folds gave at one lambda.
struct CvRow {
  double lambda = 0;
  double mean_accuracy = 0;    // as predict labels the examples
  double std_accuracy = 0;     // over the folds (divided by K)
  double mean_hinge_loss = 0;  // the folds' test hinge loss (train's), mean
  double max_gap = 0;          // the largest relative duality gap
  long long rounds = 0;        // summed over the folds and problems
  double seconds = 0;          // the trainings' wall time, summed
  bool converged = true;       // every fold's training below -tol
  double mean_objective = 0;   // the folds' training objectives (P), mean
};

struct CvRun {
  std::vector<CvRow> rows;  // from the largest lambda down
  size_t best = 0;  // the highest mean accuracy; of equal ones the largest
};

// How the walk starts each training after the first: from the previous
// lambda's variables as they are (the solver clips them to the new
// bounds), or each scaled by lambda_old / lambda_new (the ratio of the
// bounds; the default, see above).
enum class PathStart { kKept, kScaled };

struct CvSettings {
  int folds = 5;
  std::vector<double> lambdas;  // empty: the automatic path
  int path = 16;
  PathStart start = PathStart::kScaled;
  bool warm = true;  // false: every training from zero (to measure)
  // A cross-validation of the same set in every process of a job: each runs
  // the folds f with f mod processes = rank, and learns the others' results
  // from values_of_all (every process's values in rank order, given its
  // own), so that every process ends with the table of one.
  int processes = 1, rank = 0;
  std::function<std::vector<double>(const std::vector<double>&)> values_of_all;
};

// Cross-validates the dual solver's training of params over the set (its
// examples ending with their bias feature where params has one, as read),
// examples weighted as above; classes as above. The set's labels end as
// they were.
CvRun cross_validate(DataSet& set, const std::vector<double>& example_weights,
                     const TrainParams& params, const CvSettings& settings,
                     const std::vector<int>* classes = nullptr);

// The table's header and one row, tab-separated, the numbers exact.
std::string cv_header();
std::string cv_row_text(const CvRow& row);

}  // namespace brisvel

#endif
