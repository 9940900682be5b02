#include "data/example_sink.h"

void DataSetSink::add(const ParsedExample& example) {
  labels.push_back(example.label);
  examples.emplace_back().pairs.assign(example.pairs,
                                       example.pairs + example.size);
  if (example.dimension >= dimension) dimension = example.dimension;
}
