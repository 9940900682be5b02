/*
 * Turns a model and a run of examples into an objective or into prediction lines. A sink takes
 * examples one by one through add, or is split: new_part gives out a ScoredPart, which only
 * records raw decision values and labels, and append_part replays that record in the parent.
 * Totals and output are thus made in the parent alone, so parts must be appended in file order.
 * The in-memory functions at the end fill one flat array of values on threads instead.
 */
#include "training/streamed_scoring.h"

#include <algorithm>
#include <ostream>

#include "data/system/threads.h"

namespace brisvel {

namespace {

// What a part keeps of each example: its decision values and label.
class ScoredPart : public ExampleSink {
 public:
  // The parent passes its own label rule, so a part's labels are held to the same rule as the
  // parent's.
  ScoredPart(const Model& model, LabelRule labels)
      : model(model), labels_taken(labels) {}
  void add(const ParsedExample& e) override {
    const ExampleView x(e.pairs, e.size);
    // Appends one value per function: with 3 functions, example 2 fills places 6 to 8.
    // PredictionSink::append_part finds an example's values by this layout.
    for (size_t f = 0; f < model.functions.size(); ++f)
      values.push_back(model.decision_value(f, x));
    labels.push_back(e.label);
  }
  LabelRule label_rule() const override { return labels_taken; }

  const Model& model;
  const LabelRule labels_taken;
  std::vector<double> values;
  std::vector<int> labels;
};

// Below this many examples one thread scores them.
constexpr size_t kParallelExamples = 4096;

}  // namespace

void ObjectiveSink::add(const ParsedExample& e) {
  const double argument = hinge_of_product(
      model.decision_value(0, ExampleView(e.pairs, e.size)), e.label);
  losses.add(&argument, &e.label, nullptr, 1);
  ++examples;
}

std::unique_ptr<ExampleSink> ObjectiveSink::new_part() {
  return std::make_unique<ScoredPart>(model, label_rule());
}

void ObjectiveSink::add_products(const double* products, const int* labels,
                                 size_t count) {
  std::vector<double> arguments(count);
  for (size_t i = 0; i < count; ++i)
    arguments[i] = hinge_of_product(products[i], labels[i]);
  losses.add(arguments.data(), labels, nullptr, count);
  examples += count;
}

// The cast is unchecked, so part must come from new_part. Values and labels are paired by index,
// which holds only for a model of one function.
void ObjectiveSink::append_part(ExampleSink& part) {
  const ScoredPart& scored = static_cast<const ScoredPart&>(part);
  add_products(scored.values.data(), scored.labels.data(),
               scored.labels.size());
}

double ObjectiveSink::objective(double lambda) const {
  return (model.functions[0].squared_norm * lambda) * 0.5 +
         losses.sums[0] / static_cast<double>(examples);
}

void PredictionSink::write(const double* values, int label) {
  const int predicted = model.label_of(values);
  out << predicted;
  if (write_values)
    for (size_t f = 0; f < model.functions.size(); ++f) out << " " << values[f];
  out << "\n";
  ++examples;
  // A label the model does not know still gets its output line and counts in examples, but not in
  // labelled or correct.
  if (!model.knows(label)) return;
  ++labelled;
  if (predicted == label) ++correct;
}

void PredictionSink::add(const ParsedExample& e) {
  const ExampleView x(e.pairs, e.size);
  scratch.resize(model.functions.size());
  for (size_t f = 0; f < scratch.size(); ++f)
    scratch[f] = model.decision_value(f, x);
  write(scratch.data(), e.label);
}

std::unique_ptr<ExampleSink> PredictionSink::new_part() {
  return std::make_unique<ScoredPart>(model, label_rule());
}

void PredictionSink::append_part(ExampleSink& part) {
  const ScoredPart& scored = static_cast<const ScoredPart&>(part);
  const size_t functions = model.functions.size();
  for (size_t i = 0; i < scored.labels.size(); ++i)
    write(scored.values.data() + i * functions, scored.labels[i]);
}

namespace {

// The decision values of the model's first `functions` functions for every
// example, example by example, in pieces on threads.
std::vector<double> values_of(const Model& model, size_t functions,
                              const std::vector<ExampleView>& examples) {
  std::vector<double> values(examples.size() * functions);
  const size_t rows = examples.size();
  const int threads = threads_for(rows, kParallelExamples);
  const size_t pieces = threads == 1 ? 1 : size_t(threads) * 4;
  parallel_for(pieces, threads, [&](size_t piece, int) {
    // Neighbouring pieces share a bound, so no row is missed or scored twice: 10 rows in 4 pieces
    // split at 0, 2, 5, 7 and 10. A piece writes only its own rows' places, so no lock is needed.
    const size_t end = rows * (piece + 1) / pieces;
    for (size_t i = rows * piece / pieces; i < end; ++i)
      for (size_t f = 0; f < functions; ++f)
        values[i * functions + f] = model.decision_value(f, examples[i]);
  });
  return values;
}

}  // namespace

std::vector<double> decision_values(const Model& model,
                                    const std::vector<ExampleView>& examples) {
  return values_of(model, model.functions.size(), examples);
}

double model_objective(const Model& model, const InMemoryExamples& examples,
                       double lambda) {
  const size_t count =
      std::min(examples.examples.size(), examples.labels.size());
  const std::vector<double> products = values_of(model, 1, examples.examples);
  ObjectiveSink sink(model);
  sink.add_products(products.data(), examples.labels.data(), count);
  // add_products has counted only the pairs with a label; the mean is taken over the number of
  // examples, so the count is set again before objective divides by it.
  sink.examples = examples.examples.size();
  return sink.objective(lambda);
}

}  // namespace brisvel
