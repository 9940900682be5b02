// Scoring a model on examples: a data file as it is read (each example
// meets the model when it is parsed and only what the result needs is kept,
// a hinge argument or decision values, so memory holds the model and the
// reader's buffers, not the data), or examples held in memory. Both sinks
// can be split: parts are scored on the reader's threads and taken over in
// file order, so sums and outputs are those of one thread.
#ifndef BRISVEL_TRAINING_STREAMED_SCORING_H
#define BRISVEL_TRAINING_STREAMED_SCORING_H

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "data/formats/model_file.h"
#include "data/readers/example_sinks.h"
#include "training/sampling.h"
#include "training/scoring.h"

namespace brisvel {

// The evaluator's objective of a model of one function (the plain format's):
// lambda / 2 * |w|^2 + the mean hinge loss, the losses summed in file order.
// Its data hold the labels 1 and -1.
class ObjectiveSink : public ExampleSink {
 public:
  explicit ObjectiveSink(const Model& model) : model(model) {}
  void add(const ParsedExample& example) override;
  std::unique_ptr<ExampleSink> new_part() override;
  void append_part(ExampleSink& part) override;
  // Takes the products <w, x> of the next examples and their labels.
  void add_products(const double* products, const int* labels, size_t count);

  // NaN for a file without examples: the mean of no losses is 0 / 0.
  double objective(double lambda) const;

  const Model& model;
  LossSum losses;
  uint64_t examples = 0;
};

// predict's output: per example the label that the model gives it
// (Model::label_of) and, with write_values, the decision values, one a
// function. Any whole number is a label of the data; those the model knows
// are counted (labelled), and correct counts the written labels that are
// theirs.
class PredictionSink : public ExampleSink {
 public:
  PredictionSink(const Model& model, std::ostream& out, bool write_values)
      : model(model), out(out), write_values(write_values) {}
  void add(const ParsedExample& example) override;
  std::unique_ptr<ExampleSink> new_part() override;
  void append_part(ExampleSink& part) override;
  LabelRule label_rule() const override { return LabelRule::kIntegers; }

  const Model& model;
  std::ostream& out;
  bool write_values;
  uint64_t examples = 0;
  uint64_t labelled = 0;
  uint64_t correct = 0;

 private:
  void write(const double* values, int label);
  std::vector<double> scratch;
};

// The decision values of examples held in memory, on every thread: the
// model's functions' values of example i at i * functions + f.
std::vector<double> decision_values(const Model& model,
                                    const std::vector<ExampleView>& examples);

// The evaluator's objective of the model on examples held in memory, with
// the bits that test_objective prints for the same data and model file.
double model_objective(const Model& model, const InMemoryExamples& examples,
                       double lambda);

}  // namespace brisvel

#endif
