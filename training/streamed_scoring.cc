#include "training/streamed_scoring.h"

#include <ostream>

#include "training/hinge.h"
#include "training/predictions.h"

namespace {

// What a part keeps of each example: its model product and label.
class ScoredPart : public ExampleSink {
 public:
  explicit ScoredPart(const ScoringModel& model) : model(model) {}
  void add(const ParsedExample& e) override {
    products.push_back(model.dot(e.pairs, e.size));
    labels.push_back(e.label);
  }
  const ScoringModel& model;
  std::vector<double> products;
  std::vector<int> labels;
};

}  // namespace

void ObjectiveSink::add(const ParsedExample& e) {
  const double argument = hinge_of_product(model.dot(e.pairs, e.size), e.label);
  losses.add(&argument, 1);
  ++examples;
}

std::unique_ptr<ExampleSink> ObjectiveSink::new_part() {
  return std::make_unique<ScoredPart>(model);
}

void ObjectiveSink::append_part(ExampleSink& part) {
  ScoredPart& scored = static_cast<ScoredPart&>(part);
  std::vector<double>& arguments = scored.products;
  for (size_t i = 0; i < arguments.size(); ++i)
    arguments[i] = hinge_of_product(arguments[i], scored.labels[i]);
  losses.add(arguments.data(), arguments.size());
  examples += arguments.size();
}

double ObjectiveSink::objective(double lambda) const {
  return (model.squared_norm * lambda) * 0.5 +
         losses.sums[0] / static_cast<double>(examples);
}

void PredictionSink::write(double value, int label) {
  const int predicted = predicted_label(value);
  out << predicted;
  if (write_values) out << " " << value;
  out << "\n";
  ++examples;
  if (predicted == label) ++correct;
}

void PredictionSink::add(const ParsedExample& e) {
  write(model.dot(e.pairs, e.size), e.label);
}

std::unique_ptr<ExampleSink> PredictionSink::new_part() {
  return std::make_unique<ScoredPart>(model);
}

void PredictionSink::append_part(ExampleSink& part) {
  const ScoredPart& scored = static_cast<const ScoredPart&>(part);
  for (size_t i = 0; i < scored.products.size(); ++i)
    write(scored.products[i], scored.labels[i]);
}
