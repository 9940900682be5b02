// The Python module brisvel._core: the library's reader, trainer and
// scores over numpy arrays. The package's Python code checks the arguments
// and shapes the results; here the arrays are taken and made without a
// copy where the layouts agree, the interpreter's lock is released while
// the library works, and the library's errors become Python exceptions.
#include <pthread.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "data/WeightVector.h"
#include "data/formats/data_parser.h"
#include "data/formats/model_file.h"
#include "data/formats/text_number.h"
#include "data/readers/csr.h"
#include "data/readers/data_reader.h"
#include "data/system/runtime.h"
#include "data/system/threads.h"
#include "options/param_table.h"
#include "options/train_params.h"
#include "owned_array.h"
#include "python_errors.h"
#include "training/classifier.h"
#include "training/cross_validation.h"
#include "training/dual_solver.h"
#include "training/in_memory_data.h"
#include "training/passes.h"
#include "training/sampling.h"
#include "training/scoring.h"
#include "training/streamed_scoring.h"
#include "training/training.h"

namespace py = pybind11;
using namespace brisvel;

namespace {

// rand() is one generator for the whole process: fits that drew from it at
// the same time would each take some of the other's draws. Every fit seeds
// it and makes all its draws under this lock, so that each gets the
// sequence of a fit alone in the process.
std::mutex generator_lock;

// A child forked while other threads hold locks (multiprocessing's fork
// start) is the forking thread alone, so a lock held by another thread would
// stay held in it: the child gets a new one. (The library's pool of threads
// starts anew in a child by itself.)
void in_forked_child() { new (&generator_lock) std::mutex; }

// While a fit runs without the interpreter's lock, it looks at the
// interpreter's signals every block of iterations: Ctrl-C (or any handler
// that raises) stops it with the handler's exception, and the fit returns
// nothing.
class SignalWatch : public TrainObserver {
 public:
  explicit SignalWatch(long long period) : period(period) {}
  void after_iteration(long long done, long long, const WeightVector&,
                       double) override {
    if (done % period == 0) check();
  }
  // A round of the dual solver is a pass over the examples.
  void after_round(long long, long long, const WeightVector&, double) override {
    check();
  }
  void check() {
    const py::gil_scoped_acquire locked;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }

  long long period;
};

template <class T>
using CArray = py::array_t<T, py::array::c_style>;

constexpr uint64_t kNarrowLimit = std::numeric_limits<int32_t>::max();

// A data file as (values, indices, row starts, labels, dimension), the
// arrays of a sparse matrix of shape (len(labels), dimension): with 32-bit
// indices where the shape and the pairs fit them, as scipy would choose,
// else with 64-bit ones.
py::tuple read_rows(const std::string& path) {
  CsrRows rows;
  bool narrow = false;
  std::vector<int32_t> narrow_starts;
  std::vector<int64_t> wide_indices;
  {
    py::gil_scoped_release unlocked;
    CsrSink sink;
    read_data_file(path, sink);
    rows = sink.take_rows();
    narrow = rows.dimension <= kNarrowLimit && rows.rows() <= kNarrowLimit &&
             rows.indices.size() <= kNarrowLimit;
    if (narrow)
      narrow_starts.assign(rows.row_starts.begin(), rows.row_starts.end());
    else
      wide_indices.assign(rows.indices.begin(), rows.indices.end());
  }
  const uint32_t dimension = rows.dimension;
  py::array values = owned_array<double>(std::move(rows.values));
  py::array labels = owned_array<int32_t>(std::move(rows.labels));
  if (narrow)
    return py::make_tuple(values, owned_array<int32_t>(std::move(rows.indices)),
                          owned_array<int32_t>(std::move(narrow_starts)),
                          labels, dimension);
  return py::make_tuple(values, owned_array<int64_t>(std::move(wide_indices)),
                        owned_array<int64_t>(std::move(rows.row_starts)),
                        labels, dimension);
}

// A matrix's rows as the library's examples, made once per fit or score.
struct Examples {
  DataSet rows;  // the labels are given apart
};

void require(bool condition, const std::string& problem) {
  if (!condition) throw py::value_error(problem);
}

// With a bias other than 0, every row ends with the bias feature (a fit's
// examples; a model adds its bias term itself when it scores). The rows are
// copied on the pool (a pair holds an index and a double side by side, the
// matrix's arrays hold them apart).
template <class Value, class Index>
std::shared_ptr<Examples> examples_of(const CArray<Value>& values,
                                      const CArray<Index>& indices,
                                      const CArray<Index>& row_starts,
                                      uint64_t columns, double bias) {
  require(values.ndim() == 1 && indices.ndim() == 1 && row_starts.ndim() == 1,
          "the arrays of a sparse matrix are one-dimensional");
  require(row_starts.size() >= 1,
          "a sparse matrix has one row start more "
          "than rows");
  require(values.size() == indices.size(),
          "a sparse matrix has as many values as indices");
  const CsrArrays<Index, Value> arrays{
      row_starts.data(),
      static_cast<size_t>(row_starts.size() - 1),
      indices.data(),
      values.data(),
      static_cast<size_t>(indices.size()),
      columns};
  auto examples = std::make_shared<Examples>();
  std::optional<std::string> problem;
  {
    py::gil_scoped_release unlocked;
    problem = examples_of_rows(arrays, examples->rows, bias);
  }
  require(!problem, "not a sparse matrix of rows: " + problem.value_or(""));
  return examples;
}

// An estimator's examples of the last matrix it converted, kept for its
// next fits on the same matrix (warm_start, partial_fit): the same arrays
// (their memory, size and type; held here, so that no other array takes
// their memory while kept), columns and bias. The arrays are taken to be
// unchanged in between, as a fit that continues takes them. A new matrix
// replaces them; they go with the estimator. Pickled, it is empty.
class KeptExamples {
 public:
  std::shared_ptr<Examples> of(const py::array& values,
                               const py::array& indices,
                               const py::array& row_starts, uint64_t columns,
                               double bias) {
    if (!(kept && same(values, kept_values) && same(indices, kept_indices) &&
          same(row_starts, kept_starts) && columns == kept_columns &&
          bias == kept_bias)) {
      kept.reset();  // released before the new matrix's are made
      kept = convert(values, indices, row_starts, columns, bias);
      kept_values = values;
      kept_indices = indices;
      kept_starts = row_starts;
      kept_columns = columns;
      kept_bias = bias;
    }
    return kept;
  }

 private:
  static bool same(const py::array& a, const py::array& b) {
    return a.data() == b.data() && a.size() == b.size() &&
           a.dtype().is(b.dtype()) && a.ndim() == b.ndim();
  }
  template <class Value>
  static std::shared_ptr<Examples> with_values(const py::array& values,
                                               const py::array& indices,
                                               const py::array& row_starts,
                                               uint64_t columns, double bias) {
    if (py::isinstance<CArray<int32_t>>(indices) &&
        py::isinstance<CArray<int32_t>>(row_starts))
      return examples_of<Value, int32_t>(values, indices, row_starts, columns,
                                         bias);
    return examples_of<Value, int64_t>(values, indices.cast<CArray<int64_t>>(),
                                       row_starts.cast<CArray<int64_t>>(),
                                       columns, bias);
  }
  static std::shared_ptr<Examples> convert(const py::array& values,
                                           const py::array& indices,
                                           const py::array& row_starts,
                                           uint64_t columns, double bias) {
    if (py::isinstance<CArray<float>>(values))
      return with_values<float>(values, indices, row_starts, columns, bias);
    return with_values<double>(values.cast<CArray<double>>(), indices,
                               row_starts, columns, bias);
  }

  std::shared_ptr<Examples> kept;
  py::array kept_values, kept_indices, kept_starts;
  uint64_t kept_columns = 0;
  double kept_bias = 0;
};

std::vector<int> labels_of(const Examples& x, const CArray<int32_t>& labels) {
  require(labels.ndim() == 1 &&
              static_cast<size_t>(labels.size()) == x.rows.examples.size(),
          "one label a row");
  std::vector<int> copied(labels.data(), labels.data() + labels.size());
  for (int label : copied)
    require(label == 1 || label == -1, "labels are 1 or -1");
  return copied;
}

// The weights as a model of every coordinate, as a model file of them
// would be read: the squared norm summed in coordinate order.
Model model_of(const double* weights, uint64_t size) {
  require(size <= uint64_t(kLargestIndex) + 1,
          "a weight vector has at most 4294967295 coordinates");
  std::vector<IndexValuePair> entries(size);
  for (uint64_t i = 0; i < size; ++i)
    entries[i] = IndexValuePair{static_cast<uint32_t>(i), weights[i]};
  return Model(std::move(entries));
}

// A model of these functions (one a row of coef, the non-zero weights as
// its entries), their bias weights, the bias and the labels.
Model model_of_rows(const CArray<double>& coef,
                    const CArray<double>& bias_weights, double bias,
                    const std::vector<int>& labels) {
  require(coef.ndim() == 2, "the weights are one row a function");
  const size_t functions = static_cast<size_t>(coef.shape(0));
  const uint64_t width = static_cast<uint64_t>(coef.shape(1));
  require(width <= uint64_t(kLargestIndex) + 1,
          "a weight vector has at most 4294967295 coordinates");
  require(bias_weights.ndim() == 1 &&
              static_cast<size_t>(bias_weights.size()) == functions,
          "one bias weight a function");
  require(functions >= 1 && (functions == labels.size() ||
                             (functions == 1 && labels.size() == 2)),
          "one function for two labels, or one a label");
  Model model;
  model.labels = labels;
  model.bias = bias;
  model.dimension = static_cast<uint32_t>(width);
  for (size_t f = 0; f < functions; ++f) {
    std::vector<IndexValuePair> entries;
    const double* row = coef.data() + f * width;
    for (uint64_t i = 0; i < width; ++i)
      if (row[i] != 0)
        entries.push_back(IndexValuePair{static_cast<uint32_t>(i), row[i]});
    model.functions.emplace_back(std::move(entries));
    model.functions.back().bias_weight = bias != 0 ? bias_weights.data()[f] : 0;
  }
  return model;
}

// A Python value of an estimator's parameter, as the table's checks take
// it: by its type, so that "0.1" is no number and True no whole number
// (but a switch's value).
ParamValue param_value(const py::handle& value) {
  ParamValue v;
  v.text = py::repr(value).cast<std::string>();
  const py::module_ numbers = py::module_::import("numbers");
  if (py::isinstance<py::bool_>(value) ||
      py::isinstance(value, py::module_::import("numpy").attr("bool_"))) {
    v.form = ParamValue::Form::kBoolean;
    v.boolean = py::bool_(value.cast<py::object>());
  } else if (py::isinstance(value, numbers.attr("Integral"))) {
    v.form = ParamValue::Form::kInteger;
    const py::int_ whole =
        py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
    if (!whole) throw py::error_already_set();
    int overflow = 0;
    v.integer = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);
    // Beyond a long long it is no whole number of any row's range, but it
    // may be a number: as a float where one holds it, else nothing.
    if (overflow != 0) {
      v.real = PyLong_AsDouble(whole.ptr());
      v.form = ParamValue::Form::kReal;
      if (v.real == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        v.form = ParamValue::Form::kOther;
      }
    }
  } else if (py::isinstance(value, numbers.attr("Real"))) {
    v.form = ParamValue::Form::kReal;
    v.real = py::float_(value.cast<py::object>());
  } else if (py::isinstance<py::str>(value)) {
    // A file's name as the system spells it: a name that is not UTF-8
    // arrives with its bytes escaped (os.fsdecode).
    v.form = ParamValue::Form::kWord;
    v.word =
        py::module_::import("os").attr("fsencode")(value).cast<std::string>();
  } else {
    v.form = ParamValue::Form::kOther;
  }
  return v;
}

// The estimator's parameters (keyword: value; a keyword left out is not
// given) checked and mapped by the training parameters' table, as train
// checks and maps its options.
TrainParams train_params(const py::dict& values) {
  std::vector<std::pair<std::string, ParamValue>> given;
  for (const ParamRow& param : train_param_table())
    if (param.python != nullptr && values.contains(param.python))
      given.emplace_back(param.key, param_value(values[param.python]));
  TrainParams params;
  if (std::optional<std::string> problem =
          read_train_params(given, ParamFront::kPython, params))
    throw py::value_error(*problem);
  return params;
}

// Checks a weight of an example or a class as the table checks -w's.
void check_weight(const std::string& name, double weight) {
  ParamValue value;
  value.form = ParamValue::Form::kReal;
  value.real = weight;
  value.text = py::repr(py::float_(weight)).cast<std::string>();
  if (std::optional<std::string> problem =
          weight_problem(name, value, ParamFront::kPython))
    throw py::value_error(*problem);
}

// What train prints of each problem, by field name (result_fields): an
// array of one value a problem each, and the dual solver's gap P - D.
py::dict results_by_name(const std::vector<TrainResults>& results) {
  const ResultFields names = result_fields(TrainResults());
  std::vector<ResultFields> fields;
  for (const TrainResults& r : results) fields.push_back(result_fields(r));
  py::dict named;
  for (size_t k = 0; k < names.size(); ++k) {
    py::array_t<double> column(results.size());
    for (size_t f = 0; f < results.size(); ++f)
      column.mutable_data()[f] = fields[f][k].second;
    named[py::str(names[k].first)] = column;
  }
  py::array_t<double> gaps(results.size());
  for (size_t f = 0; f < results.size(); ++f)
    gaps.mutable_data()[f] = results[f].dual.gap();
  named["dual.gap"] = gaps;
  return named;
}

// The first problem's warning, where a run in passes ended far from
// converged or the dual solver above tol, in train's words.
py::object first_warning(const std::vector<TrainResults>& results, double tol) {
  for (const TrainResults& r : results) {
    std::optional<std::string> text =
        convergence_warning(r, ParamFront::kPython);
    if (!text) text = dual_convergence_warning(r, tol, ParamFront::kPython);
    if (text) return py::str(*text);
  }
  return py::none();
}

// The examples' own weights of sample_weight (None: none), one a row,
// each checked as -w's.
std::vector<double> sample_weights(const py::object& sample_weight,
                                   size_t rows) {
  std::vector<double> weights;
  if (sample_weight.is_none()) return weights;
  const CArray<double> array = sample_weight.cast<CArray<double>>();
  require(array.ndim() == 1 && static_cast<size_t>(array.size()) == rows,
          "one sample weight a row");
  weights.assign(array.data(), array.data() + array.size());
  for (double weight : weights) check_weight("sample_weight", weight);
  return weights;
}

// The model a fit continues: None, or (coef, bias_weights, iterations).
std::optional<Model> start_model(const py::object& start, double bias,
                                 const std::vector<int>& positions) {
  if (start.is_none()) return std::nullopt;
  const py::tuple t = start.cast<py::tuple>();
  Model from = model_of_rows(t[0].cast<CArray<double>>(),
                             t[1].cast<CArray<double>>(), bias, positions);
  from.iterations = t[2].cast<long long>();
  return from;
}

// The dual variables of a previous fit on the same rows (None: none): one
// row a problem.
std::vector<std::vector<double>> start_variables_of(const py::object& given,
                                                    size_t rows_of_x) {
  std::vector<std::vector<double>> from_variables;
  if (given.is_none()) return from_variables;
  const CArray<double> rows = given.cast<CArray<double>>();
  require(rows.ndim() == 2 && static_cast<size_t>(rows.shape(1)) == rows_of_x,
          "one dual variable a row of X");
  for (py::ssize_t f = 0; f < rows.shape(0); ++f)
    from_variables.emplace_back(rows.data() + f * rows.shape(1),
                                rows.data() + (f + 1) * rows.shape(1));
  return from_variables;
}

// What a fit starts from and is told, besides its rows and parameters.
struct FitStart {
  std::vector<int> positions;  // the classes, as their positions
  std::optional<Model> from;
  std::vector<std::vector<double>> from_variables;
  const std::vector<int>* named = nullptr;  // null: not whole numbers
};

// What a fit gives: the run, each problem's dual variables (of the dual
// solver) and the weight vector's dimension.
struct FitRun {
  ClassifierRun run;
  std::vector<std::vector<double>> variables;
  uint32_t dimension = 0;
};

// The training itself, without the interpreter's lock and with the
// generator's: rows labelled with the classes' positions.
FitRun run_fit(DataSet& rows, std::vector<double> weights,
               const TrainParams& params, FitStart& fit) {
  FitRun done;
  py::gil_scoped_release unlocked;
  // The matrix's rows with the labels given (the classes' positions), the
  // examples' own weights where there are some, no test set.
  InMemoryTrainingData data(rows, std::move(weights));
  done.dimension = data.dimension();
  ClassifierTraining training(data, params, &fit.positions);
  // Ctrl-C is looked for after the iterations of each block of draws.
  SignalWatch signals(
      std::max<long long>(1, static_cast<long long>(kBlockDraws) /
                                 std::max<long long>(1, params.batch_size)));
  ClassifierOptions options;
  options.start = fit.from ? &*fit.from : nullptr;
  options.reseed_first = true;
  options.observer_of = [&](size_t) { return &signals; };
  if (!fit.from_variables.empty()) {
    require(fit.from_variables.size() == training.problems(),
            "one row of dual variables a problem");
    options.start_variables = &fit.from_variables;
  }
  if (solver_info(params.solver).keeps_dual_variables)
    options.variables = &done.variables;
  options.class_names = fit.named;
  const std::lock_guard<std::mutex> drawing(generator_lock);
  done.run = train_classifier(training, options);
  return done;
}

// The record of the training, naming the classes as train's model file
// does, with the partitions as the dual solver chose them.
std::string recorded_training(
    const TrainParams& params,
    const std::vector<std::pair<int, double>>& class_weights,
    const std::vector<int>& named, const ClassifierRun& run) {
  TrainParams recorded = params;
  recorded.label_weights.clear();
  if (!named.empty())
    for (const auto& [position, weight] : class_weights)
      recorded.label_weights.emplace_back(named.at(position), weight);
  std::sort(recorded.label_weights.begin(), recorded.label_weights.end());
  if (solver_info(params.solver).has_partitions && !run.results.empty())
    recorded.dual.partitions = run.results[0].dual.partitions;
  record_solver_ran(params, run.results, recorded);
  return training_text(recorded);
}

// The functions' weights (one a row) and bias weights into fitted.
void put_functions(py::dict& fitted, const Model& model, uint32_t dimension) {
  const size_t functions = model.functions.size();
  py::array_t<double> coef({functions, static_cast<size_t>(dimension)});
  py::array_t<double> bias_weights(functions);
  for (size_t f = 0; f < functions; ++f) {
    const std::vector<double> row = model.functions[f].dense_weights(dimension);
    std::copy(row.begin(), row.end(), coef.mutable_data() + f * dimension);
    bias_weights.mutable_data()[f] = model.functions[f].bias_weight;
  }
  fitted["coef"] = coef;
  fitted["bias_weights"] = bias_weights;
}

// The dual variables of each problem (one row a problem), where every
// problem has them; else None.
py::object variables_array(const std::vector<std::vector<double>>& variables,
                           size_t rows_of_x) {
  bool whole = !variables.empty();
  for (const std::vector<double>& v : variables)
    whole = whole && v.size() == rows_of_x;
  if (!whole) return py::none();
  py::array_t<double> rows({variables.size(), rows_of_x});
  for (size_t f = 0; f < variables.size(); ++f)
    std::copy(variables[f].begin(), variables[f].end(),
              rows.mutable_data() + f * rows_of_x);
  return py::object(std::move(rows));
}

// A fit's parameters with its class weights, and its examples' weights,
// checked against its rows and labels.
struct FitInput {
  TrainParams params;
  std::vector<double> weights;
};

FitInput fit_input(const Examples& x, const CArray<int32_t>& labels,
                   const TrainParams& given, int classes,
                   const std::vector<std::pair<int, double>>& class_weights,
                   const py::object& example_weights) {
  const size_t rows = x.rows.examples.size();
  require(labels.ndim() == 1 && static_cast<size_t>(labels.size()) == rows,
          "one label a row");
  require(classes >= 2, "two classes or more");
  FitInput in{given, sample_weights(example_weights, rows)};
  in.params.label_weights = class_weights;
  for (const auto& [position, weight] : class_weights)
    check_weight("class_weight", weight);
  return in;
}

// A fit as train runs it, from srand(params.seed) (seed 1, the state of a
// process that never seeded, when none is given) before each problem.
// labels: each row's class, as its position among the classes (0, 1, ...),
// so that the problems are train's on the file of the classes themselves;
// class_weights: (position, weight) of the classes given one; named: the
// classes as whole numbers where they are (for the training's record), or
// empty. start: None, or (coef, bias_weights, iterations) to continue;
// start_variables: None, or a previous dual fit's variables on these rows.
// Gives the functions' weights and bias weights, what train prints of each
// by field name, the iterations counted in all, and the record of the
// training.
py::dict train(Examples& x, const CArray<int32_t>& labels,
               const TrainParams& given, int classes,
               const std::vector<std::pair<int, double>>& class_weights,
               const std::vector<int>& named, const py::object& example_weights,
               const py::object& start, const py::object& start_variables) {
  const size_t rows = x.rows.examples.size();
  FitInput in =
      fit_input(x, labels, given, classes, class_weights, example_weights);
  TrainParams& params = in.params;
  std::vector<double>& weights = in.weights;
  FitStart fit;
  fit.positions.resize(static_cast<size_t>(classes));
  for (int c = 0; c < classes; ++c) fit.positions[c] = c;
  fit.from = start_model(start, params.bias, fit.positions);
  fit.from_variables = start_variables_of(start_variables, rows);
  if (!named.empty()) fit.named = &named;
  x.rows.labels.assign(labels.data(), labels.data() + labels.size());

  const FitRun done = run_fit(x.rows, std::move(weights), params, fit);
  const ClassifierRun& run = done.run;
  py::dict fitted;
  put_functions(fitted, run.model, done.dimension);
  fitted["results"] = results_by_name(run.results);
  fitted["warning"] = first_warning(run.results, params.dual.tol);
  fitted["iterations"] = run.model.iterations;
  fitted["training"] = recorded_training(params, class_weights, named, run);
  fitted["solver"] = solver_name(params.solver);
  fitted["variables"] = variables_array(done.variables, rows);
  fitted["partitions"] =
      solver_info(params.solver).has_partitions && !run.results.empty()
          ? run.results[0].dual.partitions
          : 0;
  return fitted;
}

// Cross-validation as train -cv runs it (the folds, the path, the walk),
// over the rows labelled with their classes' positions; alphas: None (the
// automatic path of params' cv_path values) or the lambdas. The table by
// column, from the largest lambda down, and the best lambda.
py::dict cross_validate_rows(
    Examples& x, const CArray<int32_t>& labels, const TrainParams& given,
    int classes, const std::vector<std::pair<int, double>>& class_weights,
    const py::object& example_weights, const py::object& alphas) {
  FitInput in =
      fit_input(x, labels, given, classes, class_weights, example_weights);
  TrainParams& params = in.params;
  std::vector<double>& weights = in.weights;
  std::vector<int> positions(static_cast<size_t>(classes));
  for (int c = 0; c < classes; ++c) positions[c] = c;
  CvSettings settings;
  settings.folds = params.cv_folds;
  settings.path = params.cv_path;
  if (!alphas.is_none()) {
    std::ostringstream list;
    for (const double alpha : alphas.cast<std::vector<double>>()) {
      if (!(alpha > 0) || !std::isfinite(alpha))
        throw py::value_error(
            "alphas needs finite numbers above 0, or None, not " +
            py::repr(alphas).cast<std::string>());
      list << (list.tellp() > 0 ? "," : "") << exact_text(alpha);
    }
    require(list.tellp() > 0, "alphas needs one number or more, or None");
    settings.lambdas = read_lambda_list(list.str());
  }
  x.rows.labels.assign(labels.data(), labels.data() + labels.size());
  CvRun run;
  {
    py::gil_scoped_release unlocked;
    run = cross_validate(x.rows, weights, params, settings, &positions);
  }
  const size_t n = run.rows.size();
  py::array_t<double> alpha(n), mean(n), spread(n), hinge(n), gap(n),
      seconds(n);
  py::array_t<long long> rounds(n);
  py::array_t<bool> converged(n);
  for (size_t l = 0; l < n; ++l) {
    const CvRow& r = run.rows[l];
    alpha.mutable_data()[l] = r.lambda;
    mean.mutable_data()[l] = r.mean_accuracy;
    spread.mutable_data()[l] = r.std_accuracy;
    hinge.mutable_data()[l] = r.mean_hinge_loss;
    gap.mutable_data()[l] = r.max_gap;
    rounds.mutable_data()[l] = r.rounds;
    seconds.mutable_data()[l] = r.seconds;
    converged.mutable_data()[l] = r.converged;
  }
  py::dict table;
  table["alphas"] = alpha;
  table["mean_test_score"] = mean;
  table["std_test_score"] = spread;
  table["mean_hinge_loss"] = hinge;
  table["max_gap"] = gap;
  table["rounds"] = rounds;
  table["seconds"] = seconds;
  table["converged"] = converged;
  table["best"] = run.best;
  return table;
}

double score_objective(const Examples& x, const CArray<int32_t>& labels_array,
                       const CArray<double>& weights, double lambda) {
  const std::vector<int> labels = labels_of(x, labels_array);
  require(weights.ndim() == 1, "the weights are one-dimensional");
  py::gil_scoped_release unlocked;
  return model_objective(model_of(weights.data(), weights.size()),
                         InMemoryExamples(x.rows.examples, labels), lambda);
}

// The values of every function of the model (one a row of coef, with its
// bias weight) on every row, as predict -values writes them.
py::array_t<double> decision_values_of(const Examples& x,
                                       const CArray<double>& coef,
                                       const CArray<double>& bias_weights,
                                       double bias) {
  require(coef.ndim() == 2, "the weights are one row a function");
  const size_t functions = static_cast<size_t>(coef.shape(0));
  std::vector<int> labels(functions == 1 ? 2 : functions);
  const Model model = model_of_rows(coef, bias_weights, bias, labels);
  py::array_t<double> values({x.rows.examples.size(), functions});
  std::vector<double> computed;
  {
    py::gil_scoped_release unlocked;
    computed = brisvel::decision_values(model, x.rows.examples);
  }
  std::copy(computed.begin(), computed.end(), values.mutable_data());
  return values;
}

// A model file, as numbers for the estimator.
py::dict read_model(const std::string& path) {
  Model model;
  {
    py::gil_scoped_release unlocked;
    model = load_model(path);
  }
  uint32_t width = model.dimension;
  if (model.source == ModelSource::kPlain)
    for (const IndexValuePair& e : model.functions[0].entries)
      width = std::max<uint32_t>(width, e.index + 1);
  const size_t functions = model.functions.size();
  py::array_t<double> coef({functions, static_cast<size_t>(width)});
  py::array_t<double> bias_weights(functions);
  for (size_t f = 0; f < functions; ++f) {
    const std::vector<double> row = model.functions[f].dense_weights(width);
    std::copy(row.begin(), row.end(), coef.mutable_data() + f * width);
    bias_weights.mutable_data()[f] = model.functions[f].bias_weight;
  }
  py::dict read;
  read["coef"] = coef;
  read["bias_weights"] = bias_weights;
  read["labels"] = model.labels;
  read["bias"] = model.bias;
  read["lambda"] = model.lambda;
  read["training"] = model.training;
  read["iterations"] = model.iterations;
  read["plain"] = model.source == ModelSource::kPlain;
  return read;
}

// Writes the model as train would: the plain format where it holds it,
// else the header format (or the format asked for).
void write_model(const std::string& path, const CArray<double>& coef,
                 const CArray<double>& bias_weights,
                 const std::vector<int>& labels, double bias, double lambda,
                 const std::string& training, long long iterations,
                 const std::string& format_name) {
  const std::optional<ModelFormat> format = model_format_named(format_name);
  require(format.has_value(),
          "model_format needs 'auto', 'plain' or "
          "'header', not '" +
              format_name + "'");
  Model model = model_of_rows(coef, bias_weights, bias, labels);
  model.lambda = lambda;
  model.training = training;
  model.iterations = iterations;
  py::gil_scoped_release unlocked;
  save_model(model, path, *format);
}

// A recorded value as the model file's reader checked it: the same syntax
// (load_model refuses a training line whose values are not of their form).
long long recorded_whole(const std::string& text) {
  long long value = 0;
  require(whole_token(text, value),
          "a recorded value \"" + text + "\" is not a whole number");
  return value;
}

double recorded_number(const std::string& text) {
  double value = 0;
  require(finite_token(text, value),
          "a recorded value \"" + text + "\" is not a finite number");
  return value;
}

// The parameters that a model file records, as the estimator's keywords:
// whole numbers as int, the others as float, "auto", the solver's name,
// switches as bool, and class_weight as a dict of whole labels.
py::dict params_of_training(const std::string& text) {
  py::dict params;
  for (const auto& [key, value] : training_values(text)) {
    for (const ParamRow& param : train_param_table()) {
      if (key != param.key || param.python == nullptr) continue;
      if (param.kind == ParamKind::kLabelWeight) {
        py::dict weights;
        std::istringstream pairs(value);
        std::string pair;
        while (std::getline(pairs, pair, ',')) {
          const size_t colon = pair.find(':');
          if (colon == std::string::npos) continue;
          weights[py::int_(recorded_whole(pair.substr(0, colon)))] =
              recorded_number(pair.substr(colon + 1));
        }
        params[param.python] = weights;
      } else if (param.kind == ParamKind::kOffset && value == "auto") {
        params[param.python] = "auto";
      } else if (param.kind == ParamKind::kName) {
        params[param.python] = value;
      } else if (param.kind == ParamKind::kSwitch) {
        params[param.python] = py::bool_(value == "1");
      } else if (is_whole_column(param)) {
        params[param.python] = recorded_whole(value);
      } else if (param.kind == ParamKind::kPath) {
        params[param.python] = value;
      } else {
        params[param.python] = recorded_number(value);
      }
    }
  }
  return params;
}

// The estimator's defaults, from the table: a number, or None for a
// parameter that is off unless given (and for the solver and the parameters
// of one solver, which follow from what is given).
py::dict train_defaults() {
  py::dict d;
  for (const ParamRow& param : train_param_table()) {
    if (param.python == nullptr || !param.of_a_training) continue;
    const std::optional<double> value = param_default(param);
    if (!value)
      d[param.python] = py::none();
    else if (param.kind == ParamKind::kWhole ||
             param.kind == ParamKind::kChoice)
      d[param.python] = static_cast<long long>(*value);
    else
      d[param.python] = *value;
  }
  return d;
}

// The defaults that train -h states, by the estimator's keywords: a number,
// the solver's word, or None for an option that is off by default (or one
// whose default is told in words).
py::dict option_defaults() {
  py::dict d;
  const TrainParams defaults;
  for (const ParamRow& param : train_param_table()) {
    if (param.python == nullptr || !param.of_a_training) continue;
    if (param.get_default == nullptr) {
      d[param.python] = py::none();
    } else if (param.kind == ParamKind::kName) {
      d[param.python] =
          param.words[static_cast<size_t>(param.get_default(defaults))];
    } else if (param.kind == ParamKind::kSwitch) {
      d[param.python] = param.get_default(defaults) == 1;
    } else if (is_whole_column(param)) {
      d[param.python] = static_cast<long long>(param.get_default(defaults));
    } else {
      d[param.python] = param.get_default(defaults);
    }
  }
  return d;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  let_heaps_grow_in_large_steps();
  pthread_atfork(nullptr, nullptr, in_forked_child);
  register_error_translation();
  m.doc() = "The brisvel library over numpy arrays; use the brisvel package.";
  m.attr("__version__") = brisvel_version();
  m.attr("TRAIN_DEFAULTS") = train_defaults();
  m.attr("OPTION_DEFAULTS") = option_defaults();
  m.def("worker_threads", &worker_threads,
        "The threads that reading and scoring use (OMP_NUM_THREADS).");
  m.def("read_rows", &read_rows, py::arg("path"));

  py::class_<Examples, std::shared_ptr<Examples>>(m, "Examples")
      .def(py::init(&examples_of<double, int32_t>), py::arg("values"),
           py::arg("indices"), py::arg("row_starts"), py::arg("columns"),
           py::arg("bias") = 0.0)
      .def(py::init(&examples_of<double, int64_t>), py::arg("values"),
           py::arg("indices"), py::arg("row_starts"), py::arg("columns"),
           py::arg("bias") = 0.0)
      .def(py::init(&examples_of<float, int32_t>), py::arg("values"),
           py::arg("indices"), py::arg("row_starts"), py::arg("columns"),
           py::arg("bias") = 0.0)
      .def(py::init(&examples_of<float, int64_t>), py::arg("values"),
           py::arg("indices"), py::arg("row_starts"), py::arg("columns"),
           py::arg("bias") = 0.0)
      .def_property_readonly(
          "rows", [](const Examples& x) { return x.rows.examples.size(); })
      .def_property_readonly(
          "dimension", [](const Examples& x) { return x.rows.dimension; });

  py::class_<KeptExamples>(m, "KeptExamples")
      .def(py::init<>())
      .def("examples", &KeptExamples::of, py::arg("values"), py::arg("indices"),
           py::arg("row_starts"), py::arg("columns"), py::arg("bias") = 0.0)
      .def(py::pickle([](const KeptExamples&) { return py::tuple(); },
                      [](const py::tuple&) { return KeptExamples(); }));

  // What a fit of these parameters runs: its solver, mini-batch size and
  // lambda.
  py::class_<TrainParams>(m, "TrainParams")
      .def_property_readonly(
          "solver", [](const TrainParams& p) { return solver_name(p.solver); })
      .def_readonly("batch_size", &TrainParams::batch_size)
      .def_readonly("alpha", &TrainParams::lambda);
  m.def("train_params", &train_params, py::arg("values"),
        "The estimator's parameters checked and mapped as train's options.");

  m.def("train", &train, py::arg("examples"), py::arg("labels"),
        py::arg("params"), py::arg("classes"), py::arg("class_weights"),
        py::arg("named"), py::arg("sample_weight"), py::arg("start"),
        py::arg("start_variables"));
  m.def("cross_validate", &cross_validate_rows, py::arg("examples"),
        py::arg("labels"), py::arg("params"), py::arg("classes"),
        py::arg("class_weights"), py::arg("sample_weight"), py::arg("alphas"));
  m.def("objective", &score_objective, py::arg("examples"), py::arg("labels"),
        py::arg("weights"), py::arg("alpha"));
  m.def("decision_values", &decision_values_of, py::arg("examples"),
        py::arg("coef"), py::arg("bias_weights"), py::arg("bias"));
  m.def("read_model", &read_model, py::arg("path"));
  m.def("write_model", &write_model, py::arg("path"), py::arg("coef"),
        py::arg("bias_weights"), py::arg("labels"), py::arg("bias"),
        py::arg("alpha"), py::arg("training"), py::arg("iterations"),
        py::arg("model_format"));
  m.def("params_of_training", &params_of_training, py::arg("training"));
}
