// A sink whose examples must wait: a reader of one range of a longer text
// (one process's part of a shared file) parses and scores its range now, but
// the sink may take the range's examples only after the ranges before it.
// The deferred sink holds the target's parts (what a split sink keeps of
// each example, such as a score) and hands them to the target, in order,
// when released, so that the target sees what one reader would have given.
#ifndef BRISVEL_DATA_DEFERRED_SINK_H
#define BRISVEL_DATA_DEFERRED_SINK_H

#include <cstdint>
#include <memory>
#include <vector>

#include "data/example_sink.h"

class DeferredSink : public ExampleSink {
 public:
  // target must give parts (new_part).
  explicit DeferredSink(ExampleSink& target) : target(target) {}
  void add(const ParsedExample& example) override;
  std::unique_ptr<ExampleSink> new_part() override;
  void append_part(ExampleSink& part) override;

  // Appends the held parts to the target in order, and forgets them.
  void release();

  ExampleSink& target;
  uint64_t examples = 0;  // the examples taken so far

 private:
  std::vector<std::unique_ptr<ExampleSink>> held;
  bool adding_to_last = false;  // whether add() continues the last part
};

#endif
