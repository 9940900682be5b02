// The one table of the training parameters: each parameter's names (the
// shell's option, the estimator's keyword, the parameter file's column), its
// family, range, default, rules and help text. The shell's options, train
// -h, the option tables of docs/reference.md, the experiment runner's checks
// of a parameter file and the Python estimator's checks all come from this
// table, so that no rule is kept in two places.
#ifndef BRISVEL_OPTIONS_PARAM_TABLE_H
#define BRISVEL_OPTIONS_PARAM_TABLE_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "options/train_params.h"

namespace brisvel {

// The kinds of values, each with its check.
enum class ParamKind {
  kPositive,     // a finite number above 0
  kFromZero,     // a finite number of 0 or more
  kOffset,       // the word "auto", or a finite number of 0 or more
  kWhole,        // a whole number in [low, high]
  kChoice,       // a rule's number in [low, high]
  kSwitch,       // 0 or 1 in the shell, True or False in Python
  kLabelWeight,  // a label (a whole number of an int) and a number from 0,
                 // given once a label (the shell's text: "LABEL WEIGHT")
  kName,         // one of the row's words
  kPath,         // a file's name (not "-", which names standard input)
};

// ParamFamily, which solver a parameter belongs to, is in
// options/train_params.h beside the list of the solvers.

// A parameter's value as an edge received it: the shell's text, or a value
// of the Python estimator (by its type).
struct ParamValue {
  enum class Form { kText, kInteger, kReal, kWord, kBoolean, kOther };
  Form form = Form::kText;
  std::string text;       // the shell's text, or the value's repr
  long long integer = 0;  // kInteger (saturated)
  double real = 0;        // kReal
  std::string word;       // kWord: the string
  bool boolean = false;   // kBoolean
};

// Who asks: the names and the wording of the messages follow the edge.
enum class ParamFront { kShell, kPython };

// A value that passed its kind's check.
struct CheckedValue {
  double number = 0;       // kPositive, kFromZero, kOffset, kLabelWeight
  long long whole = 0;     // kWhole, kChoice, kLabelWeight: the label;
                           // kSwitch: 0 or 1; kName: the word's place
  bool automatic = false;  // kOffset: "auto"
  std::string text;        // kPath
};

struct ParamRow {
  const char* key;     // the parameter's name here ("iters")
  const char* flag;    // the shell's option ("-iters")
  const char* python;  // the estimator's keyword ("n_iter")
  ParamKind kind;
  long long low, high;  // kWhole, kChoice; a high of -1 means "up to -iters"
  // The usage text; the default is appended, as a number from TrainParams'
  // defaults or, where default_word is set, as "(default: <word>)". nullptr
  // in the second row of an option serving two solvers: the option's usage
  // is its first row's.
  const char* help;
  const char* default_word;
  // The parameter file's column and, for whole columns, its range; nullptr
  // where the file has no such column.
  const char* column;
  long long column_low, column_high;
  // Sets the parameter; the default as a number (nullptr for one that is
  // off by default).
  void (*set)(TrainParams& p, const CheckedValue& v);
  double (*get_default)(const TrainParams& p);
  // For one that is off by default: its value as text, "" when off.
  std::string (*given_text)(const TrainParams& p);
  ParamFamily family = ParamFamily::kAny;
  // kName: the words, ending with nullptr; the default is the word at the
  // place get_default gives.
  const char* const* words = nullptr;
  // The rules of the row, checked by exclusion_problem: the key of a
  // parameter it cannot be given with, and of one it needs.
  const char* excludes = nullptr;
  const char* needs = nullptr;
  // A count of rounds: its number must also be whole and within an int's
  // range, checked once the solver is known, with the solver in the message.
  bool rounds = false;
  // Why a batch of experiments (train -experiments) refuses it, if it does:
  // "trains the last iterate".
  const char* batch_refusal = nullptr;
  // A parameter of liblinear's names alone: train -h tells of it in its
  // block for liblinear users, after the other options, and the estimator
  // has no keyword for it (python is nullptr).
  bool liblinear = false;
  // Whether it is a parameter of one training (else of the search over
  // trainings, cross-validation: no model records it, and the estimator
  // LinearSVM takes it not, LinearSVMCV does), and the shell's second name
  // of the option.
  bool of_a_training = true;
  const char* second_flag = nullptr;
};

// "-experiments <reason>: no <a> or <b>" where a parameter that a batch of
// experiments refuses is given: the rows of its reason, named by the shell.
std::optional<std::string> batch_problem(const std::vector<std::string>& keys);

// The training parameters, in the order of the usage text.
const std::vector<ParamRow>& train_param_table();

// A number as the usage text prints it (a stream's default format).
std::string usage_number(double value);

// The usage line of a parameter: its help text and default.
std::string param_usage(const ParamRow& param);

// What the values of the shell's option of this key must be ("a number
// above 0"), by solver where its rows differ; "" for a key of no row.
std::string option_values(const std::string& key);

// The default of a parameter, as the estimator's keyword takes it: a
// number, or nothing (an option that is off by default, and every
// parameter of one solver, and the solver: the estimator's None is the
// option not given, so that the solver follows from what is given).
std::optional<double> param_default(const ParamRow& param);

// The name of the parameter of this key at this edge ("-iters", "n_iter").
std::string param_name(const std::string& key, ParamFront front);

// The solver of the parameters given (by key): the one named, else the one
// whose parameters are given, else the default; a batch of experiments
// (whose lines are SGD trainings) is sgd.
Solver solver_of(const std::vector<std::string>& keys, bool batch = false);

// "<a> and <b> exclude each other" when two of the parameters given (by
// key) exclude each other (the averaging and validating trainers, the
// checkpoints' spacing without checkpoints); "<the passes' options> train
// in passes: no <the draws' options>" when, for the SGD family, a parameter
// of the training in passes comes with one that asks for the draws with
// replacement (or with a batch of experiments, whose lines draw with
// replacement); and the parameters of two solvers, or of one solver with
// the other named.
std::optional<std::string> exclusion_problem(
    const std::vector<std::string>& keys, ParamFront front, bool batch = false);

// Reads the given values (the row's key and the value) into params, in the
// table's order whatever the order given (a kLabelWeight key may come once
// a label), the solver as solver_of chooses it; the first problem, if any:
// "<name> needs <what>, not <value>", or an exclusion_problem. For the SGD
// family the mode follows from what is given: the draws with replacement
// when -iters, -avg or -valid is (or for a batch), else passes, where
// -epochs without -tol runs exactly that long.
std::optional<std::string> read_train_params(
    const std::vector<std::pair<std::string, ParamValue>>& given,
    ParamFront front, TrainParams& params, bool batch = false);

// The rows of the parameter file's columns, in the file's order: lambda T
// k numValid e_r e_c p_r p_c.
std::vector<const ParamRow*> column_rows();

// The solver of a batch of experiments: the one -solver names, else sgd,
// whose lines are the eight numbers of the columns. The parameters of a
// batch of another solver read as those of one training of it (batch
// false), and its lines hold the columns of its rows (line_columns).
Solver batch_solver(
    const std::vector<std::pair<std::string, ParamValue>>& given);

// The columns of a line of a batch of this solver, in the file's order:
// those whose rows belong to it (sgd: the eight; dual: lambda).
std::vector<const ParamRow*> line_columns(Solver solver);

// Whether a column holds whole numbers (else any number).
bool is_whole_column(const ParamRow& param);

// Whether a parameter belongs to the training of this solver (its family's
// or any).
bool belongs_to(const ParamRow& param, Solver solver);

// Why a weight of an example or a class (named so) cannot be used, if it
// cannot: it needs a finite number from 0.
std::optional<std::string> weight_problem(const std::string& name,
                                          const ParamValue& value,
                                          ParamFront front);

// The parameters of a training as "key=value" words in the table's order,
// those of its solver and those of any, those off by default only where
// given, the numbers exact (the shortest text that reads back): what a
// model file records of its training.
std::string training_text(const TrainParams& p);

// The values of such a text, by key; what is not "key=value" is left out.
std::vector<std::pair<std::string, std::string>> training_values(
    const std::string& text);

// The checks of a value's text that the tools' options share:
// "<name> needs <what>, not "<text>"" unless the text is a whole number in
// [low, high] (then out is set).
std::optional<std::string> read_whole_option(const std::string& name,
                                             const std::string& text,
                                             long long low, long long high,
                                             long long& out);

}  // namespace brisvel

#endif
