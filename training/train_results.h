// What a training measures on the vector it returns.
#ifndef BRISVEL_TRAINING_TRAIN_RESULTS_H
#define BRISVEL_TRAINING_TRAIN_RESULTS_H

struct TrainResults {
  long train_seconds = 0;     // CPU seconds from the start to the measurement
  long eval_seconds = 0;      // CPU seconds of the training-set pass
  double obj_value = 0;       // lambda / 2 |w|^2 + mean hinge loss
  double norm_value = 0;      // the cached squared norm
  double loss_value = 0;      // mean hinge loss on the training set
  double zero_one_value = 0;  // training error (a margin of 0 is an error)
  double test_loss = 0;       // mean hinge loss on the test set; 0 without
  double test_zero_one = 0;   // test error; 0 without a test set
};

#endif
