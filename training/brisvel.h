// The public C++ interface of the library, the one header to include
// (installed as <brisvel/brisvel.h>): read a data set, fit a model with a
// parameter struct, score it, save and load it. Every function throws a
// BrisvelError for input it cannot use (its what() is the message the tools
// print; kind says which sort of fault) and std::bad_alloc when memory runs
// out; nothing here prints or ends the process.
//
//   brisvel::DataSet train = brisvel::read_data_set("a8a");
//   brisvel::TrainParams params;   // train's defaults
//   params.lambda = 1e-4;
//   brisvel::Model model = brisvel::fit(train, params);
//   brisvel::save_model(model, "a8a.model");
//
// The contract's long-list functions (Learn, ReadData, ...), which end the
// process on bad input, are not part of it: a caller that wants them
// includes training/brisvel_optimize.h (<brisvel/training/brisvel_optimize.h>).
#ifndef BRISVEL_TRAINING_BRISVEL_H
#define BRISVEL_TRAINING_BRISVEL_H

#include <string>
#include <vector>

#include "data/brisvel_error.h"
#include "data/formats/model_file.h"
#include "data/model.h"
#include "data/simple_sparse_vec_hash.h"
#include "options/train_params.h"

namespace brisvel {

// The examples of a data file (one example a line: a label, any whole
// number, then index:value pairs; "#" starts a comment), read on every core.
DataSet read_data_set(const std::string& path);

// Trains as the train tool does with these parameters and returns the model
// that train writes (at full precision): one function for two labels (the
// larger +1), one a class against the rest for more, with the solver, the
// bias and the class weights of params (TrainParams() trains with train's
// default solver; its results' dual holds the dual solver's certificate).
// rand() is the generator: each problem starts it afresh (srand(params.seed),
// or srand(1), the unseeded start, when params.seeded is false), so equal calls
// give equal models; calls must not overlap. results, when given, receives what
// train prints (of the first class, for more than two).
Model fit(const DataSet& data, const TrainParams& params = TrainParams(),
          TrainResults* results = nullptr);

// The decision values of every example of the data, in order, one a
// function of the model (example i's at i * model.functions.size() + f):
// <w, x> plus the bias term, as predict -values writes them.
std::vector<double> decision_values(const Model& model, const DataSet& data);

// The label of every example (Model::label_of): for two classes
// model.labels[1] where the value is above 0, else model.labels[0].
std::vector<int> predict(const Model& model, const DataSet& data);

// lambda / 2 |w|^2 + the mean hinge loss, the number test_objective prints,
// of a model of the plain format (throws for another) on data of labels 1
// and -1.
double objective(const Model& model, const DataSet& data, double lambda);

// load_model and save_model (model_file.h) read and write model files.

}  // namespace brisvel

#endif
