/*
 * Holds the training parameters as one table of rows and reads, checks, explains and records them
 * from it, for the shell and for Python alike. read_train_params takes the given keys and values,
 * refuses combinations that conflict, settles the solver and the SGD mode, then lets the rows
 * check and store their values in table order, and last refuses what the solver does not take. The
 * usage texts, the columns of experiment lines and the text record of a training come from the
 * same rows. The table is built on first use and kept, so pointers to its rows and texts stay
 * valid; its order decides which value is stored first and which problem is reported.
 */
#include "options/param_table.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "data/brisvel_error.h"
#include "data/formats/text_number.h"

namespace brisvel {

namespace {

// The solver of a batch of experiments, whose lines are SGD trainings.
constexpr Solver kBatchSolver = Solver::kSgd;

// -solver's words, in the list's order, ending with nullptr.
const char* const* solver_words() {
  // The solver row keeps the pointer that data() returns, so the vector must live as long as the
  // table and not change once built. The closing nullptr is what ends the loops over words in
  // check and words_of.
  static const std::vector<const char*> words = [] {
    std::vector<const char*> all;
    for (const SolverInfo& info : solver_list()) all.push_back(info.name);
    all.push_back(nullptr);
    return all;
  }();
  return words.data();
}

// -solver's usage: its words, and what each solver is.
const char* solver_usage() {
  // Static because the row stores c_str() and not the string. The words are joined with "|", and
  // the descriptions as in "x, y, or z", with ", or " before the last.
  static const std::string usage = [] {
    std::string words, what;
    const std::vector<SolverInfo>& solvers = solver_list();
    for (size_t i = 0; i < solvers.size(); ++i) {
      words += (i > 0 ? "|" : "") + std::string(solvers[i].name);
      what += (i == 0                    ? ""
               : i + 1 == solvers.size() ? ", or "
                                         : ", ") +
              std::string(solvers[i].usage);
    }
    return words + ": " + what +
           "; -tol and -epochs serve each; without it, the solver whose "
           "options are given";
  }();
  return usage.c_str();
}

// The place of a solver in the list, as -solver's words hold it.
size_t solver_place(Solver solver) {
  // The index serves solver_words and solver_list alike, since the words are built from the list
  // in its order. The same number is what check stores in whole for a solver's word, so a
  // get_default result can index the words.
  const std::vector<SolverInfo>& solvers = solver_list();
  for (size_t i = 0; i < solvers.size(); ++i)
    if (solvers[i].solver == solver) return i;
  return 0;
}

// Why a batch of experiments refuses a parameter: its lines train the last
// iterate from zero, and keep nothing between them.
const char* const kLastIterateOnly = "trains the last iterate";
// batch_problem groups rows by the address of this text, not by its letters. Rows that are to be
// refused together must therefore point to one shared constant; a literal repeated in a row need
// not have the same address.
const char* const kNoCheckpoints = "keeps no checkpoints";

}  // namespace

std::string usage_number(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

namespace {

using P = TrainParams;
using V = CheckedValue;

// The regularization and the solver.
std::vector<ParamRow> general_rows() {
  // The fields are given by position, so a value left out or moved shifts the meaning of those
  // after it. The setter receives a value that check has accepted; a row without given_text is
  // recorded by training_text from its get_default.
  return {
      {"lambda", "-lambda", "alpha", ParamKind::kPositive, 0, 0,
       "regularization parameter, above 0; with -cv also L1,L2,... or auto "
       "(a path from the largest useful lambda of the data)",
       nullptr, "lambda", 0, 0, [](P& p, const V& v) { p.lambda = v.number; },
       [](const P& p) { return p.lambda; }, nullptr},
      {"solver", "-solver", "solver", ParamKind::kName, 0, 0, solver_usage(),
       nullptr, nullptr, 0, 0,
       [](P& p, const V& v) {
         // whole is the index that check found among solver_words, not a number that the user
         // typed.
         p.solver = solver_list().at(static_cast<size_t>(v.whole)).solver;
       },
       [](const P& p) { return static_cast<double>(solver_place(p.solver)); },
       nullptr, ParamFamily::kAny, solver_words()},
  };
}

// The SGD family's draws, mini-batches, step sizes and projections.
std::vector<ParamRow> step_rows() {
  // get_default is called in two ways: on a fresh TrainParams for the help and for param_default,
  // and on the parameters of a run for its record. It must therefore read its argument and not
  // return a constant.
  return {
      {"iters", "-iters", "n_iter", ParamKind::kWhole, 1, INT_MAX,
       "T: draw with replacement for T iterations, at least 1",
       "passes; with -avg or -valid", "T", 0, INT_MAX,
       [](P& p, const V& v) { p.num_iters = static_cast<int>(v.whole); },
       [](const P& p) { return double(p.num_iters); },
       [](const P& p) {
         // An empty text keeps the key out of training_text. In passes the number of draws plays
         // no part in the record, though num_iters still holds a value.
         return p.passes.on ? std::string() : std::to_string(p.num_iters);
       },
       ParamFamily::kSgdDraws},
      {"k", "-k", "batch_size", ParamKind::kWhole, 1, INT_MAX,
       "mini-batch size, at least 1", nullptr, "k", 0, INT_MAX,
       [](P& p, const V& v) { p.batch_size = static_cast<int>(v.whole); },
       [](const P& p) { return double(p.batch_size); }, nullptr,
       ParamFamily::kSgd},
      {"eta_rule", "-eta_rule", "eta_rule", ParamKind::kChoice, 0, 2,
       "step size: 0 = 1/(lambda t), 1 = eta_const/sqrt(t), 2 = eta_const",
       nullptr, "e_r", INT_MIN, INT_MAX,
       [](P& p, const V& v) { p.step_rule = step_rule_of(int(v.whole)); },
       [](const P& p) { return double(rule_number(p.step_rule)); }, nullptr,
       ParamFamily::kSgd},
      {"eta_offset", "-eta_offset", "eta_offset", ParamKind::kOffset, 0, 0,
       "T0|auto: step size 1/(lambda (t + T0)) for eta_rule 0, a number "
       "from 0, or auto: R^2 / (2 lambda), R^2 the mean squared norm of the "
       "examples",
       "auto in passes, 0 with -iters", nullptr, 0, 0,
       [](P& p, const V& v) {
         // Both fields are written whichever form was given, so neither form leaves a trace of the
         // other.
         p.eta_offset_auto = v.automatic;
         p.eta_offset = v.automatic ? 0 : v.number;
       },
       nullptr,
       [](const P& p) {
         // Recorded where it is not the mode's default (auto in passes, 0
         // with the draws), as an option given.
         const bool default_offset =
             p.passes.on ? p.eta_offset_auto
                         : !p.eta_offset_auto && p.eta_offset == 0;
         // In passes, a given 0 is recorded because the default there is auto; with the draws 0 is
         // the default and is left out, while auto is recorded.
         if (default_offset) return std::string();
         return p.eta_offset_auto ? std::string("auto")
                                  : exact_text(p.eta_offset);
       },
       ParamFamily::kSgd},
      {"eta_const", "-eta_const", "eta_const", ParamKind::kPositive, 0, 0,
       "step-size constant, above 0", nullptr, "e_c", 0, 0,
       [](P& p, const V& v) { p.eta_const = v.number; },
       [](const P& p) { return p.eta_const; }, nullptr, ParamFamily::kSgd},
      {"proj_rule", "-proj_rule", "proj_rule", ParamKind::kChoice, 0, 2,
       "projection: 0 = ball of radius 1/sqrt(lambda), 1 = ball of radius "
       "proj_const, 2 = none",
       nullptr, "p_r", INT_MIN, INT_MAX,
       [](P& p, const V& v) {
         // check has already held the value to the row's range 0 to 2, so the rule conversion gets
         // none of another number.
         p.projection = projection_rule_of(int(v.whole));
       },
       [](const P& p) { return double(rule_number(p.projection)); }, nullptr,
       ParamFamily::kSgd},
      {"proj_const", "-proj_const", "proj_const", ParamKind::kPositive, 0, 0,
       "projection radius of rule 1, above 0", nullptr, "p_c", 0, 0,
       [](P& p, const V& v) { p.proj_const = v.number; },
       [](const P& p) { return p.proj_const; }, nullptr, ParamFamily::kSgd},
  };
}

// The most -memory, in MiB: its bytes fit in 64 bits.
constexpr long long kMostMemoryMib = (1LL << 44) - 1;

// The dual solver's own.
std::vector<ParamRow> dual_rows() {
  // The row below keeps c_str(), and the table outlives this call, so the string has to be static.
  // Its numbers come from the constants themselves, so the help follows when one of them changes.
  static const std::string partitions_default =
      "lambda n / " + usage_number(kLambdaNPerPartition) + " (times tol / " +
      usage_number(kDefaultDualTolerance) + " below that tol), 1 to " +
      std::to_string(kDefaultMostPartitions);
  return {
      {"partitions", "-partitions", "partitions", ParamKind::kWhole, 1,
       kMostPartitions,
       "K: the partitions that a round of the dual solver updates apart "
       "(threads and processes run them); the bits depend on K, never on "
       "the threads or processes",
       partitions_default.c_str(), nullptr, 0, 0,
       [](P& p, const V& v) { p.dual.partitions = static_cast<int>(v.whole); },
       nullptr,
       [](const P& p) {
         // 0 stands for a count that was not given, which the range from 1 leaves free for this
         // use; the record then has no partitions key.
         return p.dual.partitions > 0 ? std::to_string(p.dual.partitions)
                                      : std::string();
       },
       ParamFamily::kDual},
      {"shrinking", "-shrinking", "shrinking", ParamKind::kSwitch, 0, 1,
       "1 = the dual solver sets aside the examples held at a bound until "
       "the weights make them violate it, 0 = it visits every example every "
       "round",
       nullptr, nullptr, 0, 0,
       [](P& p, const V& v) { p.dual.shrinking = v.whole == 1; },
       [](const P& p) { return p.dual.shrinking ? 1.0 : 0.0; }, nullptr,
       ParamFamily::kDual},
      // A file read by blocks is the shell's alone: the estimator trains
      // on a matrix it holds.
      {"memory", "-memory", nullptr, ParamKind::kWhole, 1, kMostMemoryMib,
       "M: train the dual solver by blocks of the training file that fit in "
       "M MiB, for a file larger than memory (each pass reads the file "
       "again, a cache without parsing: a cache file, or -cache; the "
       "blocks, fixed by M and the file, decide the bits); not "
       "with -init, -cv, -experiments, -checkpoint or standard input",
       "in memory", nullptr, 0, 0,
       [](P& p, const V& v) { p.memory_mib = v.whole; }, nullptr,
       [](const P& p) {
         // As with the partitions, 0 is outside the row's range and means that the option was not
         // given, so training in memory records nothing.
         return p.memory_mib > 0 ? std::to_string(p.memory_mib) : std::string();
       },
       ParamFamily::kDual, nullptr, "partitions"},
  };
}

// The bias feature and the weights of the labels.
std::vector<ParamRow> weight_rows() {
  return {
      {"bias", "-bias", "bias", ParamKind::kFromZero, 0, 0,
       "B: end every example with a feature of value B, whose weight is the "
       "model's bias, regularized like the others; 0 = no bias",
       nullptr, nullptr, 0, 0, [](P& p, const V& v) { p.bias = v.number; },
       [](const P& p) { return p.bias; }, nullptr},
      {"w", "-w", "class_weight", ParamKind::kLabelWeight, 0, 0,
       "LABEL WEIGHT: multiply the hinge terms of the examples of this label "
       "by WEIGHT, a number from 0 (once a label; with more than two "
       "classes, of the examples of the class trained against the rest)",
       "1 for every label", nullptr, 0, 0,
       [](P& p, const V& v) {
         // The cast loses nothing: check refuses a label outside the range of int.
         const int label = static_cast<int>(v.whole);
         auto& weights = p.label_weights;
         // Finds the first entry whose label is not below this one, which keeps the vector sorted
         // by label whatever the order of the options. Weights given for labels 2 and then -1 end
         // as -1, 2, and both orders give the same record.
         auto at = weights.begin();
         while (at != weights.end() && at->first < label) ++at;
         // A label given twice keeps one entry, with the later weight, as read_train_params calls
         // this setter for every weight in the order given.
         if (at != weights.end() && at->first == label)
           at->second = v.number;
         else
           weights.insert(at, {label, v.number});
       },
       nullptr,
       [](const P& p) {
         // The pairs are joined by commas and not by blanks, because training_values splits a
         // record at blanks: the whole list must stay one word.
         std::string text;
         for (const auto& [label, weight] : p.label_weights)
           text += (text.empty() ? "" : ",") + std::to_string(label) + ":" +
                   exact_text(weight);
         return text;
       }},
  };
}

// The length and the stop, each a row per solver.
std::vector<ParamRow> stop_rows() {
  // These three strings are static for the sake of the c_str() pointers in the rows, as in
  // dual_rows.
  static const std::string epochs_default =
      std::to_string(kDefaultDualRounds) + " rounds with -solver dual and " +
      "auto, " + std::to_string(kDefaultNewtonIterations) +
      " iterations with newton; in passes, until the stopping rule, at most " +
      usage_number(kDefaultMaxPasses);
  static const std::string tol_default =
      usage_number(kDefaultDualTolerance) +
      " with -solver dual, newton and auto; in passes " +
      usage_number(kDefaultTolerance) + ", 0 with -epochs";
  static const std::string tol_help =
      "the stop's tolerance, a number from 0: for -solver dual, newton and "
      "auto the relative duality gap (P - D) / P that it stops below (the "
      "default puts P within 0.1% of the optimum); for -solver sgd in "
      "passes, a pass that "
      "improves the estimated objective by less than this fraction of it "
      "stalls (divides the step by " +
      usage_number(kStallStepDivisor) + ", or ends the run); 0 = no rule";
  // Among the rows of one key, the first carries the help and the default's words and the later
  // ones have nullptr for both. Those later rows have no get_default either, so param_usage may be
  // called on the first row but not on them.
  return {
      // -epochs and -tol serve both solvers: a row each, the one of the
      // solver in force reads the option.
      {"epochs", "-epochs", "epochs", ParamKind::kPositive, 0, 0,
       "E: the length at most, above 0: for -solver dual and auto the dual's "
       "rounds (each a pass over the examples; a whole number), for -solver "
       "newton its iterations; for -solver sgd, train in E passes without "
       "replacement (with -tol, at most E)",
       epochs_default.c_str(), nullptr, 0, 0,
       [](P& p, const V& v) { p.passes.count = v.number; }, nullptr,
       [](const P& p) {
         // A count of 0 means that no length was given; the passes then end by the stopping rule
         // or the default limit, and the record has no epochs key.
         return p.passes.on && p.passes.count > 0 ? exact_text(p.passes.count)
                                                  : std::string();
       },
       ParamFamily::kSgdPasses},
      {"epochs", "-epochs", "epochs", ParamKind::kPositive, 0, 0, nullptr,
       nullptr, nullptr, 0, 0,
       [](P& p, const V& v) {
         // Converting a double beyond INT_MAX to int is undefined, hence the guard. A fraction
         // does get through, cut off: 2.5 stores 2, but solver_problem looks at the value as given
         // and refuses the whole reading.
         if (v.number <= INT_MAX)  // beyond, the rounds' check refuses it
           p.dual.rounds = static_cast<int>(v.number);
       },
       nullptr,
       [](const P& p) {
         // Giving the default number of rounds explicitly yields the same record as not giving the
         // option at all.
         return p.dual.rounds != kDefaultDualRounds
                    ? std::to_string(p.dual.rounds)
                    : std::string();
       },
       ParamFamily::kDual, nullptr, nullptr, nullptr, true},
      {"tol", "-tol", "tol", ParamKind::kFromZero, 0, 0, tol_help.c_str(),
       tol_default.c_str(), nullptr, 0, 0,
       [](P& p, const V& v) { p.passes.tol = v.number; }, nullptr,
       [](const P& p) {
         // The default to compare with depends on the length, in step with start_mode, which sets
         // the tolerance to 0 when -epochs comes without -tol. So with -epochs a tolerance of 0 is
         // left out and kDefaultTolerance is recorded; without -epochs it is the other way round.
         const double default_tol = p.passes.count > 0 ? 0 : kDefaultTolerance;
         return p.passes.on && p.passes.tol != default_tol
                    ? exact_text(p.passes.tol)
                    : std::string();
       },
       ParamFamily::kSgdPasses},
      {"tol", "-tol", "tol", ParamKind::kFromZero, 0, 0, nullptr, nullptr,
       nullptr, 0, 0, [](P& p, const V& v) { p.dual.tol = v.number; }, nullptr,
       [](const P& p) {
         return p.dual.tol != kDefaultDualTolerance ? exact_text(p.dual.tol)
                                                    : std::string();
       },
       ParamFamily::kDual},
      // Newton's: its iterations at most, and the dual's tolerance.
      {"epochs", "-epochs", "epochs", ParamKind::kPositive, 0, 0, nullptr,
       nullptr, nullptr, 0, 0,
       [](P& p, const V& v) {
         // The same guard as in the dual's row, for the same undefined conversion: the field keeps
         // its former value and solver_problem reports the number.
         if (v.number <= INT_MAX)  // beyond, the rounds' check refuses it
           p.newton.iterations = static_cast<int>(v.number);
       },
       nullptr,
       [](const P& p) {
         // The key is epochs here as well, so a reader of a record needs its solver to know
         // whether the number counts iterations, rounds or passes.
         return p.newton.iterations != kDefaultNewtonIterations
                    ? std::to_string(p.newton.iterations)
                    : std::string();
       },
       ParamFamily::kNewton, nullptr, nullptr, nullptr, true},
      {"tol", "-tol", "tol", ParamKind::kFromZero, 0, 0, nullptr, nullptr,
       nullptr, 0, 0, [](P& p, const V& v) { p.dual.tol = v.number; }, nullptr,
       [](const P& p) {
         // Newton has no tolerance field of its own: this row and the dual's write and read the
         // same one, and compare it with the same default.
         return p.dual.tol != kDefaultDualTolerance ? exact_text(p.dual.tol)
                                                    : std::string();
       },
       ParamFamily::kNewton},
  };
}

// Which vector the SGD family returns.
std::vector<ParamRow> return_rows() {
  // Read from a fresh PassPlan, so the help follows the member's initial value.
  static const std::string average_default =
      std::to_string(PassPlan().average ? 1 : 0);
  return {
      {"average", "-average", "average_passes", ParamKind::kSwitch, 0, 1,
       "in passes, 1 = return the mean of the last pass's iterates, 0 = the "
       "last iterate",
       average_default.c_str(), nullptr, 0, 0,
       [](P& p, const V& v) { p.passes.average = v.whole == 1; }, nullptr,
       [](const P& p) {
         // The mean is what a record without this key stands for, so the text is "0" or nothing.
         return p.passes.on && !p.passes.average ? std::string("0")
                                                 : std::string();
       },
       ParamFamily::kSgdPasses},
      {"avg",
       "-avg",
       "average",
       ParamKind::kWhole,
       1,
       -1,
       "N: return the average of the last N iterates, 1 to T",
       "off",
       nullptr,
       0,
       0,
       [](P& p, const V& v) {
         // The row's upper bound of -1 stands for T, which read_train_params takes from num_iters.
         // The iters row comes earlier in the table, so a given T is already stored by then: with
         // -iters 1000, -avg 1001 is refused even if -avg was typed first.
         p.trainer = TrainerKind::kAverage;
         p.num_avg = static_cast<int>(v.whole);
       },
       nullptr,
       [](const P& p) {
         // The trainer decides and not num_avg, whose value means something just when averaging is
         // on.
         return p.trainer == TrainerKind::kAverage ? std::to_string(p.num_avg)
                                                   : std::string();
       },
       ParamFamily::kSgdDraws,
       nullptr,
       "valid",
       nullptr,
       false,
       kLastIterateOnly},
      {"valid",
       "-valid",
       "n_valid",
       ParamKind::kWhole,
       1,
       INT_MAX,
       "N: return the best of five checkpoints scored on N sampled training "
       "examples",
       "off",
       "numValid",
       0,
       UINT32_MAX,
       [](P& p, const V& v) {
         // The projection rule is read at this moment, so the row of proj_rule has to come earlier
         // in the table. It does, as step_rows precedes return_rows; moved behind, this call would
         // see the default rule instead of the one given.
         use_validating_trainer(p, static_cast<int>(v.whole),
                                rule_number(p.projection));
       },
       nullptr,
       [](const P& p) {
         return p.trainer == TrainerKind::kValidate
                    ? std::to_string(p.num_valid)
                    : std::string();
       },
       ParamFamily::kSgdDraws,
       nullptr,
       nullptr,
       nullptr,
       false,
       kLastIterateOnly},
  };
}

// The generator and the checkpoints.
std::vector<ParamRow> run_rows() {
  // The upper end is that of the unsigned int that holds the seed, so the cast in the setter keeps
  // every accepted value.
  static const std::string seed_help =
      "N: seed the generator with srand(N) before training, 0 to " +
      std::to_string(UINT32_MAX) + "; -seed 1 is the generator's own start";
  static const std::string checkpoint_every_default =
      std::to_string(kDefaultCheckpointRounds) +
      " rounds, every pass, or a tenth of -iters";
  return {
      {"seed", "-seed", "random_state", ParamKind::kWhole, 0, UINT32_MAX,
       seed_help.c_str(), "unseeded", nullptr, 0, 0,
       [](P& p, const V& v) {
         // A flag of its own is needed because 0 is a seed like any other and cannot mean
         // "unseeded".
         p.seeded = true;
         p.seed = static_cast<unsigned int>(v.whole);
       },
       nullptr,
       [](const P& p) {
         return p.seeded ? std::to_string(p.seed) : std::string();
       }},
      // The checkpoints belong to the run, not to its model: a model file
      // records none of them.
      {"checkpoint",
       "-checkpoint",
       "checkpoint",
       ParamKind::kPath,
       0,
       0,
       "<file>: write the training's whole state to it (atomically) every "
       "-checkpoint_every rounds, passes or iterations and when it ends, so "
       "that -resume can continue it",
       "none",
       nullptr,
       0,
       0,
       [](P& p, const V& v) { p.checkpoint_path = v.text; },
       nullptr,
       [](const P&) { return std::string(); },
       ParamFamily::kAny,
       nullptr,
       nullptr,
       nullptr,
       false,
       kNoCheckpoints},
      {"checkpoint_every", "-checkpoint_every", "checkpoint_every",
       ParamKind::kWhole, 1, LLONG_MAX,
       "N: rounds (-solver dual), passes (in passes) or iterations (-iters) "
       "between checkpoints, at least 1",
       checkpoint_every_default.c_str(), nullptr, 0, 0,
       [](P& p, const V& v) { p.checkpoint_every = v.whole; }, nullptr,
       [](const P&) { return std::string(); }, ParamFamily::kAny, nullptr,
       nullptr, "checkpoint"},
      {"resume",
       "-resume",
       "resume",
       ParamKind::kPath,
       0,
       0,
       "<file>: continue the training of this checkpoint (of the same "
       "options and data; -tol and -epochs may differ), to the bits of a "
       "training that never stopped",
       "none",
       nullptr,
       0,
       0,
       [](P& p, const V& v) { p.resume_path = v.text; },
       nullptr,
       [](const P&) { return std::string(); },
       ParamFamily::kAny,
       nullptr,
       nullptr,
       nullptr,
       false,
       kNoCheckpoints},
  };
}

// liblinear's C, as liblinear's users give it.
std::vector<ParamRow> liblinear_rows() {
  // The setter keeps the cost and leaves lambda alone, since n is not known while options are
  // read. The record stays empty for the same key: lambda's own row records the number trained
  // with. The row has no Python keyword, so name_of shows the flag at both fronts.
  return {
      {"c",
       "-c",
       nullptr,
       ParamKind::kPositive,
       0,
       0,
       "C: liblinear's cost, above 0: lambda = 1.0 / (C * n) computed in "
       "double, n the training examples counted once they are read, so that "
       "-c C trains the model of -lambda 1/(C n) to the bit; not with -lambda",
       "off",
       nullptr,
       0,
       0,
       [](P& p, const V& v) { p.cost = v.number; },
       nullptr,
       [](const P&) { return std::string(); },
       ParamFamily::kAny,
       nullptr,
       "lambda",
       nullptr,
       false,
       "reads lambda from each line",
       true},
  };
}

// Cross-validation over a path of lambdas; a model file records only
// the training at the lambda chosen, so neither row is recorded.
std::vector<ParamRow> cv_rows() {
  static const std::string path_default = std::to_string(TrainParams().cv_path);
  // Both rows belong to the dual's family, so giving -cv without -solver takes part in choosing
  // the solver like any other option of that family. The path's row needs cv, which needed_problem
  // checks by key.
  return {
      {"cv",
       "-cv",
       "cv",
       ParamKind::kWhole,
       2,
       INT_MAX,
       "K: cross-validate the lambdas of -lambda (default: auto) in K "
       "folds "
       "stratified by label, one row a lambda, then train on all the data "
       "at "
       "the best",
       "none",
       nullptr,
       0,
       0,
       [](P& p, const V& v) { p.cv_folds = static_cast<int>(v.whole); },
       nullptr,
       [](const P&) { return std::string(); },
       ParamFamily::kDual,
       nullptr,
       "resume",
       nullptr,
       false,
       nullptr,
       false,
       false,
       "-v"},
      {"path",
       "-path",
       "n_alphas",
       ParamKind::kWhole,
       2,
       10000,
       "N: the lambdas of -cv's automatic path",
       path_default.c_str(),
       nullptr,
       0,
       0,
       [](P& p, const V& v) { p.cv_path = static_cast<int>(v.whole); },
       nullptr,
       [](const P&) { return std::string(); },
       ParamFamily::kDual,
       nullptr,
       nullptr,
       "cv",
       false,
       nullptr,
       false,
       false},
  };
}

}  // namespace

// Callers may keep references and pointers to rows for the rest of the program: the vector is
// filled once, on the first call, and not changed afterwards. shares_option relies on that too, as
// it tells rows apart by their address.
const std::vector<ParamRow>& train_param_table() {
  static const std::vector<ParamRow> table = [] {
    std::vector<ParamRow> rows;
    // The order of the groups is the order in which values are stored, so it carries dependencies:
    // the step rows, with T and the projection rule, must precede the return rows, whose -avg and
    // -valid read them.
    for (const auto& group :
         {general_rows, step_rows, dual_rows, weight_rows, stop_rows,
          return_rows, run_rows, liblinear_rows, cv_rows}) {
      const std::vector<ParamRow> part = group();
      rows.insert(rows.end(), part.begin(), part.end());
    }
    return rows;
  }();
  return table;
}

// The default takes one of four forms: the word for a name, a bare number, words alone, or words
// followed by the number. -cv has words and no get_default and ends in "(default: none)"; -iters
// has both and ends in "(default: passes; with -avg or -valid N)", N being the initial num_iters.
std::string param_usage(const ParamRow& param) {
  std::ostringstream text;
  text << param.help;
  if (param.kind == ParamKind::kName)
    text << " (default: "
         << param.words[static_cast<size_t>(param.get_default(TrainParams()))]
         << ")";
  else if (param.default_word == nullptr)
    text << " (default " << param.get_default(TrainParams()) << ")";
  else if (param.get_default == nullptr)
    text << " (default: " << param.default_word << ")";
  else
    text << " (default: " << param.default_word << " "
         << param.get_default(TrainParams()) << ")";
  return text.str();
}

// A number comes back just for a row that serves every solver and has a fixed numeric default,
// such as lambda or bias. A name is left out because its get_default is an index into the words,
// which would mean nothing to a caller.
std::optional<double> param_default(const ParamRow& param) {
  // A default in words depends on the other parameters given, as does
  // every default of one solver: the estimator's None, as the option not
  // given.
  if (param.get_default == nullptr || param.default_word != nullptr ||
      param.family != ParamFamily::kAny || param.kind == ParamKind::kName)
    return std::nullopt;
  return param.get_default(TrainParams());
}

namespace {

// "0, 1 or 2" for the choices 0 ... 2.
std::string choices(long long low, long long high) {
  // For 0 to 2 the loop adds "0", then ", 1", then " or 2". Two choices give "0 or 1", and low
  // equal to high gives the one number.
  std::string text;
  for (long long c = low; c <= high; ++c) {
    if (c > low) text += c == high ? " or " : ", ";
    text += std::to_string(c);
  }
  return text;
}

std::string whole_range(long long low, long long high) {
  return "a whole number from " + std::to_string(low) + " to " +
         std::to_string(high);
}

// What a value of this kind must be, in the edge's words.
std::string what_is_needed(ParamKind kind, long long low, long long high,
                           ParamFront front) {
  // The kinds that leave the switch by break end in the whole range, among them a choice at the
  // Python front: "a whole number from 0 to 2" where the shell reads "0, 1 or 2". Names and paths
  // have no range and are worded by what_row_needs before this is called.
  const bool shell = front == ParamFront::kShell;
  switch (kind) {
    case ParamKind::kPositive:
      return shell ? "a number above 0" : "a finite number above 0";
    case ParamKind::kFromZero:
    case ParamKind::kOffset:
      return shell ? "a number from 0" : "a finite number from 0";
    case ParamKind::kChoice:
      if (shell) return choices(low, high);
      break;
    case ParamKind::kWhole:
      break;
    case ParamKind::kLabelWeight:
      return shell ? "a label (a whole number) and a weight (a number from 0)"
                   : "a finite number from 0 a class";
    case ParamKind::kSwitch:
      return shell ? "0 or 1" : "True or False";
    case ParamKind::kName:
    case ParamKind::kPath:
      break;
  }
  return whole_range(low, high);
}

// "sgd or dual", the Python edge's in quotes.
std::string words_of(const char* const* words, ParamFront front) {
  // The last word is recognized by looking one entry ahead for the nullptr, so three words come
  // out as "a, b or c" and a single one stands alone.
  std::string text;
  for (size_t i = 0; words[i] != nullptr; ++i) {
    if (i > 0) text += words[i + 1] == nullptr ? " or " : ", ";
    text += front == ParamFront::kShell ? std::string(words[i])
                                        : "'" + std::string(words[i]) + "'";
  }
  return text;
}

// high is passed apart from the row because the row may hold -1 for T; a message should show the
// bound that the value was checked against.
std::string what_row_needs(const ParamRow& param, long long high,
                           ParamFront front) {
  if (param.kind == ParamKind::kName) return words_of(param.words, front);
  if (param.kind == ParamKind::kPath) return "a file's name";
  return what_is_needed(param.kind, param.low, high, front);
}

// The value as a number, when its form can be one.
bool number_of(const ParamValue& v, double& out) {
  // A boolean is no number here, so Python's True does not pass for 1. An infinite or NaN real is
  // refused as well, but out has been written by then: it counts only when the result is true.
  switch (v.form) {
    case ParamValue::Form::kText:
      return finite_token(v.text, out);
    case ParamValue::Form::kInteger:
      out = static_cast<double>(v.integer);
      return true;
    case ParamValue::Form::kReal:
      out = v.real;
      return std::isfinite(out);
    case ParamValue::Form::kWord:
    case ParamValue::Form::kBoolean:
    case ParamValue::Form::kOther:
      break;
  }
  return false;
}

// The form decides and not the value: a real of 3.0 is refused although it is whole, as is a
// boolean.
bool whole_of(const ParamValue& v, long long& out) {
  if (v.form == ParamValue::Form::kText) return whole_token(v.text, out);
  if (v.form != ParamValue::Form::kInteger) return false;
  out = v.integer;
  return true;
}

// The comparison is exact, so "Auto" is not "auto".
bool is_word(const ParamValue& v, const char* word) {
  if (v.form == ParamValue::Form::kText) return v.text == word;
  return v.form == ParamValue::Form::kWord && v.word == word;
}

// The text of a value that names something: the shell's, or a string of
// Python's.
bool text_of(const ParamValue& v, std::string& out) {
  if (v.form == ParamValue::Form::kText) {
    out = v.text;
    return true;
  }
  if (v.form != ParamValue::Form::kWord) return false;
  out = v.word;
  return true;
}

// Checks one value against its row's kind and range; high is resolved.
bool check(const ParamRow& param, long long high, const ParamValue& v,
           CheckedValue& out) {
  // Which members of out are filled depends on the kind: whole for switches, names, choices and
  // whole numbers, text for paths, number for the real kinds, and both whole and number for a
  // label's weight. After a refusal they may hold part of a value. The caller passes a fresh out,
  // since automatic is set here but not cleared.
  const ParamKind kind = param.kind;
  const long long low = param.low;
  switch (kind) {
    case ParamKind::kSwitch:
      // The shell's 0 or 1; Python's True or False, not a number.
      if (v.form == ParamValue::Form::kBoolean) {
        out.whole = v.boolean ? 1 : 0;
        return true;
      }
      // Python's integers 0 and 1 end here too and are refused, because their form is not text.
      return v.form == ParamValue::Form::kText && whole_of(v, out.whole) &&
             (out.whole == 0 || out.whole == 1);
    case ParamKind::kName: {
      std::string word;
      if (!text_of(v, word)) return false;
      // The result is the word's position, which the setter and training_text use as an index; the
      // match is exact, letter case included.
      for (size_t i = 0; param.words[i] != nullptr; ++i)
        if (word == param.words[i]) {
          out.whole = static_cast<long long>(i);
          return true;
        }
      return false;
    }
    case ParamKind::kPath:
      // "-" would name a file "-" where standard input is meant; a NUL
      // byte would cut the name short.
      return text_of(v, out.text) && !out.text.empty() && out.text != "-" &&
             out.text.find('\0') == std::string::npos;
    case ParamKind::kPositive:
      return number_of(v, out.number) && out.number > 0;
    case ParamKind::kOffset:
      // The word has to be tried before the number, as it would fail there. Any other value falls
      // through to the same check as kFromZero.
      if (is_word(v, "auto")) {
        out.automatic = true;
        return true;
      }
      [[fallthrough]];
    case ParamKind::kFromZero:
      return number_of(v, out.number) && out.number >= 0;
    case ParamKind::kWhole:
    case ParamKind::kChoice:
      // This is why high must be resolved first: an unresolved -1 would leave no number between
      // low and high, and every value would be refused.
      return whole_of(v, out.whole) && out.whole >= low && out.whole <= high;
    case ParamKind::kLabelWeight: {
      // The shell's text: the label and the weight, one blank apart.
      if (v.form != ParamValue::Form::kText) return false;
      // The first blank separates the two: "-1 2.5" gives the label -1 and the weight 2.5. Text
      // without a blank is refused, so a label cannot come without its weight.
      const size_t blank = v.text.find(' ');
      if (blank == std::string::npos) return false;
      // Only the text is set, so the number_of call below depends on a new ParamValue having the
      // form kText.
      ParamValue weight;
      weight.text = v.text.substr(blank + 1);
      return whole_token(v.text.substr(0, blank), out.whole) &&
             out.whole >= INT_MIN && out.whole <= INT_MAX &&
             number_of(weight, out.number) && out.number >= 0;
    }
  }
  // A kind that has no case above is refused rather than accepted unchecked.
  return false;
}

const char* name_of(const ParamRow& param, ParamFront front) {
  // A row of liblinear's names has no keyword: the shell's flag then.
  return front == ParamFront::kShell || param.python == nullptr ? param.flag
                                                                : param.python;
}

// The text is used whatever the value's form, so the Python edge has to fill it for numbers and
// booleans too if the message is to show them.
std::string shown(const ParamValue& v, ParamFront front) {
  return front == ParamFront::kShell ? "\"" + v.text + "\"" : v.text;
}

bool has_key(const std::vector<std::string>& keys, const char* key) {
  for (const std::string& k : keys)
    if (k == key) return true;
  return false;
}

// Whether the family is one of the solver's own.
bool of_solver(ParamFamily family, Solver solver) {
  // These are the families that make up a solver's own options. What a solver accepts beyond them
  // stands in its takes list, which belongs_to adds; the difference matters because an option that
  // is merely accepted must not choose the solver.
  for (ParamFamily own : solver_info(solver).families)
    if (own == family) return true;
  return false;
}

// The solver whose own family this is.
Solver solver_of_family(ParamFamily family) {
  // If two solvers listed the same family, the first in the list would be returned. A family that
  // no solver lists throws, so a new family has to be entered with its solver.
  for (const SolverInfo& info : solver_list())
    if (of_solver(family, info.solver)) return info.solver;
  throw BrisvelError(ErrorKind::kParams, "a parameter family of no solver");
}

// Whether another row reads this row's option (one option, two solvers).
bool shares_option(const ParamRow& param) {
  // The row itself is skipped by its address, so param must refer to a row of the table. A copy
  // would meet its original, find the same key and be taken for shared.
  for (const ParamRow& other : train_param_table())
    if (&other != &param && std::strcmp(other.key, param.key) == 0) return true;
  return false;
}

// Whether the row, given, chooses this solver: it is of the solver's family
// and its option serves no other.
bool chooses(const ParamRow& param, Solver solver) {
  // Options such as -tol and -epochs have a row for several solvers and so say nothing about which
  // one is meant: given alone, they leave the default solver in force.
  if (param.family == ParamFamily::kAny || shares_option(param)) return false;
  return of_solver(param.family, solver);
}

// The names of the given parameters that choose a solver, in the table's
// order.
std::vector<std::string> given_of(const std::vector<std::string>& keys,
                                  Solver solver, ParamFront front) {
  std::vector<std::string> names;
  // A shared option does not get in here, since chooses refuses it, so its several rows cannot
  // repeat its name in the list.
  for (const ParamRow& param : train_param_table())
    if (chooses(param, solver) && has_key(keys, param.key))
      names.push_back(name_of(param, front));
  return names;
}

// Whether a parameter of this family is given, and the family's names in
// the table's order.
bool family_given(const std::vector<std::string>& keys, ParamFamily family) {
  // Unlike chooses, this counts shared options as well: the key epochs matches its kSgdPasses row
  // even when another solver reads it. mode_problem needs that to notice -epochs next to -iters.
  for (const ParamRow& param : train_param_table())
    if (param.family == family && has_key(keys, param.key)) return true;
  return false;
}

std::vector<std::string> family_names(ParamFamily family, ParamFront front) {
  std::vector<std::string> names;
  for (const ParamRow& param : train_param_table())
    if (param.family == family) names.push_back(name_of(param, front));
  return names;
}

// How the edge names a solver: "-solver dual", "solver='dual'".
std::string solver_named(Solver solver, ParamFront front) {
  return front == ParamFront::kShell
             ? std::string("-solver ") + solver_name(solver)
             : std::string("solver='") + solver_name(solver) + "'";
}

}  // namespace

std::string option_values(const std::string& key) {
  // One entry for each row of the key, in table order, paired with its row so that the solver can
  // be named below.
  std::vector<std::pair<const ParamRow*, std::string>> values;
  for (const ParamRow& param : train_param_table()) {
    if (key != param.key) continue;
    std::string text =
        param.high == -1
            ? "a whole number from " + std::to_string(param.low) + " to T"
            : what_row_needs(param, param.high, ParamFront::kShell);
    // A row that counts rounds has the kind kPositive, whose words would allow fractions.
    // solver_problem holds it to whole numbers up to INT_MAX, and the text says so.
    if (param.rounds) text = whole_range(1, INT_MAX);
    if (param.kind == ParamKind::kOffset) text += ", or auto";
    values.emplace_back(&param, text);
  }
  bool differ = false;
  for (const auto& value : values)
    differ = differ || value.second != values[0].second;
  // For epochs the rows differ, so the text lists each as "-solver <name>: a number above 0" or
  // the whole range, joined by "; ". For tol the rows agree on "a number from 0" and that is
  // returned once, without a solver.
  if (differ) {
    std::string text;
    for (const auto& [param, value] : values)
      text += std::string(text.empty() ? "" : "; ") + "-solver " +
              solver_name(solver_of_family(param->family)) + ": " + value;
    return text;
  }
  // A key that the table does not have gives an empty text.
  return values.empty() ? std::string() : values[0].second;
}

// A key without a row is returned as it is, so a message can still name it.
std::string param_name(const std::string& key, ParamFront front) {
  for (const ParamRow& param : train_param_table())
    if (key == param.key) return name_of(param, front);
  return key;
}

namespace {

// "a, b <last> c".
std::string listed(const std::vector<std::string>& names, const char* last) {
  // No names give an empty text and one name stands alone; two give "a and b" with last "and", and
  // three give "a, b and c".
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0)
      text += i + 1 == names.size() ? std::string(" ") + last + " " : ", ";
    text += names[i];
  }
  return text;
}

// "<names> goes with <solver>", "<names> go with <solver>".
std::string go_with(const std::vector<std::string>& names, Solver solver,
                    ParamFront front) {
  return listed(names, "and") + (names.size() == 1 ? " goes" : " go") +
         " with " + solver_named(solver, front);
}

// The rows' excludes: "<a> and <b> exclude each other".
std::optional<std::string> excluded_problem(
    const std::vector<std::string>& keys, ParamFront front) {
  // One row of a pair is enough to carry the exclusion, as both keys are looked up whatever their
  // order: avg names valid, while the row of valid names nothing.
  for (const ParamRow& param : train_param_table())
    if (param.excludes != nullptr && has_key(keys, param.key) &&
        has_key(keys, param.excludes))
      return param_name(param.key, front) + " and " +
             param_name(param.excludes, front) + " exclude each other";
  return std::nullopt;
}

// The SGD family's modes: the passes' parameters exclude those that ask for
// the draws with replacement (and a batch of experiments, which draws).
std::optional<std::string> mode_problem(const std::vector<std::string>& keys,
                                        ParamFront front, bool batch) {
  // The problem needs both sides: a parameter of the passes, and either a batch or a parameter of
  // the draws. -epochs with -iters is one; -epochs alone is not. The message then lists the whole
  // families, not just the options given.
  if (!family_given(keys, ParamFamily::kSgdPasses) ||
      !(batch || family_given(keys, ParamFamily::kSgdDraws)))
    return std::nullopt;
  std::vector<std::string> draws = family_names(ParamFamily::kSgdDraws, front);
  if (front == ParamFront::kShell) draws.push_back("-experiments");
  return listed(family_names(ParamFamily::kSgdPasses, front), "and") +
         " train in passes: no " + listed(draws, "or");
}

// The first solver other than the batch's whose parameters are given.
Solver refused_solver(const std::vector<std::string>& keys) {
  // The front passed here makes no difference, since the names are only tested for being empty.
  // The fallback at the end is not reached from solvers_problem, which calls this after it has
  // found at least one refused parameter.
  for (const SolverInfo& info : solver_list())
    if (info.solver != kBatchSolver &&
        !given_of(keys, info.solver, ParamFront::kShell).empty())
      return info.solver;
  return kBatchSolver;
}

// The parameters of two solvers, or of the dual with a batch.
std::optional<std::string> solvers_problem(const std::vector<std::string>& keys,
                                           ParamFront front, bool batch) {
  if (batch) {
    // In a batch the solver is fixed, so one option that chooses another solver is already a
    // conflict; there is no need for a second side as there is below.
    std::vector<std::string> refused;
    for (const ParamRow& param : train_param_table())
      for (const SolverInfo& info : solver_list())
        if (info.solver != kBatchSolver && chooses(param, info.solver) &&
            has_key(keys, param.key))
          refused.push_back(name_of(param, front));
    if (!refused.empty())
      return "-experiments trains the SGD family's last iterate without " +
             solver_named(refused_solver(keys), front) + ": no " +
             listed(refused, "and");
    return std::nullopt;
  }
  // (With -solver given, read_train_params refuses the other solvers'.)
  if (has_key(keys, "solver")) return std::nullopt;
  // The first two solvers, in the list's order, whose parameters are given.
  std::vector<std::pair<Solver, std::vector<std::string>>> chosen;
  // Shared options do not count, so -tol beside a dual option is no conflict. Each solver with at
  // least one option of its own adds one entry.
  for (const SolverInfo& info : solver_list()) {
    std::vector<std::string> names = given_of(keys, info.solver, front);
    if (!names.empty()) chosen.emplace_back(info.solver, std::move(names));
  }
  if (chosen.size() < 2) return std::nullopt;
  // With options of three solvers given, the message names the first two; the third shows up once
  // one of those is removed.
  const auto& [first, first_names] = chosen[0];
  const auto& [second, second_names] = chosen[1];
  return listed(first_names, "and") + " and " + listed(second_names, "and") +
         " are options of two solvers: " + go_with(first_names, first, front) +
         ", " + go_with(second_names, second, front);
}

// The rows' needs: "<a> goes with <b>".
std::optional<std::string> needed_problem(const std::vector<std::string>& keys,
                                          ParamFront front) {
  // The test is on the keys given, not on values: -path without -cv is refused, and so is
  // -checkpoint_every without -checkpoint.
  for (const ParamRow& param : train_param_table())
    if (param.needs != nullptr && has_key(keys, param.key) &&
        !has_key(keys, param.needs))
      return param_name(param.key, front) + " goes with " +
             param_name(param.needs, front);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> batch_problem(const std::vector<std::string>& keys) {
  // The first given row with a refusal decides the message, and every row with the same refusal is
  // listed, given or not. With -valid alone the result is "-experiments trains the last iterate:
  // no -avg or -valid".
  for (const ParamRow& given : train_param_table()) {
    if (given.batch_refusal == nullptr || !has_key(keys, given.key)) continue;
    std::vector<std::string> refused;
    for (const ParamRow& param : train_param_table())
      if (param.batch_refusal == given.batch_refusal)
        refused.push_back(param.flag);
    return std::string("-experiments ") + given.batch_refusal + ": no " +
           listed(refused, "or");
  }
  return std::nullopt;
}

Solver solver_of(const std::vector<std::string>& keys, bool batch) {
  if (batch) return kBatchSolver;
  // The solvers are the outer loop, so with options of two solvers the one earlier in the list
  // would win, not the option given first. exclusion_problem refuses that mix beforehand unless a
  // solver is named.
  for (const SolverInfo& info : solver_list())
    for (const ParamRow& param : train_param_table())
      if (has_key(keys, param.key) && chooses(param, info.solver))
        return info.solver;
  return kDefaultSolver;
}

// The first problem found is the one returned, so the order of the calls settles what a user with
// several conflicts sees: exclusions, then the SGD modes, then mixed solvers, then missing
// companions. Values are not looked at; keys are enough.
std::optional<std::string> exclusion_problem(
    const std::vector<std::string>& keys, ParamFront front, bool batch) {
  if (std::optional<std::string> problem = excluded_problem(keys, front))
    return problem;
  if (std::optional<std::string> problem = mode_problem(keys, front, batch))
    return problem;
  if (std::optional<std::string> problem = solvers_problem(keys, front, batch))
    return problem;
  return needed_problem(keys, front);
}

namespace {

using Given = std::vector<std::pair<std::string, ParamValue>>;

// The solver in force: the one named, else the one the parameters given
// choose.
Solver solver_in_force(const Given& given, const std::vector<std::string>& keys,
                       bool batch) {
  // What the other options choose is the starting point, and a valid -solver replaces it. That
  // holds for a batch too, which lets solver_problem see that another solver was asked for and
  // refuse it.
  Solver solver = solver_of(keys, batch);
  for (const ParamRow& param : train_param_table()) {
    if (param.kind != ParamKind::kName || std::strcmp(param.key, "solver"))
      continue;
    for (const auto& [key, value] : given) {
      // An unknown solver word is passed over here without a message. read_train_params reports it
      // when it checks the solver's own row.
      CheckedValue checked;
      if (key == param.key && check(param, param.high, value, checked))
        solver = solver_list().at(static_cast<size_t>(checked.whole)).solver;
    }
  }
  return solver;
}

// The defaults of the SGD family's mode: the draws with replacement when a
// parameter of theirs is given (or for a batch); in passes, -epochs without
// -tol runs exactly that long.
void start_mode(TrainParams& params, const std::vector<std::string>& keys,
                bool batch) {
  // Has to run after the solver is settled and before the rows store their values: it sets
  // starting values that a given -iters or -tol then replaces. Run later, it would overwrite a
  // tolerance or length that the user chose.
  if (params.solver != Solver::kSgd) return;
  if (batch || family_given(keys, ParamFamily::kSgdDraws))
    use_draws(params, params.num_iters);
  else if (has_key(keys, "epochs") && !has_key(keys, "tol"))
    params.passes.tol = 0;
}

// "<name> needs <what>, not <value>".
std::string value_problem(const ParamRow& param, long long high,
                          const ParamValue& value, ParamFront front) {
  // A range from 1 to a T of 1000 reads: -avg needs a whole number from 1 to 1000, not "2000". The
  // added clause explains the one path that looks valid at the shell, a lone "-".
  return std::string(name_of(param, front)) + " needs " +
         what_row_needs(param, high, front) + ", not " + shown(value, front) +
         (param.kind == ParamKind::kPath && value.text == "-" &&
                  front == ParamFront::kShell
              ? ", which stands for standard input only as a data file"
              : "");
}

// What the solver in force refuses: a batch of the dual, the other solver's
// parameters, and counts of rounds that are not whole.
std::optional<std::string> solver_problem(const Given& given,
                                          const std::vector<std::string>& keys,
                                          Solver solver, ParamFront front,
                                          bool batch) {
  // The options of other solvers were already refused by solvers_problem, so what arrives here in
  // a batch is a solver named with -solver.
  if (batch && solver != kBatchSolver)
    return "-experiments trains the SGD family's last iterate: no " +
           solver_named(solver, front);
  for (const SolverInfo& other : solver_list()) {
    if (other.solver == solver) continue;
    // All the misplaced options of one solver go into one message. An option that the solver in
    // force accepts through its takes list is not misplaced, though it belongs to the other
    // solver.
    std::vector<std::string> misplaced;
    // (The dual's options are also auto's.)
    for (const ParamRow& param : train_param_table())
      if (chooses(param, other.solver) && !belongs_to(param, solver) &&
          has_key(keys, param.key))
        misplaced.push_back(name_of(param, front));
    if (!misplaced.empty()) return go_with(misplaced, other.solver, front);
  }
  // The rows themselves accept any number above 0, so this looks at the given value again and not
  // at the stored int. A real of 100.0 passes, 2.5 fails the floor test, and 3000000000 is above
  // INT_MAX.
  for (const ParamRow& param : train_param_table()) {
    if (!param.rounds || !belongs_to(param, solver)) continue;
    for (const auto& [key, value] : given) {
      double rounds = 0;
      if (key == param.key && number_of(value, rounds) &&
          !(rounds == std::floor(rounds) && rounds <= INT_MAX))
        return std::string(name_of(param, front)) + " needs " +
               whole_range(1, INT_MAX) + " with " +
               solver_named(solver, front) + ", not " + shown(value, front);
    }
  }
  return std::nullopt;
}

}  // namespace

// params must hold the defaults on entry; an empty result means that every step passed. A key that
// the table does not have is ignored, so the caller has to catch unknown options itself.
std::optional<std::string> read_train_params(const Given& given,
                                             ParamFront front,
                                             TrainParams& params, bool batch) {
  std::vector<std::string> keys;
  for (const auto& entry : given) keys.push_back(entry.first);
  if (std::optional<std::string> problem =
          exclusion_problem(keys, front, batch))
    return problem;
  params.solver = solver_in_force(given, keys, batch);
  start_mode(params, keys, batch);
  for (const ParamRow& param : train_param_table()) {
    // Of an option serving two solvers, the row of the solver in force.
    if (shares_option(param) && !belongs_to(param, params.solver)) continue;
    // params.num_iters is T as it stands at this row, which is the given one once the iters row
    // has been handled.
    const long long high = param.high == -1 ? params.num_iters : param.high;
    // A label's weight may be given once a label, each on its own.
    for (const auto& [key, value] : given) {
      if (key != param.key) continue;
      // A fresh value each time, because check sets automatic for the word auto and does not reset
      // it.
      CheckedValue checked;
      if (!check(param, high, value, checked))
        return value_problem(param, high, value, front);
      param.set(params, checked);
      // Of a key given more than once, this loop checks and stores the first value; label weights
      // go on, as each may concern another label.
      if (param.kind != ParamKind::kLabelWeight) break;
    }
  }
  // Comes last so that a malformed value is reported as such before its place is questioned. By
  // now the values are stored, so after any problem params is partly changed and should not be
  // used for a training.
  return solver_problem(given, keys, params.solver, front, batch);
}

// The empty key list does no harm: for a batch, solver_of returns before it reads the keys. The
// result is the batch's own solver unless -solver names another one.
Solver batch_solver(const Given& given) {
  return solver_in_force(given, {}, true);
}

// The order is that of column_rows; columns that the solver has no use for are dropped, and the
// others move up.
std::vector<const ParamRow*> line_columns(Solver solver) {
  std::vector<const ParamRow*> columns;
  for (const ParamRow* column : column_rows())
    if (belongs_to(*column, solver)) columns.push_back(column);
  return columns;
}

std::optional<std::string> weight_problem(const std::string& name,
                                          const ParamValue& value,
                                          ParamFront front) {
  CheckedValue checked;
  // A row made up for this one check. For kFromZero, check reads nothing but the kind, so the
  // zeroed range and the empty names and setters are not touched.
  ParamRow weight{};
  weight.kind = ParamKind::kFromZero;
  if (check(weight, 0, value, checked)) return std::nullopt;
  return name + " needs " + what_is_needed(ParamKind::kFromZero, 0, 0, front) +
         ", not " + shown(value, front);
}

// A parameter fits a solver in one of three ways: it serves every solver, its family is the
// solver's own, or its family is in the takes list. The last lets one solver read another's
// options without being chosen by them.
bool belongs_to(const ParamRow& param, Solver solver) {
  const std::vector<ParamFamily>& takes = solver_info(solver).takes;
  return param.family == ParamFamily::kAny || of_solver(param.family, solver) ||
         std::find(takes.begin(), takes.end(), param.family) != takes.end();
}

std::string training_text(const TrainParams& p) {
  std::string text;
  for (const ParamRow& param : train_param_table()) {
    // This also picks one row of a shared option: of the rows for epochs, the one whose family the
    // solver reads gives the value.
    if (!belongs_to(param, p.solver)) continue;
    // given_text goes first even where the row has get_default too, as iters does; otherwise T
    // would be recorded for a training in passes. Without it, names are written as words, whole
    // kinds without a decimal point and the rest with exact_text.
    std::string value;
    if (param.given_text != nullptr)
      value = param.given_text(p);
    else if (param.kind == ParamKind::kName)
      value = param.words[static_cast<size_t>(param.get_default(p))];
    else if (is_whole_column(param))
      value = std::to_string(static_cast<long long>(param.get_default(p)));
    else
      value = exact_text(param.get_default(p));
    // A missing key in the record thus means the default, or a parameter that the model does not
    // depend on.
    if (value.empty()) continue;
    text += (text.empty() ? "" : " ") + std::string(param.key) + "=" + value;
  }
  return text;
}

std::vector<std::pair<std::string, std::string>> training_values(
    const std::string& text) {
  std::vector<std::pair<std::string, std::string>> values;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    const size_t equals = word.find('=');
    // A word without "=" or with nothing before it is skipped without an error. The split is at
    // the first "=", so "a=1 b =2 c=3=4" gives a with 1 and c with 3=4.
    if (equals == std::string::npos || equals == 0) continue;
    values.emplace_back(word.substr(0, equals), word.substr(equals + 1));
  }
  return values;
}

std::vector<const ParamRow*> column_rows() {
  std::vector<const ParamRow*> columns;
  // The list fixes the order of the columns, which differs from the table's: numValid stands
  // fourth although its row comes late. A row that gets a new column name must be added here too,
  // or it will not appear.
  for (const char* column :
       {"lambda", "T", "k", "numValid", "e_r", "e_c", "p_r", "p_c"})
    for (const ParamRow& param : train_param_table())
      if (param.column != nullptr && std::string(param.column) == column)
        columns.push_back(&param);
  return columns;
}

// training_text casts such values to long long before printing. The cast would cut off a fraction,
// so a kind that can hold one must not be added here.
bool is_whole_column(const ParamRow& param) {
  return param.kind == ParamKind::kWhole || param.kind == ParamKind::kChoice ||
         param.kind == ParamKind::kSwitch;
}

// out is to be read just when no problem is returned. Both bounds are included, and the message
// repeats them as they were passed in.
std::optional<std::string> read_whole_option(const std::string& name,
                                             const std::string& text,
                                             long long low, long long high,
                                             long long& out) {
  if (!whole_token(text, low, high, out))
    return name + " needs " + whole_range(low, high) + ", not \"" + text + "\"";
  return std::nullopt;
}

}  // namespace brisvel
