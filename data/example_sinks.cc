#include "data/example_sinks.h"

namespace brisvel {

void DataSetSink::add(const ParsedExample& example) {
  labels.push_back(example.label);
  examples.emplace_back().pairs.assign(example.pairs,
                                       example.pairs + example.size);
  if (example.dimension >= dimension) dimension = example.dimension;
}

namespace {

// A part owns the examples it has read until they are appended.
class DataSetPart : public DataSetSink {
 public:
  DataSetPart() : DataSetSink(set) {}
  DataSet set;
};

}  // namespace

std::unique_ptr<ExampleSink> DataSetSink::new_part() {
  return std::make_unique<DataSetPart>();
}

void DataSetSink::append_part(ExampleSink& part) {
  DataSet& from = static_cast<DataSetPart&>(part).set;
  for (simple_sparse_vector& x : from.examples)
    examples.push_back(std::move(x));
  labels.insert(labels.end(), from.labels.begin(), from.labels.end());
  if (!from.labels.empty() && from.dimension >= dimension)
    dimension = from.dimension;
  from = DataSet();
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
