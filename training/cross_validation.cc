/*
 * Splits a labelled set into stratified folds, trains a classifier on each fold's complement at
 * each of a falling series of lambdas, and averages the test results into one row per lambda.
 * cross_validate drives the rest: it assigns folds, takes or derives the lambdas, builds per-fold
 * sets, then finishes all folds at one lambda before the next, since each fold's dual variables
 * seed its next training. Results land in a fold-by-lambda table of cells, which share_cells
 * completes when several processes split the folds. The text functions at the edges parse the
 * lambda option and print the rows.
 */
#include "training/cross_validation.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "data/brisvel_error.h"
#include "data/formats/text_number.h"
#include "data/system/threads.h"
#include "training/classifier.h"
#include "training/in_memory_data.h"

namespace brisvel {

namespace {

BrisvelError usage_error(const std::string& what) {
  return BrisvelError(ErrorKind::kUsage, what);
}

// One fold's sets: views of the whole set's examples (the pairs stay the
// set's), each of the whole set's dimension so that the bias feature gets
// one index in every fold.
struct FoldSets {
  DataSet train, test;
  // Weights of the training examples only, in their order; left empty when the caller gave none.
  std::vector<double> weights;
};

// Appends example i and its label together, so the two vectors stay parallel. The label is a copy
// of its own, so relabelling a fold's set leaves the whole set's labels alone.
void add_view(DataSet& to, const DataSet& from, size_t i) {
  to.examples.push_back(from.examples[i]);
  to.labels.push_back(from.labels[i]);
}

// What one fold's training at one lambda gave.
struct Cell {
  // The zeros and the true below are starting points for sums, a maximum and a logical and over a
  // fold's problems. Cells of folds that another process trains keep them until share_cells
  // overwrites them.
  double accuracy = 0, hinge = 0, gap = 0, seconds = 0, objective = 0;
  long long rounds = 0;
  bool converged = true;
};

// Every process's cells of its own folds (fold f is process f mod
// processes'), taken from them as they are: the values travel as doubles
// (the rounds are whole numbers far below 2^53).
void share_cells(
    std::vector<std::vector<Cell>>& cells, int processes,
    const std::function<std::vector<double>(const std::vector<double>&)>&
        values_of_all) {
  // Must equal the number of values inserted per cell below, and their order must match the reads
  // from v.
  constexpr size_t kValues = 7;
  std::vector<double> own;
  for (const std::vector<Cell>& fold : cells)
    for (const Cell& c : fold)
      own.insert(own.end(),
                 {c.accuracy, c.hinge, c.gap, c.seconds, c.objective,
                  static_cast<double>(c.rounds), c.converged ? 1.0 : 0.0});
  const std::vector<double> all = values_of_all(own);
  // Every process sends a full table, its untrained folds included, so each contributes the same
  // number of values and a process's part starts at a multiple of own.size(). A different fold or
  // lambda count elsewhere shows up as a wrong total.
  if (all.size() != own.size() * static_cast<size_t>(processes))
    throw BrisvelError(ErrorKind::kParams,
                       "the processes cross-validated different tables");
  for (size_t f = 0; f < cells.size(); ++f)
    for (size_t l = 0; l < cells[f].size(); ++l) {
      // Picks the part of the process that trained fold f, then the cell within it. With 5 folds,
      // 3 lambdas and 2 processes a part is 105 values; fold 3 at lambda 1 is at 1 * 105 + (3 * 3
      // + 1) * 7 = 175.
      const double* v = all.data() +
                        (f % static_cast<size_t>(processes)) * own.size() +
                        (f * cells[f].size() + l) * kValues;
      Cell& c = cells[f][l];
      c.accuracy = v[0];
      c.hinge = v[1];
      c.gap = v[2];
      c.seconds = v[3];
      c.objective = v[4];
      c.rounds = static_cast<long long>(v[5]);
      c.converged = v[6] != 0;
    }
}

}  // namespace

std::vector<uint32_t> fold_of_examples(const std::vector<int>& labels,
                                       int folds) {
  if (folds < 2)
    throw usage_error("Cannot cross-validate in " + std::to_string(folds) +
                      " folds: 2 or more");
  // Counts each label's examples so far; the count before the increment picks the fold. Labels 1,
  // 1, -1, 1, -1 in 2 folds give 0, 1, 0, 0, 1.
  std::map<int, uint64_t> seen;
  std::vector<uint32_t> fold(labels.size());
  for (size_t i = 0; i < labels.size(); ++i)
    fold[i] =
        static_cast<uint32_t>(seen[labels[i]]++ % static_cast<uint64_t>(folds));
  // The counts are complete only after the loop above. The map is ordered, so the smallest label
  // that falls short is the one named.
  for (const auto& [label, count] : seen)
    if (count < static_cast<uint64_t>(folds))
      throw usage_error("Cannot cross-validate in " + std::to_string(folds) +
                        " folds: the label " + std::to_string(label) + " has " +
                        std::to_string(count) + " example" +
                        (count == 1 ? "" : "s"));
  return fold;
}

std::vector<double> read_lambda_list(const std::string& text) {
  if (text == "auto") return {};
  std::vector<double> lambdas;
  size_t from = 0;
  while (true) {
    const size_t comma = text.find(',', from);
    const std::string item = text.substr(
        from, comma == std::string::npos ? std::string::npos : comma - from);
    double value = 0;
    // Written as a negation so that a NaN would fail too.
    if (!finite_token(item, value) || !(value > 0))
      throw usage_error(
          "-lambda needs with -cv a number above 0, numbers above 0 "
          "separated by commas, or auto, not \"" +
          text + "\"");
    lambdas.push_back(value);
    // The last item has no comma after it, so the test comes after the item is stored. A trailing
    // comma leaves one more, empty item to go through the check.
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  // std::unique drops only neighbouring duplicates, so the sort must come first: "0.1,1,0.1"
  // becomes 1, 0.1.
  std::sort(lambdas.begin(), lambdas.end(), std::greater<double>());
  lambdas.erase(std::unique(lambdas.begin(), lambdas.end()), lambdas.end());
  return lambdas;
}

// For n = 1000 the first term is 1 / (100 * 1000) = 1e-5. A largest lambda of 0.5 gives 5e-4 for
// the second, so 1e-5 is taken; a largest of 0.005 gives 5e-6, which wins.
double smallest_path_lambda(double largest, uint64_t n) {
  return std::min(1 / (kPathLargestC * static_cast<double>(n)),
                  largest * kPathLeastSpan);
}

// From 1 to 0.001 in 4 steps gives 1, 0.1, 0.01, 0.001. Both ends are copied rather than computed,
// so pow cannot round them. A count of 1 yields just the largest, and the division by count - 1 =
// 0 is never reached.
std::vector<double> lambda_path(double largest, double smallest, int count) {
  std::vector<double> path;
  const double ratio = smallest / largest;
  for (int k = 0; k < count; ++k)
    path.push_back(
        k == 0 ? largest
        : k + 1 == count
            ? smallest
            : largest * std::pow(ratio, static_cast<double>(k) / (count - 1)));
  return path;
}

// For each problem, builds g in one pass over the examples and scores them against it in a second.
// With unit weights, examples 2 (label 1) and 1 (label -1) in one dimension give g = (2 - 1) / 2 =
// 0.5 and scores 1 and -0.5, so the result is 1.
double largest_useful_lambda(DataSet& set,
                             const std::vector<double>& example_weights,
                             const TrainParams& params,
                             const std::vector<int>* classes) {
  InMemoryTrainingData data(set, example_weights);
  ClassifierTraining training(data, params, classes);
  const size_t n = set.examples.size();
  double largest = 0;
  std::vector<double> g(training.dimension);
  for (size_t p = 0; p < training.problems(); ++p) {
    training.label_for(p);
    const ClassWeights weights = training.problem_params(p).class_weights;
    // Reads set.labels when called, so it sees the labels that label_for set for the current
    // problem.
    const auto weight_of = [&](size_t i) {
      return weights.of(set.labels[i]) *
             (example_weights.empty() ? 1.0 : example_weights[i]);
    };
    // g belongs to one problem and is cleared for each, while largest carries over all of them.
    std::fill(g.begin(), g.end(), 0.0);
    for (size_t i = 0; i < n; ++i) {
      const double c = weight_of(i) * set.labels[i] / static_cast<double>(n);
      for (const IndexValuePair& e : set.examples[i]) g[e.index] += c * e.value;
    }
    for (size_t i = 0; i < n; ++i) {
      // An example of weight 0 added nothing to g and must not set the bound either.
      if (!(weight_of(i) > 0)) continue;
      double margin = 0;
      for (const IndexValuePair& e : set.examples[i])
        margin += g[e.index] * e.value;
      largest = std::max(largest, set.labels[i] * margin);
    }
  }
  // Comes before the throw, so the caller's labels are back in place on failure as well.
  training.restore_labels();
  if (!(largest > 0) || !std::isfinite(largest))
    throw training_error(
        "no lambda moves the weights from 0: the weighted sum of the "
        "examples times their labels is 0");
  return largest;
}

CvRun cross_validate(DataSet& set, const std::vector<double>& example_weights,
                     const TrainParams& params, const CvSettings& settings,
                     const std::vector<int>* classes) {
  const int folds = settings.folds;
  const std::vector<uint32_t> fold = fold_of_examples(set.labels, folds);
  // Taken from the whole set, so that every fold trains the same problems in the same order.
  const std::vector<int> all_classes =
      classes != nullptr ? *classes : distinct_labels(set.labels);
  // Used in the order given: the warm start and the choice among equal accuracies both expect the
  // largest first, as read_lambda_list returns them.
  std::vector<double> lambdas = settings.lambdas;
  if (lambdas.empty()) {
    const double largest =
        largest_useful_lambda(set, example_weights, params, &all_classes);
    lambdas =
        lambda_path(largest, smallest_path_lambda(largest, set.examples.size()),
                    settings.path);
  }

  std::vector<FoldSets> sets(static_cast<size_t>(folds));
  for (FoldSets& s : sets)
    for (DataSet* d : {&s.train, &s.test}) {
      d->dimension = set.dimension;
      d->bias = set.bias;
    }
  // Each example joins the test set of its own fold and the training sets of the other folds - 1.
  for (size_t i = 0; i < set.examples.size(); ++i)
    for (int f = 0; f < folds; ++f) {
      FoldSets& s = sets[static_cast<size_t>(f)];
      if (fold[i] == static_cast<uint32_t>(f)) {
        add_view(s.test, set, i);
      } else {
        add_view(s.train, set, i);
        if (!example_weights.empty()) s.weights.push_back(example_weights[i]);
      }
    }
  std::vector<std::unique_ptr<InMemoryTrainingData>> data;
  for (FoldSets& s : sets)
    data.push_back(
        std::make_unique<InMemoryTrainingData>(s.train, s.test, s.weights));

  // At least 1, as own divides by it. With 5 folds and 2 processes, rank 0 trains folds 0, 2 and
  // 4, and rank 1 trains 1 and 3.
  const int processes = std::max(settings.processes, 1);
  const auto own = [&](int f) { return f % processes == settings.rank; };
  std::vector<std::vector<Cell>> cells(static_cast<size_t>(folds),
                                       std::vector<Cell>(lambdas.size()));
  // Each fold's dual variables, from one lambda to the next.
  std::vector<std::vector<std::vector<double>>> kept(
      static_cast<size_t>(folds));
  for (size_t l = 0; l < lambdas.size(); ++l) {
    // The folds' trainings at this lambda made before they run: each places
    // the bias feature's index in the pairs that the folds share (the same
    // index in all), which no fold may read meanwhile.
    TrainParams at = params;
    at.lambda = lambdas[l];
    // Entries of folds that other processes train stay null; the task below returns before
    // touching them.
    std::vector<std::unique_ptr<ClassifierTraining>> trainings(
        static_cast<size_t>(folds));
    for (int f = 0; f < folds; ++f)
      if (own(f))
        trainings[static_cast<size_t>(f)] =
            std::make_unique<ClassifierTraining>(*data[static_cast<size_t>(f)],
                                                 at, &all_classes);
    // Tasks need no lock on the results: each writes only its own fold's entries of cells and
    // kept. The call has to finish before the next lambda, which reads kept.
    parallel_for(
        static_cast<size_t>(folds), worker_threads(), [&](size_t f, int) {
          if (!own(static_cast<int>(f))) return;
          OwnRandGenerator generator;
          ClassifierOptions options;
          options.reseed_first = true;
          options.generator = &generator;
          options.seed_generator = [&](unsigned int s) { generator.seed(s); };
          std::vector<std::vector<double>> from;
          if (settings.warm && l > 0) {
            // Moved out because the same kept[f] receives this training's variables below. Going
            // from lambda 0.1 to 0.05 multiplies each by 2.
            from = std::move(kept[f]);
            if (settings.start == PathStart::kScaled)
              for (std::vector<double>& v : from)
                for (double& a : v) a *= lambdas[l - 1] / lambdas[l];
            options.start_variables = &from;
          }
          options.variables = &kept[f];
          const auto started = std::chrono::steady_clock::now();
          const ClassifierRun run = train_classifier(*trainings[f], options);
          Cell& c = cells[f][l];
          // Covers the training alone, not its setup or the scoring of the test set.
          c.seconds = std::chrono::duration<double>(
                          std::chrono::steady_clock::now() - started)
                          .count();
          const DataSet& test = sets[f].test;
          c.accuracy =
              1.0 - static_cast<double>(misclassified(run.model, test)) /
                        static_cast<double>(test.examples.size());
          // One result per problem: the hinge loss is averaged over them, the objective and rounds
          // are summed, the gap is the worst, and one unconverged problem marks the whole cell.
          for (const TrainResults& r : run.results) {
            c.hinge += r.test_loss;
            c.objective += r.obj_value;
            c.gap = std::max(c.gap, r.dual.relative_gap());
            c.rounds += r.dual.rounds;
            c.converged = c.converged && r.dual.converged;
          }
          c.hinge /= static_cast<double>(run.results.size());
        });
  }

  // Must precede the averaging, which reads every fold's cells.
  if (processes > 1) share_cells(cells, processes, settings.values_of_all);
  CvRun out;
  for (size_t l = 0; l < lambdas.size(); ++l) {
    CvRow row;
    row.lambda = lambdas[l];
    for (int f = 0; f < folds; ++f) {
      const Cell& c = cells[static_cast<size_t>(f)][l];
      row.mean_accuracy += c.accuracy;
      row.mean_hinge_loss += c.hinge;
      row.mean_objective += c.objective;
      row.max_gap = std::max(row.max_gap, c.gap);
      row.rounds += c.rounds;
      row.seconds += c.seconds;
      row.converged = row.converged && c.converged;
    }
    // Each fold counts equally, whatever its number of test examples.
    row.mean_accuracy /= folds;
    row.mean_hinge_loss /= folds;
    row.mean_objective /= folds;
    // A second pass, as the deviations need the finished mean. Accuracies 0.8 and 0.9 give a mean
    // of 0.85 and sqrt(0.005 / 2) = 0.05.
    double squares = 0;
    for (int f = 0; f < folds; ++f) {
      const double d =
          cells[static_cast<size_t>(f)][l].accuracy - row.mean_accuracy;
      squares += d * d;
    }
    row.std_accuracy = std::sqrt(squares / folds);
    out.rows.push_back(row);
    // The row is pushed first so that rows[best] exists at l = 0. The strict comparison keeps the
    // earlier row, the larger lambda, on a tie.
    if (row.mean_accuracy > out.rows[out.best].mean_accuracy) out.best = l;
  }
  return out;
}

// The columns must stay in the order cv_row_text writes them. The mean objective is kept in CvRow
// but has no column.
std::string cv_header() {
  return "lambda\tmean_accuracy\tstd_accuracy\tmean_test_hinge_loss\t"
         "max_relative_gap\trounds\tseconds\tconverged";
}

std::string cv_row_text(const CvRow& row) {
  std::ostringstream text;
  text << exact_text(row.lambda) << "\t" << exact_text(row.mean_accuracy)
       << "\t" << exact_text(row.std_accuracy) << "\t"
       << exact_text(row.mean_hinge_loss) << "\t" << exact_text(row.max_gap)
       << "\t" << row.rounds << "\t" << row.seconds << "\t"
       << (row.converged ? "yes" : "no");
  return text.str();
}

}  // namespace brisvel
