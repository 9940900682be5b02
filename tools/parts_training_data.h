// train_mpi's data: the training and test sets held in parts, one a
// process, read where they live (mpi/data_parts.h); the training draws
// through the gathered source and is measured on the parts.
#ifndef BRISVEL_TOOLS_PARTS_TRAINING_DATA_H
#define BRISVEL_TOOLS_PARTS_TRAINING_DATA_H

#include "data/data_set.h"
#include "mpi/data_parts.h"
#include "mpi/gathered_source.h"
#include "mpi/part_scoring_set.h"
#include "mpi/process_group.h"
#include "tools/train_command.h"

class PartsTrainingData : public TrainingData {
 public:
  // test.path empty: no test set.
  PartsTrainingData(ProcessGroup& group, const DataLocation& train,
                    const DataLocation& test);
  ExampleSource& source() override { return examples; }
  const ScoringSet& train_set() override { return train_scores; }
  const ScoringSet& test_set() override { return test_scores; }
  uint32_t dimension() override { return train_read.dimension; }

  DataSet train_part, test_part;
  PartsRead train_read, test_read;
  GatheredSource examples;
  PartScoringSet train_scores, test_scores;
};

#endif
