// Scoring a vector: the measurement that ends every training, and the
// objective that the evaluator prints.
#ifndef BRISVEL_TRAINING_MEASUREMENT_H
#define BRISVEL_TRAINING_MEASUREMENT_H

#include <vector>

#include "data/WeightVector.h"
#include "training/scoring_set.h"
#include "training/train_results.h"

// The training's times since start_seconds, then on the training set the
// objective, the cached squared norm, the mean hinge loss and the error rate
// (each term divided by the label count before it is added), and on the test
// set the mean hinge loss and error rate (plain sums, divided at the end; 0
// for an empty test set). A margin of 0 counts as an error.
TrainResults measure(const WeightVector& w, const ScoringSet& train,
                     const ScoringSet& test, double lambda, long start_seconds);

// lambda / 2 * squared_norm + the mean hinge loss, the losses summed in
// order and divided at the end; NaN for an empty set.
double objective(const WeightVector& w, const ScoringSet& set, double lambda);

double Objective(const WeightVector& w,
                 const std::vector<simple_sparse_vector>& examples,
                 const std::vector<int>& labels, double lambda);

#endif
