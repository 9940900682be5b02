// Where the data parser hands each example it reads: appended to a data set
// (the reader's default), scored and dropped (a streamed evaluator), stored
// as compressed sparse rows (a matrix for Python, csr.h), or held back until
// the ranges before it are done (one process's part of a shared file).
#ifndef BRISVEL_DATA_READERS_EXAMPLE_SINKS_H
#define BRISVEL_DATA_READERS_EXAMPLE_SINKS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "data/simple_sparse_vec_hash.h"

namespace brisvel {

// Which labels a sink takes: 1 and -1 (the evaluator's and the contract's
// data format), or any whole number of an int (the tools that make classes
// of them).
enum class LabelRule { kSigns, kIntegers };

// One parsed line. The pairs live in the parser's scratch space and are
// valid only during the call that receives them.
struct ParsedExample {
  int label;
  const IndexValuePair* pairs;
  size_t size;
  uint32_t dimension;  // the largest index plus one; 1 for no pairs
};

// A sink takes the examples of a text in file order. A sink that can be
// split lets a reader parse parts of the text on several threads: each part
// goes to a sink of its own (new_part), and the parts are handed back in
// file order (append_part), so the sink sees exactly what one thread would
// have given it.
class ExampleSink {
 public:
  virtual ~ExampleSink() = default;
  virtual void add(const ParsedExample& example) = 0;
  // A sink for one part of the text, or nullptr when this sink takes its
  // examples in one piece.
  virtual std::unique_ptr<ExampleSink> new_part() { return nullptr; }
  // Takes over the examples of a part made by new_part.
  virtual void append_part(ExampleSink& /*part*/) {}
  // The text to come holds at most this many pairs (a part's range: its
  // colons, and added_pairs() a line), so that a sink that stores them can
  // size its storage once.
  virtual void expect_pairs(size_t /*count*/) {}
  // The labels the sink takes; the parser refuses a line with any other.
  virtual LabelRule label_rule() const { return LabelRule::kSigns; }
  // The pairs the sink adds to each example after its own (a bias feature).
  virtual size_t added_pairs() const { return 0; }
  // Where the parser may write the pairs of the next example, and how many
  // fit there: a sink that stores pairs can offer room in its own storage,
  // so that add() finds them in place. nullptr: the parser's own space.
  virtual IndexValuePair* pair_room(size_t& capacity) {
    capacity = 0;
    return nullptr;
  }
  // The data set this sink appends every example to, which a reader may
  // fill in its own way; nullptr for any other sink.
  virtual DataSet* data_set() { return nullptr; }
};

// Appends examples to a data set, with labels of the rule given; a bias
// other than 0 ends every example with the pair (kUnplacedBias, bias).
class DataSetSink : public ExampleSink {
 public:
  explicit DataSetSink(DataSet& set, LabelRule labels = LabelRule::kSigns,
                       double bias = 0)
      : set(set), labels(labels), bias(bias) {
    set.bias = bias;
  }
  void add(const ParsedExample& example) override;
  std::unique_ptr<ExampleSink> new_part() override;
  void append_part(ExampleSink& part) override;
  void expect_pairs(size_t count) override { set.reserve_pairs(count); }
  LabelRule label_rule() const override { return labels; }
  size_t added_pairs() const override { return bias != 0 ? 1 : 0; }
  DataSet* data_set() override { return &set; }

  DataSet& set;
  const LabelRule labels;
  const double bias;
};

// Appends examples and labels to two sequences, one vector of pairs an
// example, and raises a dimension to cover each example: the contract's
// reader.
class VectorSink : public ExampleSink {
 public:
  VectorSink(std::vector<simple_sparse_vector>& examples,
             std::vector<int>& labels, uint32_t& dimension)
      : examples(examples), labels(labels), dimension(dimension) {}
  void add(const ParsedExample& example) override;
  std::unique_ptr<ExampleSink> new_part() override;
  void append_part(ExampleSink& part) override;

  std::vector<simple_sparse_vector>& examples;
  std::vector<int>& labels;
  uint32_t& dimension;
};

// A sink whose examples must wait: a reader of one range of a longer text
// parses and scores its range now, but the target may take the range's
// examples only after the ranges before it. The deferred sink holds the
// target's parts (what a split sink keeps of each example, such as a score)
// and hands them to the target, in order, when released, so that the target
// sees what one reader would have given.
class DeferredSink : public ExampleSink {
 public:
  // target must give parts (new_part).
  explicit DeferredSink(ExampleSink& target) : target(target) {}
  void add(const ParsedExample& example) override;
  std::unique_ptr<ExampleSink> new_part() override;
  void append_part(ExampleSink& part) override;
  LabelRule label_rule() const override { return target.label_rule(); }
  size_t added_pairs() const override { return target.added_pairs(); }

  // Appends the held parts to the target in order, and forgets them.
  void release();

  ExampleSink& target;
  uint64_t examples = 0;  // the examples taken so far

 private:
  std::vector<std::unique_ptr<ExampleSink>> held;
  bool adding_to_last = false;  // whether add() continues the last part
};

}  // namespace brisvel

#endif
