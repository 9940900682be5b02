// The model files: two formats of our own and liblinear's, which is read.
//
// The plain format: "index:value" entries separated by white space, as
// WeightVector::print writes them on one line (values with 6 significant
// digits). It holds one function for the labels -1 and 1, without a bias.
//
// The header format, for every other model (and on request): a first line
// that names the format and its version, lines of "key value", then one
// line of entries a function, every number in the shortest text that reads
// back to the same double:
//
//   brisvel-model 1
//   lambda 0.0001                 (optional)
//   training iters=100000 k=1 ... (optional: the parameters, key=value)
//   iterations 100000             (optional, default 0)
//   labels 0 1                    (one function: its negative side, then
//                                  its positive side; else the classes)
//   dimension 124                 (the data's: one more than their largest
//                                  index)
//   bias 1                        (the bias feature's value; 0: none)
//   entries 3                     (from version 2: the entries on the
//                                  lines of weights, all told)
//   weights 1                     (the functions: 1, or one a label)
//   3:0.25 17:-1.5 124:-0.75      (one line a function; the bias weight is
//                                  the entry at index `dimension`)
//
// Every file written ends with a newline. Every reader refuses a header of a
// later version than kModelVersion; one of version 1 has no "entries" line.
#ifndef BRISVEL_DATA_FORMATS_MODEL_FILE_H
#define BRISVEL_DATA_FORMATS_MODEL_FILE_H

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "data/WeightVector.h"
#include "data/model.h"

namespace brisvel {

constexpr int kModelVersion = 2;

// How much of a model file a reader demands. kWhole, every tool's but the
// evaluator's: a file that ends with its newline (so never an empty one),
// with as many entries as a header of version 2 says, read no further than
// its first line and header allow. kAsItIs, the evaluator's: what the text
// holds, read whole.
enum class ModelReading { kWhole, kAsItIs };

// The model of a model file's text, in any of the formats (told apart by
// their first word). Anything else throws a BrisvelError: "error w/ <path>",
// then "<path>:<line>: <what>".
Model parse_model(const std::string& text, const std::string& path,
                  ModelReading reading = ModelReading::kWhole);

// The model of the file at path; throws as parse_model does, and
// file_error for a file that cannot be read.
Model load_model(const std::string& path,
                 ModelReading reading = ModelReading::kWhole);

// How a model is written: the plain format where it holds the whole model
// (kAuto), or the one asked for.
enum class ModelFormat { kAuto, kPlain, kHeader };

// The format of a name ("auto", "plain", "header"), if it is one.
std::optional<ModelFormat> model_format_named(const std::string& name);

// Why the plain format cannot hold the model, if it cannot.
std::optional<std::string> plain_format_problem(const Model& model);

// The model in the format (kPlain only for a model that it holds; throws a
// BrisvelError otherwise).
void print_model(std::ostream& os, const Model& model,
                 ModelFormat format = ModelFormat::kAuto);

// Writes the model file whole or not at all (AtomicFile); throws
// file_error(path) when it cannot be written.
void save_model(const Model& model, const std::string& path,
                ModelFormat format = ModelFormat::kAuto);
void save_model(const WeightVector& w, const std::string& path);

}  // namespace brisvel

#endif
