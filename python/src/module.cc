// The Python module brisvel._core: the library's reader, trainer and
// scores over numpy arrays. The package's Python code checks the arguments
// and shapes the results; here the arrays are taken and made without a
// copy where the layouts agree, the interpreter's lock is released while
// the library works, and the library's errors become Python exceptions.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "data/WeightVector.h"
#include "data/csr.h"
#include "data/data_parser.h"
#include "data/data_reader.h"
#include "data/model_file.h"
#include "data/runtime.h"
#include "data/threads.h"
#include "options/train_params.h"
#include "owned_array.h"
#include "python_errors.h"
#include "training/epochs.h"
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

template <class Index>
std::unique_ptr<Examples> examples_of(const CArray<double>& values,
                                      const CArray<Index>& indices,
                                      const CArray<Index>& row_starts,
                                      uint64_t columns) {
  require(values.ndim() == 1 && indices.ndim() == 1 && row_starts.ndim() == 1,
          "the arrays of a sparse matrix are one-dimensional");
  require(row_starts.size() >= 1,
          "a sparse matrix has one row start more "
          "than rows");
  require(values.size() == indices.size(),
          "a sparse matrix has as many values as indices");
  const CsrArrays<Index> arrays{row_starts.data(),
                                static_cast<size_t>(row_starts.size() - 1),
                                indices.data(),
                                values.data(),
                                static_cast<size_t>(indices.size()),
                                columns};
  auto examples = std::make_unique<Examples>();
  std::optional<std::string> problem;
  {
    py::gil_scoped_release unlocked;
    problem = examples_of_rows(arrays, examples->rows);
  }
  require(!problem, "not a sparse matrix of rows: " + problem.value_or(""));
  return examples;
}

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
    if (overflow != 0) v.integer = overflow > 0 ? LLONG_MAX : LLONG_MIN;
  } else if (py::isinstance(value, numbers.attr("Real"))) {
    v.form = ParamValue::Form::kReal;
    v.real = py::float_(value.cast<py::object>());
  } else if (py::isinstance<py::str>(value)) {
    v.form = ParamValue::Form::kWord;
    v.word = value.cast<std::string>();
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
  for (const ParamSpec& spec : train_param_table())
    if (values.contains(spec.python))
      given.emplace_back(spec.key, param_value(values[spec.python]));
  TrainParams params;
  if (std::optional<std::string> problem =
          read_train_params(given, ParamFront::kPython, params))
    throw py::value_error(*problem);
  return params;
}

// One training as train runs it, from srand(params.seed) (seed 1, the
// state of a process that never seeded, when none is given): (weights,
// objective, squared norm, hinge loss, training error, passes made or 0,
// and the line train warns with when a run in passes ended far from
// converged, or None).
py::tuple train(const Examples& x, const CArray<int32_t>& labels_array,
                const TrainParams& params) {
  const std::vector<int> labels = labels_of(x, labels_array);
  std::vector<double> weights;
  TrainResults results;
  {
    py::gil_scoped_release unlocked;
    check_trainable(labels.size(), params);
    const DataSet no_test;
    InMemorySource source(x.rows.examples, labels);
    InMemoryScoringSet train_set(x.rows.examples, labels);
    InMemoryScoringSet test_set(no_test);
    CRandGenerator generator;
    const std::lock_guard<std::mutex> drawing(generator_lock);
    srand(params.seeded ? params.seed : 1);
    results =
        run_training(source, train_set, test_set, x.rows.dimension, params,
                     generator, nullptr, [&](const WeightVector& w) {
                       weights = Model(w).dense_weights(w.dimension);
                     });
  }
  const std::optional<std::string> warning =
      convergence_warning(results, ParamFront::kPython);
  return py::make_tuple(owned_array<double>(std::move(weights)),
                        results.obj_value, results.norm_value,
                        results.loss_value, results.zero_one_value,
                        results.passes.epochs,
                        warning ? py::object(py::str(*warning)) : py::none());
}

double score_objective(const Examples& x, const CArray<int32_t>& labels_array,
                       const CArray<double>& weights, double lambda) {
  const std::vector<int> labels = labels_of(x, labels_array);
  require(weights.ndim() == 1, "the weights are one-dimensional");
  py::gil_scoped_release unlocked;
  return model_objective(model_of(weights.data(), weights.size()),
                         InMemoryExamples(x.rows.examples, labels), lambda);
}

// <w_j, x_i> for every row i and every row j of weights, as predict
// computes the decision value.
py::array_t<double> decision_values(const Examples& x,
                                    const CArray<double>& weights) {
  require(weights.ndim() == 2, "the weights are one row a class");
  const size_t models = static_cast<size_t>(weights.shape(0));
  const uint64_t width = static_cast<uint64_t>(weights.shape(1));
  py::array_t<double> values({x.rows.examples.size(), models});
  double* out = values.mutable_data();
  const double* w = weights.data();
  {
    py::gil_scoped_release unlocked;
    for (size_t j = 0; j < models; ++j) {
      const std::vector<double> products =
          model_products(model_of(w + j * width, width), x.rows.examples);
      for (size_t i = 0; i < products.size(); ++i)
        out[i * models + j] = products[i];
    }
  }
  return values;
}

// The estimator's defaults, from the table: a number, or None for a
// parameter that is off unless given.
py::dict train_defaults() {
  py::dict d;
  for (const ParamSpec& spec : train_param_table()) {
    const std::optional<double> value = param_default(spec);
    if (!value)
      d[spec.python] = py::none();
    else if (spec.kind == ParamKind::kWhole || spec.kind == ParamKind::kChoice)
      d[spec.python] = static_cast<long long>(*value);
    else
      d[spec.python] = *value;
  }
  return d;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  let_heaps_grow_in_large_steps();
  register_error_translation();
  m.doc() = "The brisvel library over numpy arrays; use the brisvel package.";
  m.attr("__version__") = brisvel_version();
  m.attr("TRAIN_DEFAULTS") = train_defaults();
  m.def("worker_threads", &worker_threads,
        "The threads that reading and scoring use (OMP_NUM_THREADS).");
  m.def("read_rows", &read_rows, py::arg("path"));

  py::class_<Examples>(m, "Examples")
      .def(py::init(&examples_of<int32_t>), py::arg("values"),
           py::arg("indices"), py::arg("row_starts"), py::arg("columns"))
      .def(py::init(&examples_of<int64_t>), py::arg("values"),
           py::arg("indices"), py::arg("row_starts"), py::arg("columns"))
      .def_property_readonly(
          "rows", [](const Examples& x) { return x.rows.examples.size(); })
      .def_property_readonly(
          "dimension", [](const Examples& x) { return x.rows.dimension; });

  py::class_<TrainParams>(m, "TrainParams");
  m.def("train_params", &train_params, py::arg("values"),
        "The estimator's parameters checked and mapped as train's options.");

  m.def("train", &train, py::arg("examples"), py::arg("labels"),
        py::arg("params"));
  m.def("objective", &score_objective, py::arg("examples"), py::arg("labels"),
        py::arg("weights"), py::arg("alpha"));
  m.def("decision_values", &decision_values, py::arg("examples"),
        py::arg("weights"));
}
