/*
 * Scores a weight vector on sets of examples and sums the scores into the objective, the hinge
 * loss and the error rate. The in-memory set computes hinge arguments on several threads and hands
 * them to an OrderedSum, whose add takes them one after another; measure does this for the
 * training set, then for the test set. Only the scoring is split among threads: the additions keep
 * the order of the examples, so their rounding does not vary with the number of threads.
 * validation_objective scores a sampled block and sums it itself.
 */
#include "training/scoring.h"

#include <algorithm>

#include "data/system/runtime.h"
#include "data/system/threads.h"
#include "data/system/vector_units.h"

namespace brisvel {

void hinge_arguments(const WeightVector& w, const ExampleView* examples,
                     const int* labels, size_t count, double* out) {
  coordinate_kernels().products(w.values, w.multiplier, w.dimension, examples,
                                count, out);
  // out holds the plain products at this point, and each is replaced in place.
  for (size_t i = 0; i < count; ++i)
    out[i] = hinge_of_product(out[i], labels[i]);
}

namespace {

// The hinge arguments of count examples on threads, each thread taking
// pieces of them in turn.
void hinge_arguments_on_threads(const WeightVector& w,
                                const ExampleView* examples, const int* labels,
                                size_t count, int threads, double* out) {
  const size_t pieces = threads == 1 ? 1 : size_t(threads) * 4;
  parallel_for(pieces, threads, [&](size_t piece, int) {
    // Neighbouring pieces share a bound, so each example is scored once even when the division
    // leaves a remainder: 10 examples in 8 pieces start at 0, 1, 2, 3, 5, 6, 7 and 8.
    const size_t begin = count * piece / pieces;
    const size_t end = count * (piece + 1) / pieces;
    hinge_arguments(w, examples + begin, labels + begin, end - begin,
                    out + begin);
  });
}

}  // namespace

// out[0] belongs to example `first`, not to the start of the block. The block's own weights are
// not applied here; that is left to whoever sums the arguments.
void score_block(const WeightVector& w, const ExampleBlock& block, size_t first,
                 size_t count, double* out) {
  hinge_arguments_on_threads(w, block.examples.data() + first,
                             block.labels.data() + first, count,
                             threads_for(count, kParallelDraws), out);
}

// Each term is divided by n as it is added, so the sums are means as they stand. sums[0] starts at
// the regularization term that measure passes in, sums[1] is the loss alone and sums[2] the error
// rate. With n = 4 and arguments -0.5, 0.5 and 2, the loss gains 0 + 0.125 + 0.5 and the error
// rate 0.25.
void TrainingSetSum::add(const double* L, const int* labels,
                         const double* example_weights, size_t count) {
  if (!weights.weighs() && example_weights == nullptr) {
    for (size_t i = 0; i < count; ++i) {
      const double term = L[i] < 0 ? 0 : L[i] / n;
      sums[1] = sums[1] + term;
      sums[0] = sums[0] + term;
      if (L[i] >= 1) sums[2] = sums[2] + 1 / n;
    }
    return;
  }
  // A weight scales the hinge term only; an error still counts 1 / n. The index i is relative to
  // the pointers passed, so labels and example_weights must start at the same example as L.
  for (size_t i = 0; i < count; ++i) {
    const double c = hinge_weight(weights, labels[i], example_weights, i);
    const double term = L[i] < 0 ? 0 : (L[i] * c) / n;
    sums[1] = sums[1] + term;
    sums[0] = sums[0] + term;
    if (L[i] >= 1) sums[2] = sums[2] + 1 / n;
  }
}

// Adds raw totals, unlike the training sum: measure_test divides them by the number of examples
// afterwards. Errors are counted without weights.
void TestSetSum::add(const double* L, const int* labels,
                     const double* example_weights, size_t count) {
  const bool weighted = weights.weighs() || example_weights != nullptr;
  for (size_t i = 0; i < count; ++i) {
    // Written as "not below 0" so that a NaN argument reaches the sum instead of being skipped.
    if (!(L[i] < 0))
      sums[0] =
          sums[0] +
          (weighted
               ? hinge_weight(weights, labels[i], example_weights, i) * L[i]
               : L[i]);
    if (L[i] >= 1) sums[1] = sums[1] + 1;
  }
}

// The unweighted total of the hinge losses: labels and weights are ignored, and nothing is
// divided.
void LossSum::add(const double* L, const int*, const double*, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    double h = L[i];
    if (h < 0) h = 0;
    sums[0] = h + sums[0];
  }
}

namespace {

// Hinge arguments are computed a chunk at a time, on every thread, so that
// the buffers stay small whatever the size of the set (two of 512 KiB,
// beside a training set that fills the memory it may take); each chunk is
// added to the sums in order, by one thread while the others score the next
// chunk.
constexpr size_t kScoringChunk = size_t(1) << 16;

// Below this many examples a chunk is scored by one thread.
constexpr size_t kParallelExamples = 2048;

}  // namespace

void InMemoryScoringSet::accumulate(const WeightVector& w,
                                    OrderedSum& sum) const {
  const std::vector<ExampleView>& examples = data.examples;
  const std::vector<int>& labels = data.labels;
  const size_t count = std::min(examples.size(), labels.size());
  const double* const weights =
      data.weights.empty() ? nullptr : data.weights.data();
  // A set that fits one chunk needs a single buffer, of its own size.
  if (count <= kScoringChunk) {
    std::vector<double> arguments(count);
    hinge_arguments_on_threads(w, examples.data(), labels.data(), count,
                               threads_for(count, kParallelExamples),
                               arguments.data());
    sum.add(arguments.data(), labels.data(), weights, count);
    return;
  }
  // Task 0 of each loop adds the chunk before to the sums; the others score
  // pieces of this one into the other buffer.
  std::vector<double> buffers[2] = {std::vector<double>(kScoringChunk),
                                    std::vector<double>(kScoringChunk)};
  const int threads = worker_threads();
  const size_t pieces = size_t(threads) * 4;
  size_t scored = 0;        // the size of the chunk waiting to be added
  size_t scored_first = 0;  // and its first example
  // The loop runs one round past the last chunk, to add what that chunk left waiting. With 150000
  // examples, round 0 scores 65536 and adds nothing, round 1 scores 65536 and adds the first
  // chunk, round 2 scores 18928 and adds the second, and round 3 scores nothing and adds the
  // 18928.
  for (size_t first = 0, chunk = 0; first < count || scored > 0; ++chunk) {
    const size_t size = std::min(kScoringChunk, count - first);
    // The buffers swap roles each round, so the adding task never reads what the scoring tasks are
    // writing.
    double* const to_score = buffers[chunk % 2].data();
    const double* const to_add = buffers[(chunk + 1) % 2].data();
    parallel_for(1 + (size > 0 ? pieces : 0), threads, [&](size_t task, int) {
      if (task == 0) {
        if (scored > 0)
          sum.add(to_add, labels.data() + scored_first,
                  weights == nullptr ? nullptr : weights + scored_first,
                  scored);
        return;
      }
      const size_t piece = task - 1;
      const size_t begin = size * piece / pieces;
      const size_t end = size * (piece + 1) / pieces;
      hinge_arguments(w, examples.data() + first + begin,
                      labels.data() + first + begin, end - begin,
                      to_score + begin);
    });
    // Changed only after the parallel loop, since its tasks read these variables by reference.
    scored = size;
    scored_first = first;
    first += size;
  }
}

double InMemoryScoringSet::mean_squared_norm() const {
  const size_t count = std::min(data.examples.size(), data.labels.size());
  double sum = 0;
  for (size_t i = 0; i < count; ++i)
    sum = sum + squared_norm_of(data.examples[i]);
  return count == 0 ? 0 : sum / static_cast<double>(count);
}

TrainResults measure(const WeightVector& w, const ScoringSet& train,
                     const ScoringSet& test, double lambda, long start_seconds,
                     const ClassWeights& weights, std::clock_t observer_ticks) {
  TrainResults r;
  // Taken before any scoring, so that the evaluation is not counted as training time.
  r.train_seconds = cpu_seconds_before(observer_ticks) - start_seconds;
  const long eval_start = cpu_seconds();
  r.norm_value = w.squared_norm;
  TrainingSetSum train_sum((w.squared_norm * lambda) * 0.5,
                           static_cast<double>(train.label_count()), weights);
  train.accumulate(w, train_sum);
  r.obj_value = train_sum.sums[0];
  r.loss_value = train_sum.sums[1];
  r.zero_one_value = train_sum.sums[2];
  r.eval_seconds = cpu_seconds() - eval_start;
  // Runs after eval_seconds is set, which therefore covers the training set only.
  measure_test(w, test, weights, r);
  return r;
}

void measure_test(const WeightVector& w, const ScoringSet& test,
                  const ClassWeights& weights, TrainResults& r) {
  TestSetSum test_sum(weights);
  test.accumulate(w, test_sum);
  r.test_loss = test_sum.sums[0];
  r.test_zero_one = test_sum.sums[1];
  // An empty test set keeps its sums undivided, which avoids 0 / 0.
  if (test.example_count() > 0) {
    const double m = static_cast<double>(test.example_count());
    r.test_loss = r.test_loss / m;
    r.test_zero_one = r.test_zero_one / m;
  }
}

// The mean hinge loss over the sample plus the regularization term. The sample must not be empty,
// as the sum is divided by its size; an index drawn twice counts twice.
double validation_objective(const WeightVector& w, const ExampleBlock& sample,
                            double lambda, const ClassWeights& weights) {
  const size_t m = sample.examples.size();
  std::vector<double> h(m);
  score_block(w, sample, 0, m, h.data());
  double sum = 0;
  const double* own = sample.weights.empty() ? nullptr : sample.weights.data();
  if (!weights.weighs() && own == nullptr) {
    for (size_t j = 0; j < m; ++j) sum = std::max(0.0, h[j]) + sum;
  } else {
    for (size_t j = 0; j < m; ++j)
      sum = hinge_weight(weights, sample.labels[j], own, j) *
                std::max(0.0, h[j]) +
            sum;
  }
  return sum / static_cast<double>(sample.examples.size()) +
         (lambda * 0.5) * w.squared_norm;
}

}  // namespace brisvel
