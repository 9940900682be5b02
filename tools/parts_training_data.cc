/*
 * Reads this process's part of the training and test sets, then builds the source and the scoring
 * sets on those parts and on the counts the reads return.
 */
#include "tools/parts_training_data.h"

namespace {

PartsRead read_set(ProcessGroup& group, const DataLocation& where,
                   DataSet& part) {
  // Without a path the part stays empty and each process counts zero examples, so the layout still
  // has one entry a process.
  if (where.path.empty()) {
    PartsRead none;
    none.examples.assign(static_cast<size_t>(group.size()), 0);
    return none;
  }
  DataSetSink sink(part);
  return read_parts(group, where, sink, [&] {
    return PartContents{part.labels.size(), part.dimension};
  });
}

}  // namespace

PartsTrainingData::PartsTrainingData(ProcessGroup& group,
                                     const DataLocation& train,
                                     const DataLocation& test)
    : train_read(read_set(group, train, train_part)),
      test_read(read_set(group, test, test_part)),
      examples(group, train_part, PartLayout(train_read.examples)),
      train_scores(group, train_part, train_read.total(), train_read.total()),
      test_scores(group, test_part, test_read.total(), test_read.total()) {}
