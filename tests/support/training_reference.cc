/*
 * Recomputes training runs in plain steps and compares the outcome with the library's to the last
 * bit. A recorded rand() sequence feeds iterate, which performs one step on a scaled vector; the
 * train functions repeat it and keep the last, the averaged or the best iterate, and measure turns
 * the result into figures. The library wrappers yield the same kind of figures for bit_equal and
 * expect_bit_equal. Both sides must consume random values in the same order from the same start,
 * so the generator is reset before a library run, and draw_plan comes before train_validated on
 * one sequence. The grouping of operands is part of the result: an algebraically equal rewrite can
 * change the last bits.
 */
#include "support/training_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/test_util.h"
#include "training/brisvel_optimize.h"

using namespace brisvel;

namespace training_reference {

RandomSequence::RandomSequence(size_t count) {
  // The first reset makes the record begin at the generator's first value; the second lets a
  // library run that follows draw those same values.
  reset_rand();
  values.reserve(count);
  for (size_t i = 0; i < count; ++i) values.push_back(rand());
  reset_rand();
}

int RandomSequence::next() {
  if (position >= values.size()) {
    ADD_FAILURE() << "the recorded rand() sequence is too short";
    return 0;
  }
  return values[position++];
}

void reset_rand() { srand(1); }

// Draws a few more values and finds where they start in the record, so the
// generator is left past that position.
size_t rand_calls_since_reset(const RandomSequence& record) {
  // Four values are matched together because a single one may occur more than once in the record.
  // After 10 calls the drawn values equal entries 10 to 13, and the result is 10. The record must
  // therefore be at least four longer than the calls to be counted.
  std::vector<int> drawn;
  for (int k = 0; k < 4; ++k) drawn.push_back(rand());
  for (size_t i = 0; i + drawn.size() <= record.values.size(); ++i)
    if (std::equal(drawn.begin(), drawn.end(), record.values.begin() + i))
      return i;
  ADD_FAILURE() << "rand() left the recorded sequence";
  return record.values.size();
}

ScaledVector::ScaledVector(uint32_t dimension) : values(dimension, 0.0) {}

double ScaledVector::dot(const simple_sparse_vector& x) const {
  double sum = 0;
  for (const IndexValuePair& pair : x.pairs) {
    if (pair.index < values.size())
      sum = sum + pair.value * (values[pair.index] * multiplier);
    else
      sum = sum + pair.value * 0;
  }
  return sum;
}

// The coordinate is a * y, so adding t to it means adding t / a to the stored y. The norm grows by
// t * t + 2 * a * y * t. With a = 0.5, y = 4 and t = 1, the stored value becomes 6 and the
// coordinate goes from 2 to 3; P = 1 and Q = 8, so the squared norm goes from 4 to 1 + 8 * 0.5 + 4
// = 9.
void ScaledVector::add(const simple_sparse_vector& x, double s) {
  const double a = multiplier;
  double P = 0;
  double Q = 0;
  for (const IndexValuePair& pair : x.pairs) {
    const double t = pair.value * s;
    P = P + t * t;
    // Read inside the loop, so a repeated index sees the earlier addition and the norm gets its
    // cross term. Unlike dot, at() throws on an index beyond the dimension.
    const double y = values.at(pair.index);
    Q = Q + (y + y) * t;
    values.at(pair.index) = y + t / a;
  }
  if (!x.pairs.empty()) squared_norm = (P + Q * a) + squared_norm;
}

// Writes the multiplier into the values and computes the norm afresh rather than updating it.
// Coordinates missing from other count as 0, and those beyond this vector's size are ignored.
void ScaledVector::add(const ScaledVector& other, double s) {
  squared_norm = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    const double u = values[i] * multiplier;
    const double o =
        i < other.values.size() ? other.values[i] * other.multiplier : 0;
    values[i] = u + o * s;
    squared_norm = values[i] * values[i] + squared_norm;
  }
  // Reset only after the loop, since each coordinate above still needs the old multiplier.
  multiplier = 1;
}

void ScaledVector::scale(double s) {
  squared_norm = (s * s) * squared_norm;
  // A nonzero factor touches only the multiplier. A factor of 0 must clear the values instead: a
  // multiplier of 0 would make the next add divide by zero.
  if (s != 0) {
    multiplier = s * multiplier;
  } else {
    multiplier = 1;
    for (double& v : values) v = 0;
  }
}

// The coordinates keep their value, but later additions divide by 1 instead of the old multiplier
// and so round differently. That is why callers control when folding happens. The cached norm is
// left as it is.
void ScaledVector::fold() {
  for (double& v : values) v = v * multiplier;
  multiplier = 1;
}

double ScaledVector::at(uint32_t i) const { return multiplier * values[i]; }

std::string ScaledVector::model_text() const {
  std::ostringstream out;
  // The stored value is tested, not the product, so a coordinate whose product underflows to 0 is
  // still written. A zero vector gives just the newline.
  for (size_t i = 0; i < values.size(); ++i)
    if (values[i] != 0) out << i << ":" << multiplier * values[i] << " ";
  out << "\n";
  return out.str();
}

namespace {

// A small linear congruential generator of its own, so that building data
// never touches rand().
class DataGenerator {
 public:
  // Unsigned arithmetic wraps in a defined way, so a seed gives the same data in every run.
  explicit DataGenerator(uint32_t seed) : state(seed * 2654435761u + 1) {}
  uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // Keeps the upper 31 bits; the low bits of a generator modulo a power of two repeat after
    // short periods.
    return static_cast<uint32_t>(state >> 33);
  }
  double uniform() { return (next() % 1000003) / 1000003.0; }
  uint64_t state;
};

}  // namespace

// The hidden rule is drawn first and the examples follow one by one, so with the same seed and
// limit a smaller count gives the first examples of a larger set. An added or moved draw changes
// everything after it. index_limit must not be 0, as it is a divisor.
ExampleSet make_examples(size_t count, uint32_t index_limit, uint32_t seed) {
  DataGenerator gen(seed);
  std::vector<double> rule(index_limit);
  for (double& r : rule) r = gen.uniform() * 2 - 1;
  ExampleSet set;
  for (size_t i = 0; i < count; ++i) {
    simple_sparse_vector x;
    const uint32_t pairs = 1 + gen.next() % 4;
    double score = 0;
    for (uint32_t k = 0; k < pairs; ++k) {
      const uint32_t index = gen.next() % index_limit;
      // Values run from about -0.59 to just under 1.18, so both signs occur.
      const double value = (gen.uniform() * 3 - 1) / 1.7;
      x.pairs.push_back(IndexValuePair{index, value});
      score += rule[index] * value;
    }
    const bool flipped = gen.next() % 7 == 0;
    // The label is the sign of the score, inverted for about one example in seven. A score of
    // exactly 0 counts as negative before the inversion.
    set.labels.push_back((score > 0) != flipped ? 1 : -1);
    set.examples.push_back(x);
  }
  return set;
}

simple_sparse_vector example(
    const std::vector<std::pair<uint32_t, double>>& pairs) {
  simple_sparse_vector x;
  for (const auto& pair : pairs)
    x.pairs.push_back(IndexValuePair{pair.first, pair.second});
  return x;
}

double hinge_weight(const ExampleSet& set, const TrainingParams& p, size_t i) {
  const double c = set.labels[i] > 0 ? p.positive_weight : p.negative_weight;
  return set.weights.empty() ? c : c * set.weights[i];
}

// One step: choose eta, find the batch's examples with positive loss, shrink w, add those
// examples, then project.
void iterate(ScaledVector& w, const ExampleSet& train, long long t,
             const TrainingParams& p, bool allow_fold, RandomSequence& random) {
  double eta;
  if (p.eta_rule == 0) {
    // With lambda 0.1, t = 2 and no offset, eta is 1 / 0.2 = 5.
    eta = 1 / ((static_cast<double>(t) + p.eta_offset) * p.lambda);
  } else if (p.eta_rule == 1) {
    eta = p.eta_const / std::sqrt(static_cast<double>(t));
    if (allow_fold) w.fold();
  } else {
    eta = p.eta_const;
  }

  const uint32_t n = static_cast<uint32_t>(train.labels.size());
  std::vector<uint32_t> recorded;
  std::vector<double> weights;
  // The whole batch is judged against the same w, so hits are only recorded here and applied after
  // the loop. A draw is used up even when its example has no loss, and an example drawn twice is
  // added twice. The training set must not be empty, because n is a divisor.
  for (int i = 0; i < p.batch_size; ++i) {
    const uint32_t r = static_cast<uint32_t>(random.next()) % n;
    const double y = train.labels[r];
    const double L = 1 - (w.dot(train.examples[r]) * y);
    if (L > 0) {
      recorded.push_back(r);
      // A weight of 1 (no weights) changes no bit.
      weights.push_back(((y * eta) / static_cast<double>(p.batch_size)) *
                        hinge_weight(train, p, r));
    }
  }

  // Shrinking comes before the additions, which must not be shrunk themselves. With eta 5 and
  // lambda 0.1 the factor is 0.5.
  w.scale(1 - (eta * p.lambda));
  for (size_t i = 0; i < recorded.size(); ++i)
    w.add(train.examples[recorded[i]], weights[i]);

  // Rule 0 keeps the squared norm within 1 / lambda: with lambda 0.1 and a squared norm of 40, the
  // factor is sqrt(1 / 4) = 0.5 and the norm becomes 10. Rule 1 uses proj_const as the radius.
  // Other values leave w alone.
  if (p.proj_rule == 0) {
    if (w.squared_norm > 1 / p.lambda)
      w.scale(std::sqrt(1 / (w.squared_norm * p.lambda)));
  } else if (p.proj_rule == 1) {
    if (w.squared_norm > p.proj_const * p.proj_const)
      w.scale(p.proj_const / std::sqrt(w.squared_norm));
  }
}

Measures measure(const ScaledVector& w, const ExampleSet& train,
                 const ExampleSet& test, double lambda) {
  Measures m;
  m.norm_value = w.squared_norm;
  m.obj_value = (w.squared_norm * lambda) * 0.5;
  const double n = static_cast<double>(train.labels.size());
  for (size_t i = 0; i < train.examples.size(); ++i) {
    const double L = 1 - (w.dot(train.examples[i]) * train.labels[i]);
    // Written so that a NaN loss fails the comparison and reaches the totals. The loss and the
    // objective are summed separately, since adding the finished loss to the norm term could round
    // differently.
    const double term = L < 0 ? 0 : L / n;
    m.loss_value = m.loss_value + term;
    m.obj_value = m.obj_value + term;
    // A loss of at least 1 means a margin of 0 or less, so a score of exactly 0 is an error.
    // Training adds 1 / n per error, while the test part below counts first and divides once.
    if (L >= 1) m.zero_one_value = m.zero_one_value + 1 / n;
  }
  for (size_t j = 0; j < test.examples.size(); ++j) {
    const double L = 1 - (w.dot(test.examples[j]) * test.labels[j]);
    if (!(L < 0)) m.test_loss = m.test_loss + L;
    if (L >= 1) m.test_zero_one = m.test_zero_one + 1;
  }
  // Without test examples the two test figures stay 0 instead of becoming 0 / 0.
  if (!test.examples.empty()) {
    const double count = static_cast<double>(test.examples.size());
    m.test_loss = m.test_loss / count;
    m.test_zero_one = m.test_zero_one / count;
  }
  return m;
}

// With class weights of 1 and no example weights this gives the same bits as the unweighted
// version, because multiplying by 1 is exact.
Measures measure(const ScaledVector& w, const ExampleSet& train,
                 const ExampleSet& test, const TrainingParams& p) {
  Measures m;
  m.norm_value = w.squared_norm;
  m.obj_value = (w.squared_norm * p.lambda) * 0.5;
  const double n = static_cast<double>(train.labels.size());
  for (size_t i = 0; i < train.examples.size(); ++i) {
    const double L = 1 - (w.dot(train.examples[i]) * train.labels[i]);
    const double term = L < 0 ? 0 : (L * hinge_weight(train, p, i)) / n;
    m.loss_value = m.loss_value + term;
    m.obj_value = m.obj_value + term;
    if (L >= 1) m.zero_one_value = m.zero_one_value + 1 / n;
  }
  for (size_t j = 0; j < test.examples.size(); ++j) {
    const double L = 1 - (w.dot(test.examples[j]) * test.labels[j]);
    if (!(L < 0)) m.test_loss = m.test_loss + hinge_weight(test, p, j) * L;
    if (L >= 1) m.test_zero_one = m.test_zero_one + 1;
  }
  if (!test.examples.empty()) {
    const double count = static_cast<double>(test.examples.size());
    m.test_loss = m.test_loss / count;
    m.test_zero_one = m.test_zero_one / count;
  }
  return m;
}

// A run of 10 iterations ends at t = 11, and with done = 10 this one resumes at 12. Since start
// also carries its multiplier and norm, two runs on one random sequence match a single longer run
// with the same parameters.
ScaledVector train_continued(const ExampleSet& train, const ScaledVector& start,
                             long long done, const TrainingParams& p,
                             RandomSequence& random) {
  ScaledVector w = start;
  for (long long t = 2; t <= p.num_iters + 1; ++t)
    iterate(w, train, done + t, p, true, random);
  return w;
}

ScaledVector train_last(const ExampleSet& train, uint32_t dimension,
                        const TrainingParams& p, RandomSequence& random) {
  ScaledVector w(dimension);
  // Steps count from 2. Under eta_rule 0 without an offset the first shrink factor is then 1 - 1 /
  // 2, where t = 1 would give 0.
  for (int t = 2; t <= p.num_iters + 1; ++t)
    iterate(w, train, t, p, true, random);
  return w;
}

ScaledVector train_average(const ExampleSet& train, uint32_t dimension,
                           const TrainingParams& p, int num_avg,
                           RandomSequence& random) {
  ScaledVector w(dimension);
  ScaledVector a(dimension);
  // The number of iterates that are really averaged, as num_avg may exceed the iterations.
  const double D = num_avg <= p.num_iters ? num_avg : p.num_iters;
  for (int t = 2; t <= p.num_iters + 1; ++t) {
    iterate(w, train, t, p, true, random);
    // t - 2 is the 0-based iteration. With 10 iterations and num_avg 3, iterations 7, 8 and 9 are
    // added, a third each. The wider type keeps the sum from overflowing an int.
    if (static_cast<int64_t>(t) - 2 + num_avg >= p.num_iters) a.add(w, 1 / D);
  }
  return a;
}

// The order of draws is fixed: the sample, four checkpoint values, one unused value. All five are
// drawn even when L is 0, so training starts at the same place in the sequence.
ValidationPlan draw_plan(int num_iters, int num_valid, uint32_t n,
                         RandomSequence& random) {
  ValidationPlan plan;
  for (int i = 0; i < num_valid; ++i)
    plan.sample.push_back(static_cast<uint32_t>(random.next()) % n);
  const int L = num_iters / 5;
  for (int i = 0; i < 4; ++i) {
    const int value = random.next();
    // One checkpoint falls in each of the first four fifths. For 10 iterations L is 2, giving one
    // from 0-1, 2-3, 4-5 and 6-7, then 9 as the last. They come out ascending, which
    // train_validated relies on.
    if (L > 0) plan.checkpoints.push_back(i * L + value % L);
  }
  random.next();
  if (L > 0) {
    plan.checkpoints.push_back(num_iters - 1);
  } else {
    for (int i = 0; i < num_iters; ++i) plan.checkpoints.push_back(i);
  }
  return plan;
}

double validation_objective(const ScaledVector& w, const ExampleSet& train,
                            const std::vector<uint32_t>& sample,
                            double lambda) {
  double sum = 0;
  for (uint32_t s : sample) {
    const double h = 1 - (w.dot(train.examples[s]) * train.labels[s]);
    sum = (h > 0 ? h : 0) + sum;
  }
  // An empty sample gives 0 / 0, a NaN, which never counts as better in train_validated.
  return sum / static_cast<double>(sample.size()) +
         (lambda * 0.5) * w.squared_norm;
}

ValidationRun train_validated(const ExampleSet& train, uint32_t dimension,
                              const TrainingParams& p,
                              const ValidationPlan& plan,
                              RandomSequence& random) {
  ValidationRun run(dimension);
  ScaledVector w(dimension);
  // The zero vector scores 1: each hinge term is 1 and its norm is 0. A checkpoint that does worse
  // than that is not kept.
  double best = 1.0;
  size_t next = 0;
  for (int t = 2; t <= p.num_iters + 1; ++t) {
    iterate(w, train, t, p, plan.fold_always || p.proj_rule != 2, random);
    if (next < plan.checkpoints.size() && t - 2 == plan.checkpoints[next]) {
      const double v = validation_objective(w, train, plan.sample, p.lambda);
      // For scores 0.6, 0.4, 0.4 the third checkpoint wins when ties go to the later one,
      // otherwise the second.
      const bool better = plan.ties_to_later ? best >= v : best > v;
      if (better) {
        run.best = w;
        best = v;
        run.winner = t - 2;
      }
      // Moves on whether or not the checkpoint won; otherwise the later ones would never be
      // reached.
      ++next;
    }
  }
  return run;
}

Measures library_last(const ExampleSet& train, uint32_t dimension,
                      const ExampleSet& test, const TrainingParams& p,
                      const std::string& model_path) {
  Measures m;
  long train_seconds = 0;
  long eval_seconds = 0;
  LearnReturnLast(train.examples, train.labels, dimension, test.examples,
                  test.labels, p.lambda, p.num_iters, p.batch_size, model_path,
                  train_seconds, eval_seconds, m.obj_value, m.norm_value,
                  m.loss_value, m.zero_one_value, m.test_loss, m.test_zero_one,
                  p.eta_rule, p.eta_const, p.proj_rule, p.proj_const);
  return m;
}

Measures library_average(const ExampleSet& train, uint32_t dimension,
                         const ExampleSet& test, const TrainingParams& p,
                         int num_avg, const std::string& model_path) {
  Measures m;
  long train_seconds = 0;
  long eval_seconds = 0;
  Learn(train.examples, train.labels, dimension, test.examples, test.labels,
        p.lambda, p.num_iters, p.batch_size, num_avg, model_path, train_seconds,
        eval_seconds, m.obj_value, m.norm_value, m.loss_value, m.zero_one_value,
        m.test_loss, m.test_zero_one, p.eta_rule, p.eta_const, p.proj_rule,
        p.proj_const);
  return m;
}

// The matching reference is train_validated with a plan from draw_plan for the same num_valid.
Measures library_validated(const ExampleSet& train, uint32_t dimension,
                           const ExampleSet& test, const TrainingParams& p,
                           int num_valid, const std::string& model_path) {
  Measures m;
  long train_seconds = 0;
  long eval_seconds = 0;
  LearnAndValidate(train.examples, train.labels, dimension, test.examples,
                   test.labels, p.lambda, p.num_iters, p.batch_size, num_valid,
                   model_path, train_seconds, eval_seconds, m.obj_value,
                   m.norm_value, m.loss_value, m.zero_one_value, m.test_loss,
                   m.test_zero_one, p.eta_rule, p.eta_const, p.proj_rule,
                   p.proj_const);
  return m;
}

namespace {

bool same_bits(double a, double b) {
  // Comparing bytes tells 0.0 from -0.0, which == would not. The second test accepts NaNs whose
  // bits differ.
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

}  // namespace

bool bit_equal(const Measures& a, const Measures& b) {
  return same_bits(a.obj_value, b.obj_value) &&
         same_bits(a.norm_value, b.norm_value) &&
         same_bits(a.loss_value, b.loss_value) &&
         same_bits(a.zero_one_value, b.zero_one_value) &&
         same_bits(a.test_loss, b.test_loss) &&
         same_bits(a.test_zero_one, b.test_zero_one);
}

// EXPECT_TRUE carries on after a failure, so one run reports every field that differs. The
// messages print default precision, so two unequal values can look the same.
void expect_bit_equal(const Measures& actual, const Measures& expected) {
  EXPECT_TRUE(same_bits(actual.obj_value, expected.obj_value))
      << "obj_value " << actual.obj_value << " vs " << expected.obj_value;
  EXPECT_TRUE(same_bits(actual.norm_value, expected.norm_value))
      << "norm_value " << actual.norm_value << " vs " << expected.norm_value;
  EXPECT_TRUE(same_bits(actual.loss_value, expected.loss_value))
      << "loss_value " << actual.loss_value << " vs " << expected.loss_value;
  EXPECT_TRUE(same_bits(actual.zero_one_value, expected.zero_one_value))
      << "zero_one_value " << actual.zero_one_value << " vs "
      << expected.zero_one_value;
  EXPECT_TRUE(same_bits(actual.test_loss, expected.test_loss))
      << "test_loss " << actual.test_loss << " vs " << expected.test_loss;
  EXPECT_TRUE(same_bits(actual.test_zero_one, expected.test_zero_one))
      << "test_zero_one " << actual.test_zero_one << " vs "
      << expected.test_zero_one;
}

// A fresh folder inside the suite's temporary folder, which is removed with
// everything in it when the process ends.
TempDir::TempDir() : path(missing_temp_path()) {
  // Creates one level only; the parent already exists because missing_temp_path has made it.
  std::filesystem::create_directory(path);
}

std::string TempDir::file(const std::string& name) const {
  return path + "/" + name;
}

std::string TempDir::write(const std::string& name,
                           const std::string& text) const {
  const std::string file_path = file(name);
  // Replaces an earlier file of the same name. The stream closes on return, so the text is written
  // out before the caller uses the path.
  std::ofstream out(file_path, std::ios::binary);
  out << text;
  return file_path;
}

}  // namespace training_reference
