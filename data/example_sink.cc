/*
 * Collects parsed examples and their labels in parallel, either one at a time or through parts
 * filled separately and then joined, where the order of the append_part calls sets the order of
 * the examples.
 */
#include "data/example_sink.h"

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
  // The cast is unchecked, so part must come from this class's new_part().
  DataSet& from = static_cast<DataSetPart&>(part).set;
  for (simple_sparse_vector& x : from.examples)
    examples.push_back(std::move(x));
  labels.insert(labels.end(), from.labels.begin(), from.labels.end());
  if (!from.labels.empty() && from.dimension >= dimension)
    dimension = from.dimension;
  // Leaves the part empty, so appending it again would add nothing.
  from = DataSet();
}
