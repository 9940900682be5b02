// liblinear's model files, read so that a model trained by liblinear-train
// is scored as liblinear-predict scores it:
//
//   solver_type L2R_L2LOSS_SVC_DUAL
//   nr_class 2
//   label 1 -1
//   nr_feature 123
//   bias -1          (a bias feature of this value when it is from 0)
//   w
//   -0.428 ...       (one row a feature, and one for the bias: nr_w values)
//
// Features count from 1 there as in the data files, so row j is the weight
// of index j + 1 and the bias weight is the feature nr_feature + 1's, where
// the header format has them too. liblinear picks label[0] for a value above
// 0 when one function decides, and the first of equal values among several.
#ifndef BRISVEL_DATA_FORMATS_LIBLINEAR_MODEL_H
#define BRISVEL_DATA_FORMATS_LIBLINEAR_MODEL_H

#include <iosfwd>
#include <optional>
#include <string>

#include "data/model.h"

namespace brisvel {

// The first word of a liblinear model file.
constexpr char kLiblinearFirstWord[] = "solver_type";

// The model of the text [p, end) (begin: the file's start, for line
// numbers); throws a BrisvelError "error w/ <path>", "<path>:<line>:
// <what>" for text that is not a classifier's model.
Model parse_liblinear_model(const char* begin, const char* p, const char* end,
                            const std::string& path);

// The weights that the header in [p, end), up to its "w" line, says follow
// (rows times functions); throws as parse_liblinear_model does for a header
// it refuses.
uint64_t liblinear_weight_count(const char* begin, const char* p,
                                const char* end, const std::string& path);

// Why liblinear's format cannot hold the model, if it cannot: fewer than two
// labels, a weight of feature 0 (its rows start at feature 1) or past an
// int's features, a weight or bias that is not finite, a negative bias
// (liblinear's "none").
std::optional<std::string> liblinear_format_problem(const Model& model);

// The model as liblinear's model file; throws a BrisvelError (kUsage) with
// liblinear_format_problem's reason where the format cannot hold it.
void print_liblinear_model(std::ostream& os, const Model& model);

}  // namespace brisvel

#endif
