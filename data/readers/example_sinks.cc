#include "data/readers/example_sinks.h"

namespace brisvel {

void DataSetSink::add(const ParsedExample& example) {
  if (bias != 0)
    set.add_with_bias(example.pairs, example.size, example.label,
                      example.dimension, bias);
  else
    set.add(example.pairs, example.size, example.label, example.dimension);
}

namespace {

// A part owns the examples it has read until they are appended. The set is
// a base constructed before the sink, which sets its bias.
struct OwnDataSet {
  DataSet own;
};

class DataSetPart : private OwnDataSet, public DataSetSink {
 public:
  DataSetPart(LabelRule labels, double bias) : DataSetSink(own, labels, bias) {}
  using OwnDataSet::own;
};

// The same for the contract's sequences.
class VectorPart : public VectorSink {
 public:
  VectorPart() : VectorSink(examples_read, labels_read, dimension_read) {}
  std::vector<simple_sparse_vector> examples_read;
  std::vector<int> labels_read;
  uint32_t dimension_read = 0;
};

}  // namespace

std::unique_ptr<ExampleSink> DataSetSink::new_part() {
  return std::make_unique<DataSetPart>(labels, bias);
}

void DataSetSink::append_part(ExampleSink& part) {
  set.append(std::move(static_cast<DataSetPart&>(part).own));
}

void VectorSink::add(const ParsedExample& example) {
  labels.push_back(example.label);
  examples.emplace_back().pairs.assign(example.pairs,
                                       example.pairs + example.size);
  if (example.dimension >= dimension) dimension = example.dimension;
}

std::unique_ptr<ExampleSink> VectorSink::new_part() {
  return std::make_unique<VectorPart>();
}

void VectorSink::append_part(ExampleSink& part) {
  VectorPart& from = static_cast<VectorPart&>(part);
  for (simple_sparse_vector& x : from.examples_read)
    examples.push_back(std::move(x));
  labels.insert(labels.end(), from.labels_read.begin(), from.labels_read.end());
  if (!from.labels_read.empty() && from.dimension_read >= dimension)
    dimension = from.dimension_read;
  from.examples_read.clear();
  from.labels_read.clear();
}

namespace {

// The target's part, kept when the reader is done with it.
class HeldPart : public ExampleSink {
 public:
  explicit HeldPart(std::unique_ptr<ExampleSink> part)
      : part(std::move(part)) {}
  void add(const ParsedExample& example) override {
    part->add(example);
    ++examples;
  }
  std::unique_ptr<ExampleSink> part;
  uint64_t examples = 0;
};

}  // namespace

// Examples given one by one (a reader of one thread) go to a part of their
// own, after the parts appended before them.
void DeferredSink::add(const ParsedExample& example) {
  if (!adding_to_last) {
    held.push_back(target.new_part());
    adding_to_last = true;
  }
  held.back()->add(example);
  ++examples;
}

std::unique_ptr<ExampleSink> DeferredSink::new_part() {
  return std::make_unique<HeldPart>(target.new_part());
}

void DeferredSink::append_part(ExampleSink& part) {
  HeldPart& done = static_cast<HeldPart&>(part);
  held.push_back(std::move(done.part));
  examples += done.examples;
  adding_to_last = false;
}

void DeferredSink::release() {
  for (const std::unique_ptr<ExampleSink>& part : held)
    target.append_part(*part);
  held.clear();
  adding_to_last = false;
}

}  // namespace brisvel
