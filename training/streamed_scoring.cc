#include "training/streamed_scoring.h"

#include <algorithm>
#include <ostream>

#include "data/threads.h"

namespace brisvel {

namespace {

// What a part keeps of each example: its model product and label.
class ScoredPart : public ExampleSink {
 public:
  explicit ScoredPart(const Model& model) : model(model) {}
  void add(const ParsedExample& e) override {
    products.push_back(model.dot(ExampleView(e.pairs, e.size)));
    labels.push_back(e.label);
  }
  const Model& model;
  std::vector<double> products;
  std::vector<int> labels;
};

// Below this many examples one thread scores them.
constexpr size_t kParallelExamples = 4096;

}  // namespace

void ObjectiveSink::add(const ParsedExample& e) {
  const double argument =
      hinge_of_product(model.dot(ExampleView(e.pairs, e.size)), e.label);
  losses.add(&argument, 1);
  ++examples;
}

std::unique_ptr<ExampleSink> ObjectiveSink::new_part() {
  return std::make_unique<ScoredPart>(model);
}

void ObjectiveSink::add_products(const double* products, const int* labels,
                                 size_t count) {
  std::vector<double> arguments(count);
  for (size_t i = 0; i < count; ++i)
    arguments[i] = hinge_of_product(products[i], labels[i]);
  losses.add(arguments.data(), count);
  examples += count;
}

void ObjectiveSink::append_part(ExampleSink& part) {
  const ScoredPart& scored = static_cast<const ScoredPart&>(part);
  add_products(scored.products.data(), scored.labels.data(),
               scored.products.size());
}

double ObjectiveSink::objective(double lambda) const {
  return (model.squared_norm * lambda) * 0.5 +
         losses.sums[0] / static_cast<double>(examples);
}

void PredictionSink::write(double value, int label) {
  const int predicted = model.label_of(value);
  out << predicted;
  if (write_values) out << " " << value;
  out << "\n";
  ++examples;
  if (predicted == label) ++correct;
}

void PredictionSink::add(const ParsedExample& e) {
  write(model.dot(ExampleView(e.pairs, e.size)), e.label);
}

std::unique_ptr<ExampleSink> PredictionSink::new_part() {
  return std::make_unique<ScoredPart>(model);
}

void PredictionSink::append_part(ExampleSink& part) {
  const ScoredPart& scored = static_cast<const ScoredPart&>(part);
  for (size_t i = 0; i < scored.products.size(); ++i)
    write(scored.products[i], scored.labels[i]);
}

std::vector<double> model_products(const Model& model,
                                   const std::vector<ExampleView>& examples) {
  std::vector<double> products(examples.size());
  const size_t rows = examples.size();
  const int threads = threads_for(rows, kParallelExamples);
  const size_t pieces = threads == 1 ? 1 : size_t(threads) * 4;
  parallel_for(pieces, threads, [&](size_t piece, int) {
    const size_t end = rows * (piece + 1) / pieces;
    for (size_t i = rows * piece / pieces; i < end; ++i)
      products[i] = model.dot(examples[i]);
  });
  return products;
}

double model_objective(const Model& model, const InMemoryExamples& examples,
                       double lambda) {
  const size_t count =
      std::min(examples.examples.size(), examples.labels.size());
  const std::vector<double> products = model_products(model, examples.examples);
  ObjectiveSink sink(model);
  sink.add_products(products.data(), examples.labels.data(), count);
  sink.examples = examples.examples.size();
  return sink.objective(lambda);
}

}  // namespace brisvel
