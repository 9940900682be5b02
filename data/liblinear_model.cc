/*
 * Turns the text of a liblinear classifier into a Model in two stages over one buffer. Lines cuts
 * the header into tokens up to the lone "w", and only then are its values checked against each
 * other, since the header lines may come in any order. The weights are then read as a stream of
 * numbers from where Lines stopped, one row a feature and one column a function, and dealt out to
 * one entry list a function. A departure from the format throws a file_error.
 */
#include "data/liblinear_model.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "data/brisvel_error.h"
#include "data/text_number.h"

namespace brisvel {

using detail::is_stream_space;
using detail::parse_double;
using detail::skip_stream_space;

namespace {

// The solvers of liblinear's classifiers; the others (regression, one-class)
// give values that are no classes' scores.
const char* const kClassifiers[] = {
    "L2R_LR",   "L2R_L2LOSS_SVC_DUAL", "L2R_L2LOSS_SVC", "L2R_L1LOSS_SVC_DUAL",
    "MCSVM_CS", "L1R_L2LOSS_SVC",      "L1R_LR",         "L2R_LR_DUAL"};

// A cursor over the header's lines. begin stays at the file's start so that fail() can count
// newlines, while start marks the place an error is about; the weight loop, which does not call
// next(), moves start by hand before it fails.
class Lines {
 public:
  Lines(const char* begin, const char* p, const char* end,
        const std::string& path)
      : begin(begin), p(p), end(end), path(path) {}

  bool next() {
    if (p >= end) return false;
    start = p;
    stop = std::find(p, end, '\n');
    tokens.clear();
    for (const char* q = skip_stream_space(p, stop); q < stop;
         q = skip_stream_space(q, stop)) {
      const char* t = q;
      while (q < stop && !is_stream_space(*q)) ++q;
      tokens.emplace_back(t, q);
    }
    // A last line without a newline leaves p at end, not one past it.
    p = stop < end ? stop + 1 : end;
    return true;
  }

  [[noreturn]] void fail(const std::string& problem) const {
    throw file_error(path, problem, 1 + std::count(begin, start, '\n'));
  }

  const char* const begin;
  const char* p;
  const char* const end;
  const std::string& path;
  const char* start = nullptr;
  const char* stop = nullptr;
  std::vector<std::string> tokens;
};

}  // namespace

Model parse_liblinear_model(const char* begin, const char* p, const char* end,
                            const std::string& path) {
  Lines lines(begin, p, end, path);
  std::string solver;
  long long classes = -1, features = -1;
  double bias = -1;
  std::vector<int> labels;
  // A bias line may itself say -1, so the initial value of bias cannot show that the line was
  // absent.
  bool has_bias = false;
  for (;;) {
    if (!lines.next())
      throw file_error(path, "the liblinear model ends before its \"w\" line");
    // t refers to the reader's own vector, so its tokens last only until next() is called again.
    const std::vector<std::string>& t = lines.tokens;
    if (t.empty()) continue;
    if (t[0] == "w" && t.size() == 1) break;
    if (t[0] == "solver_type" && t.size() == 2) {
      solver = t[1];
      if (std::find(std::begin(kClassifiers), std::end(kClassifiers), solver) ==
          std::end(kClassifiers))
        lines.fail("solver_type " + solver +
                   " is not one of liblinear's classifiers");
    } else if (t[0] == "nr_class" && t.size() == 2 &&
               whole_token(t[1], 2, INT_MAX, classes)) {
    } else if (t[0] == "nr_feature" && t.size() == 2 &&
               whole_token(t[1], 0, UINT32_MAX - 1, features)) {
    } else if (t[0] == "bias" && t.size() == 2 && finite_token(t[1], bias)) {
      has_bias = true;
    } else if (t[0] == "label" && t.size() >= 2) {
      for (size_t i = 1; i < t.size(); ++i) {
        long long label = 0;
        if (!whole_token(t[i], INT_MIN, INT_MAX, label) ||
            std::find(labels.begin(), labels.end(), label) != labels.end())
          lines.fail("label " + quoted(t[i]) +
                     " is not a whole number of an int, once");
        labels.push_back(static_cast<int>(label));
      }
    } else {
      lines.fail("line " + quoted(lines.start, lines.stop) +
                 " is not one of a liblinear classifier's header");
    }
  }
  if (solver.empty() || classes < 0 || features < 0 || !has_bias)
    lines.fail(
        "the header before \"w\" lacks solver_type, nr_class, "
        "nr_feature or bias");
  // With nr_class at least 2, equal counts guarantee that labels[0] and labels[1] exist below.
  if (static_cast<long long>(labels.size()) != classes)
    lines.fail("nr_class " + std::to_string(classes) + " but " +
               std::to_string(labels.size()) + " labels");

  // Two classes share one function except under MCSVM_CS, which has one a class: L2R_LR with
  // nr_class 2 gives 1 function, MCSVM_CS gives 2.
  const bool one_function = classes == 2 && solver != "MCSVM_CS";
  const size_t functions = one_function ? 1 : static_cast<size_t>(classes);
  // A bias of 0 still has its row of weights in the file, which must be read although it adds
  // nothing to a score.
  const bool biased = bias >= 0;
  const uint64_t rows = static_cast<uint64_t>(features) + (biased ? 1 : 0);
  std::vector<std::vector<IndexValuePair>> entries(functions);
  std::vector<double> bias_weights(functions, 0);
  const char* q = lines.p;
  // The k-th number, from 0, belongs to row k / functions and function k % functions. Only the
  // count of numbers is checked, not where the lines break.
  for (uint64_t row = 0; row < rows; ++row) {
    for (size_t f = 0; f < functions; ++f) {
      q = skip_stream_space(q, end);
      const char* first = q;
      double value = 0;
      if (q == end || !parse_double(q, end, value) ||
          (q < end && !is_stream_space(*q))) {
        // Nothing but blanks left means that the file is short; otherwise the token itself is
        // malformed, such as 0.5x.
        if (first == end)
          throw file_error(path, "the weights end after " +
                                     std::to_string(row) + " of their " +
                                     std::to_string(rows) + " rows");
        lines.start = first;
        const char* t = first;
        while (t < end && !is_stream_space(*t)) ++t;
        lines.fail("weight " + quoted(first, t) + " is not a number");
      }
      if (row < static_cast<uint64_t>(features)) {
        // Zeros are not stored, since a LinearFunction gives 0 for an index it does not hold.
        if (value != 0)
          entries[f].push_back(
              IndexValuePair{static_cast<uint32_t>(row + 1), value});
      } else {
        bias_weights[f] = value;
      }
    }
  }
  q = skip_stream_space(q, end);
  if (q != end) {
    lines.start = q;
    lines.fail("text after the last row of weights");
  }

  Model model;
  model.source = ModelSource::kLiblinear;
  // One function gives label[0] to a value above 0: its positive side.
  model.labels = one_function ? std::vector<int>{labels[1], labels[0]} : labels;
  // Index 0 goes unused, so nr_feature 123 gives dimension 124. The limit of UINT32_MAX - 1 on
  // nr_feature keeps the sum within uint32_t.
  model.dimension = static_cast<uint32_t>(features + 1);
  model.bias = biased ? bias : 0;
  for (size_t f = 0; f < functions; ++f) {
    model.functions.emplace_back(std::move(entries[f]));
    model.functions.back().bias_weight = biased ? bias_weights[f] : 0;
  }
  model.training = "liblinear solver_type=" + solver;
  return model;
}

}  // namespace brisvel
