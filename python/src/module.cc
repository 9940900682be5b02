// The Python module brisvel._core: the library's reader, trainer and
// scores over numpy arrays. The package's Python code checks the arguments
// and shapes the results; here the arrays are taken and made without a
// copy where the layouts agree, the interpreter's lock is released while
// the library works, and the library's errors become Python exceptions.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "data/WeightVector.h"
#include "data/csr_examples.h"
#include "data/csr_sink.h"
#include "data/data_parser.h"
#include "data/data_reader.h"
#include "data/version.h"
#include "data/worker_threads.h"
#include "owned_array.h"
#include "python_errors.h"
#include "training/example_source.h"
#include "training/measurement.h"
#include "training/random_generator.h"
#include "training/scoring_set.h"
#include "training/train_params.h"
#include "training/training.h"

namespace py = pybind11;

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
  std::vector<simple_sparse_vector> rows;
  uint32_t dimension = 0;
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
  std::string problem;
  {
    py::gil_scoped_release unlocked;
    problem = examples_of_rows(arrays, examples->rows);
  }
  require(problem.empty(), "not a sparse matrix of rows: " + problem);
  examples->dimension = static_cast<uint32_t>(columns);
  return examples;
}

std::vector<int> labels_of(const Examples& x, const CArray<int32_t>& labels) {
  require(
      labels.ndim() == 1 && static_cast<size_t>(labels.size()) == x.rows.size(),
      "one label a row");
  std::vector<int> copied(labels.data(), labels.data() + labels.size());
  for (int label : copied)
    require(label == 1 || label == -1, "labels are 1 or -1");
  return copied;
}

// The weights as the model file writes them: a coordinate stored as 0 is
// 0, the others multiplier * value.
std::vector<double> model_weights(const WeightVector& w) {
  std::vector<double> weights(w.dimension, 0.0);
  for (uint32_t i = 0; i < w.dimension; ++i)
    if (w.values[i] != 0) weights[i] = w.multiplier * w.values[i];
  return weights;
}

// The weights as a vector of the library, its squared norm summed in
// coordinate order as the loader of a model file sums it.
std::unique_ptr<WeightVector> weight_vector(const double* weights,
                                            uint64_t size) {
  require(size <= uint64_t(kLargestIndex) + 1,
          "a weight vector has at most 4294967295 coordinates");
  auto w = std::make_unique<WeightVector>(static_cast<uint32_t>(size));
  for (uint64_t i = 0; i < size; ++i) w->values[i] = weights[i];
  w->recompute_norm();
  return w;
}

// The parameters as train maps its options: -avg N is num_avg > 0, -valid
// N num_valid > 0.
TrainParams params_of(double lambda, int num_iters, int batch_size,
                      int eta_rule, double eta_const, double eta_offset,
                      bool eta_offset_auto, int proj_rule, double proj_const,
                      int num_avg, int num_valid) {
  TrainParams params =
      num_valid > 0
          ? validating_params(lambda, num_iters, batch_size, num_valid,
                              eta_rule, eta_const, proj_rule, proj_const)
          : contract_params(lambda, num_iters, batch_size, eta_rule, eta_const,
                            proj_rule, proj_const);
  if (num_avg > 0) {
    params.trainer = TrainerKind::kAverage;
    params.num_avg = num_avg;
  }
  params.eta_offset = eta_offset;
  params.eta_offset_auto = eta_offset_auto;
  return params;
}

// One training from srand(seed), as train runs it (seed 1 is the state of
// a process that never seeded): (weights, objective, squared norm, hinge
// loss, training error).
py::tuple train(const Examples& x, const CArray<int32_t>& labels_array,
                const TrainParams& params, unsigned int seed) {
  const std::vector<int> labels = labels_of(x, labels_array);
  std::vector<double> weights;
  TrainResults results;
  {
    py::gil_scoped_release unlocked;
    check_trainable(labels.size(), params);
    const std::vector<simple_sparse_vector> no_examples;
    const std::vector<int> no_labels;
    InMemorySource source(x.rows, labels);
    InMemoryScoringSet train_set(x.rows, labels);
    InMemoryScoringSet test_set(no_examples, no_labels);
    CRandGenerator generator;
    const std::lock_guard<std::mutex> drawing(generator_lock);
    srand(seed);
    results = run_training(
        source, train_set, test_set, x.dimension, params, generator, nullptr,
        [&](const WeightVector& w) { weights = model_weights(w); });
  }
  return py::make_tuple(owned_array<double>(std::move(weights)),
                        results.obj_value, results.norm_value,
                        results.loss_value, results.zero_one_value);
}

double score_objective(const Examples& x, const CArray<int32_t>& labels_array,
                       const CArray<double>& weights, double lambda) {
  const std::vector<int> labels = labels_of(x, labels_array);
  require(weights.ndim() == 1, "the weights are one-dimensional");
  py::gil_scoped_release unlocked;
  const auto w = weight_vector(weights.data(), weights.size());
  return objective(*w, InMemoryScoringSet(x.rows, labels), lambda);
}

// Below this many rows one thread scores them.
constexpr size_t kParallelRows = 4096;

// <w_j, x_i> for every row i and every row j of weights, as predict
// computes the decision value.
py::array_t<double> decision_values(const Examples& x,
                                    const CArray<double>& weights) {
  require(weights.ndim() == 2, "the weights are one row a class");
  const size_t models = static_cast<size_t>(weights.shape(0));
  const uint64_t width = static_cast<uint64_t>(weights.shape(1));
  py::array_t<double> values({x.rows.size(), models});
  double* out = values.mutable_data();
  const double* w = weights.data();
  {
    py::gil_scoped_release unlocked;
    std::vector<std::unique_ptr<WeightVector>> vectors;
    for (size_t j = 0; j < models; ++j)
      vectors.push_back(weight_vector(w + j * width, width));
    const long rows = static_cast<long>(x.rows.size());
    const int threads = x.rows.size() < kParallelRows ? 1 : worker_threads();
#pragma omp parallel for num_threads(threads) schedule(static)
    for (long i = 0; i < rows; ++i)
      for (size_t j = 0; j < models; ++j)
        out[i * models + j] = *vectors[j] * x.rows[i];
  }
  return values;
}

int rule_number(StepRule rule) {
  int number = 0;
  while (step_rule_of(number) != rule) ++number;
  return number;
}

int rule_number(ProjectionRule rule) {
  int number = 0;
  while (projection_rule_of(number) != rule) ++number;
  return number;
}

// The defaults of train, which the estimator's parameters take.
py::dict train_defaults() {
  const TrainParams defaults;
  py::dict d;
  d["alpha"] = defaults.lambda;
  d["n_iter"] = defaults.num_iters;
  d["batch_size"] = defaults.batch_size;
  d["eta_rule"] = rule_number(defaults.step_rule);
  d["eta_const"] = defaults.eta_const;
  d["eta_offset"] = defaults.eta_offset;
  d["proj_rule"] = rule_number(defaults.projection);
  d["proj_const"] = defaults.proj_const;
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
      .def_property_readonly("rows",
                             [](const Examples& x) { return x.rows.size(); })
      .def_property_readonly("dimension",
                             [](const Examples& x) { return x.dimension; });

  py::class_<TrainParams>(m, "TrainParams")
      .def(py::init(&params_of), py::arg("alpha"), py::arg("n_iter"),
           py::arg("batch_size"), py::arg("eta_rule"), py::arg("eta_const"),
           py::arg("eta_offset"), py::arg("eta_offset_auto"),
           py::arg("proj_rule"), py::arg("proj_const"), py::arg("num_avg"),
           py::arg("num_valid"));

  m.def("train", &train, py::arg("examples"), py::arg("labels"),
        py::arg("params"), py::arg("seed"));
  m.def("objective", &score_objective, py::arg("examples"), py::arg("labels"),
        py::arg("weights"), py::arg("alpha"));
  m.def("decision_values", &decision_values, py::arg("examples"),
        py::arg("weights"));
}
