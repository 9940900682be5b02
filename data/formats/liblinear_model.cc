/*
 * Reads the text of a liblinear classifier into a Model and writes a Model back as such text.
 * Reading takes the header up to its "w" line, then goes on from the position left in the shared
 * ModelLines to read the weights; counting the weights needs the header alone. Writing first asks
 * whether the format can hold the model, so a refused model leaves the stream untouched. With one
 * function, both directions swap the two labels, because liblinear lists the positive side first
 * and Model lists it second.
 */
#include "data/formats/liblinear_model.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <vector>

#include "data/brisvel_error.h"
#include "data/formats/model_lines.h"
#include "data/formats/text_number.h"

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

// What the lines before "w" say.
struct LiblinearHeader {
  std::string solver;
  // Below 0 until their lines are read, so that a stated nr_feature of 0 still counts as given.
  long long classes = -1, features = -1;
  // This value cannot show whether its line was read, since -1 is also what a file without a bias
  // states; has_bias tells the two apart.
  double bias = -1;
  bool has_bias = false;
  std::vector<int> labels;
};

// Labels are appended, so a second "label" line continues the first and the test for repeats
// covers both. Their number is compared with nr_class only once the header is complete, so either
// line may come first.
void read_labels(const ModelLines& lines, std::vector<int>& labels) {
  const std::vector<std::string>& t = lines.tokens;
  for (size_t i = 1; i < t.size(); ++i) {
    long long label = 0;
    if (!whole_token(t[i], INT_MIN, INT_MAX, label) ||
        std::find(labels.begin(), labels.end(), label) != labels.end())
      lines.fail("label " + quoted(t[i]) +
                 " is not a whole number of an int, once");
    labels.push_back(static_cast<int>(label));
  }
}

// One line of the header into h; false for a line that is none of them.
bool read_header_line(const ModelLines& lines, LiblinearHeader& h) {
  const std::vector<std::string>& t = lines.tokens;
  if (t[0] == "solver_type" && t.size() == 2) {
    h.solver = t[1];
    if (std::find(std::begin(kClassifiers), std::end(kClassifiers), h.solver) ==
        std::end(kClassifiers))
      lines.fail("solver_type " + h.solver +
                 " is not one of liblinear's classifiers");
    return true;
  }
  // A count that is refused returns false, and read_header then reports the whole line.
  if (t[0] == "nr_class" && t.size() == 2)
    return whole_token(t[1], 2, INT_MAX, h.classes);
  // The upper bound leaves room for the dimension, one more than the features: 4294967294 features
  // give 4294967295, which still fits uint32_t.
  if (t[0] == "nr_feature" && t.size() == 2)
    return whole_token(t[1], 0, UINT32_MAX - 1, h.features);
  if (t[0] == "bias" && t.size() == 2 && finite_token(t[1], h.bias)) {
    h.has_bias = true;
    return true;
  }
  if (t[0] == "label" && t.size() >= 2) {
    read_labels(lines, h.labels);
    return true;
  }
  return false;
}

// The lines up to "w", checked whole.
LiblinearHeader read_header(ModelLines& lines) {
  LiblinearHeader h;
  for (;;) {
    if (!lines.next())
      throw file_error(lines.path,
                       "the liblinear model ends before its \"w\" line");
    const std::vector<std::string>& t = lines.tokens;
    if (t.empty()) continue;
    if (t[0] == "w" && t.size() == 1) break;
    if (!read_header_line(lines, h))
      lines.fail("line " + quoted(lines.line_start, lines.line_end) +
                 " is not one of a liblinear classifier's header");
  }
  // Tested only after "w", so the lines before it may come in any order.
  if (h.solver.empty() || h.classes < 0 || h.features < 0 || !h.has_bias)
    lines.fail(
        "the header before \"w\" lacks solver_type, nr_class, "
        "nr_feature or bias");
  // Later code relies on this: nr_class is at least 2, so labels[0] and labels[1] exist once the
  // header is accepted.
  if (static_cast<long long>(h.labels.size()) != h.classes)
    lines.fail("nr_class " + std::to_string(h.classes) + " but " +
               std::to_string(h.labels.size()) + " labels");
  return h;
}

// The weight at q, which moves past it; row of rows, for the message.
double read_weight(ModelLines& lines, const char*& q, uint64_t row,
                   uint64_t rows) {
  const char* const end = lines.end;
  // Newlines are skipped like blanks, so weights are taken by their count and not by line: a row
  // split over two lines reads the same.
  q = skip_stream_space(q, end);
  const char* first = q;
  double value = 0;
  if (q == end || !parse_double(q, end, value) ||
      (q < end && !is_stream_space(*q))) {
    // Nothing is left to read, so the text ends early. Rows count from 0, which makes row the
    // number of complete rows: an end within row 2 reports 2.
    if (first == end)
      throw file_error(lines.path, "the weights end after " +
                                       std::to_string(row) + " of their " +
                                       std::to_string(rows) + " rows");
    // Moves the reader from the "w" line to the bad weight before the failure is reported.
    lines.line_start = first;
    lines.fail("weight " + quoted(first, ModelLines::token_end(first, end)) +
               " is not a number");
  }
  return value;
}

// The rows after "w", one a feature and one for a bias, each a value a
// function, into the functions' entries (the nonzero ones) and bias weights.
void read_weights(ModelLines& lines, const LiblinearHeader& h, bool biased,
                  std::vector<std::vector<IndexValuePair>>& entries,
                  std::vector<double>& bias_weights) {
  const uint64_t features = static_cast<uint64_t>(h.features);
  const uint64_t rows = features + (biased ? 1 : 0);
  // Starts where read_header stopped, just after the "w" line.
  const char* q = lines.p;
  for (uint64_t row = 0; row < rows; ++row) {
    for (size_t f = 0; f < entries.size(); ++f) {
      // Zeros are read too, though not stored, because a weight's place in the text alone says
      // which row and function it belongs to.
      const double value = read_weight(lines, q, row, rows);
      // With 3 features and a bias, rows 0 to 2 become indices 1 to 3 and row 3 holds the bias
      // weights. Rows are the outer loop, so each function's entries come out in increasing index.
      if (row >= features)
        bias_weights[f] = value;
      else if (value != 0)
        entries[f].push_back(
            IndexValuePair{static_cast<uint32_t>(row + 1), value});
    }
  }
  q = skip_stream_space(q, lines.end);
  // More weights than the header declares end up here, as does any other trailing text.
  if (q != lines.end) {
    lines.line_start = q;
    lines.fail("text after the last row of weights");
  }
}

}  // namespace

namespace {

// Two classes under L2R_LR give 1 function, under MCSVM_CS 2; three classes give 3 under either.
size_t function_count(const LiblinearHeader& h) {
  const bool one_function = h.classes == 2 && h.solver != "MCSVM_CS";
  return one_function ? 1 : static_cast<size_t>(h.classes);
}

}  // namespace

uint64_t liblinear_weight_count(const char* begin, const char* p,
                                const char* end, const std::string& path) {
  ModelLines lines(begin, p, end, path);
  const LiblinearHeader h = read_header(lines);
  // A bias of 0 still has its row; only a negative one has none. With 123 features, bias 1 and
  // three functions the count is 124 * 3 = 372.
  const uint64_t rows = static_cast<uint64_t>(h.features) + (h.bias >= 0);
  return rows * function_count(h);
}

Model parse_liblinear_model(const char* begin, const char* p, const char* end,
                            const std::string& path) {
  ModelLines lines(begin, p, end, path);
  const LiblinearHeader h = read_header(lines);
  const size_t functions = function_count(h);
  const bool one_function = functions == 1;
  const bool biased = h.bias >= 0;
  std::vector<std::vector<IndexValuePair>> entries(functions);
  std::vector<double> bias_weights(functions, 0);
  read_weights(lines, h, biased, entries, bias_weights);

  Model model;
  model.source = ModelSource::kLiblinear;
  // One function gives label[0] to a value above 0: its positive side.
  model.labels =
      one_function ? std::vector<int>{h.labels[1], h.labels[0]} : h.labels;
  // Indices start at 1, so 123 features need dimension 124, with index 0 left unused.
  model.dimension = static_cast<uint32_t>(h.features + 1);
  // liblinear's negative "no bias" becomes 0 here.
  model.bias = biased ? h.bias : 0;
  for (size_t f = 0; f < functions; ++f) {
    model.functions.emplace_back(std::move(entries[f]));
    model.functions.back().bias_weight = biased ? bias_weights[f] : 0;
  }
  model.training = "liblinear solver_type=" + h.solver;
  return model;
}

namespace {

// The features that the rows hold: up to the data's dimension where the
// model records it, so that liblinear's bias row (feature nr_feature + 1 to
// its predict) sits past every feature of such data, else up to the largest
// index weighted.
uint64_t liblinear_rows(const Model& model) {
  // Undoes the reader's features + 1: dimension 124 gives 123 rows. A dimension of 0 records
  // nothing, and the largest weighted index decides alone.
  uint64_t rows = model.dimension > 0 ? model.dimension - 1 : 0;
  for (const LinearFunction& f : model.functions)
    for (const IndexValuePair& e : f.entries)
      if (e.value != 0) rows = std::max<uint64_t>(rows, e.index);
  return rows;
}

// liblinear's functions: one for two labels (label[0] its positive side),
// else one a label; two functions of two labels are its MCSVM_CS's.
bool one_function(const Model& model) { return model.functions.size() == 1; }

}  // namespace

std::optional<std::string> liblinear_format_problem(const Model& model) {
  const size_t labels = model.labels.size();
  if (labels < 2)
    return "liblinear's models have two labels or more, this one " +
           std::to_string(labels);
  if (model.functions.size() != (labels == 2 ? 1 : labels) &&
      model.functions.size() != labels)
    return std::to_string(model.functions.size()) + " functions for " +
           std::to_string(labels) + " labels";
  // Written as a negated comparison so that NaN is refused along with negative numbers.
  if (!(model.bias >= 0) || !std::isfinite(model.bias))
    return "its bias feature's value " + exact_text(model.bias) +
           " is none that liblinear's -B gives (a number from 0; below 0 is "
           "no bias)";
  for (const LinearFunction& f : model.functions) {
    for (const IndexValuePair& e : f.entries) {
      if (!std::isfinite(e.value))
        return "the weight of feature " + std::to_string(e.index) +
               " is not finite";
      // A zero weight at index 0 passes, since leaving it out of the rows loses nothing.
      if (e.index == 0 && e.value != 0)
        return "it weighs feature 0, and liblinear's rows start at feature 1 "
               "(the model was probably trained on features numbered from 0)";
    }
    if (!std::isfinite(f.bias_weight)) return "a bias weight is not finite";
  }
  if (liblinear_rows(model) > static_cast<uint64_t>(INT_MAX))
    return "it weighs features past " + std::to_string(INT_MAX) +
           ", which liblinear counts in an int";
  return std::nullopt;
}

void print_liblinear_model(std::ostream& os, const Model& model) {
  if (const std::optional<std::string> problem =
          liblinear_format_problem(model))
    throw BrisvelError(
        ErrorKind::kUsage,
        "Cannot write the model in liblinear's format: " + *problem);
  const bool single = one_function(model);
  // A bias of 0 is written as -1 and gets no row. The header's bias line and the last row both
  // follow this flag and must agree, or the reader would miscount the rows.
  const bool biased = model.bias > 0;
  const uint64_t rows = liblinear_rows(model);
  // The solver name is chosen for how many functions it implies, not for how the model was
  // trained: two labels with two functions must say MCSVM_CS, or function_count would expect one
  // weight a row.
  os << "solver_type "
     << (single || model.labels.size() > 2 ? "L2R_L1LOSS_SVC_DUAL" : "MCSVM_CS")
     << "\nnr_class " << model.labels.size() << "\nlabel";
  // Labels {-1, 1} are written as "1 -1", which parse_liblinear_model turns back into {-1, 1}.
  if (single)
    os << " " << model.labels[1] << " " << model.labels[0];
  else
    for (const int label : model.labels) os << " " << label;
  os << "\nnr_feature " << rows << "\nbias "
     << (biased ? exact_text(model.bias) : std::string("-1")) << "\nw\n";
  std::string line;
  // Every feature gets a row, zeros included, because the row's position is its index.
  for (uint64_t j = 1; j <= rows; ++j) {
    line.clear();
    for (const LinearFunction& f : model.functions)
      line += exact_text(f.weight(static_cast<uint32_t>(j))) + " ";
    os << line << "\n";
  }
  // Comes after all the feature rows, where read_weights takes the row past nr_feature as the bias
  // weights.
  if (biased) {
    line.clear();
    for (const LinearFunction& f : model.functions)
      line += exact_text(f.bias_weight) + " ";
    os << line << "\n";
  }
}

}  // namespace brisvel
