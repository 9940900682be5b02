// The parameters' table: the rules its rows declare (excludes, needs,
// families, an option of two solvers read by the row of the solver in
// force), checked in one place for every edge, and the option table that
// docs/reference.md holds, made from it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "data/brisvel_error.h"
#include "options/param_table.h"
#include "tools/option_docs.h"

using namespace brisvel;

namespace {

using Given = std::vector<std::pair<std::string, ParamValue>>;

// The shell's options as (key, text) pairs.
Given shell(const std::vector<std::pair<std::string, std::string>>& options) {
  // Only the text of each value is set; its form and numbers keep their defaults, which is how a
  // shell word arrives. The order of the options is kept, and a repeated key would stay as two
  // entries.
  Given given;
  for (const auto& [key, text] : options) {
    ParamValue value;
    value.text = text;
    given.emplace_back(key, value);
  }
  return given;
}

// Turns "no problem" into an empty string, so a case that must be accepted is written with "" and
// a failure prints the refusal itself.
std::string problem_of(const Given& given, ParamFront front,
                       bool batch = false) {
  // The parameters read are dropped on return: callers look only at the verdict.
  TrainParams params;
  const std::optional<std::string> problem =
      read_train_params(given, front, params, batch);
  return problem ? *problem : "";
}

TEST(ParamTable, TheRowsRulesRefuseWhatTheyDeclare) {
  // One set of options with the two texts it must be refused with, since each front names the
  // options in its own way (-avg against average). Empty texts mean that the options are accepted.
  struct Case {
    std::vector<std::pair<std::string, std::string>> options;
    bool batch;
    std::string shell, python;
  };
  // Where a case breaks two rules, the expected text fixes which one is reported. With the dual
  // named, -epochs 2.5 and -k 2 are both wrong, and the refusal of -k is the one given. Without
  // -solver the same pair passes, because -k chooses SGD, whose -epochs may be a fraction.
  const std::vector<Case> cases = {
      {{{"avg", "3"}, {"valid", "2"}},
       false,
       "-avg and -valid exclude each other",
       "average and n_valid exclude each other"},
      {{{"checkpoint_every", "3"}},
       false,
       "-checkpoint_every goes with -checkpoint",
       "checkpoint_every goes with checkpoint"},
      {{{"average", "0"}, {"iters", "5"}},
       false,
       "-epochs, -tol and -average train in passes: no -iters, -avg, -valid "
       "or -experiments",
       "epochs, tol and average_passes train in passes: no n_iter, average or "
       "n_valid"},
      // An option of two solvers belongs to the passes for this rule, even
      // with the dual named.
      {{{"solver", "dual"}, {"tol", "0.1"}, {"iters", "5"}},
       false,
       "-epochs, -tol and -average train in passes: no -iters, -avg, -valid "
       "or -experiments",
       "epochs, tol and average_passes train in passes: no n_iter, average or "
       "n_valid"},
      {{{"iters", "5"}, {"k", "2"}, {"shrinking", "0"}},
       false,
       "-iters and -k and -shrinking are options of two solvers: -iters and "
       "-k go with -solver sgd, -shrinking goes with -solver dual",
       "n_iter and batch_size and shrinking are options of two solvers: "
       "n_iter and batch_size go with solver='sgd', shrinking goes with "
       "solver='dual'"},
      {{{"solver", "sgd"}, {"partitions", "2"}},
       false,
       "-partitions goes with -solver dual",
       "partitions goes with solver='dual'"},
      // The value's check comes before the solver's refusal.
      {{{"solver", "dual"}, {"k", "0"}},
       false,
       "-k needs a whole number from 1 to 2147483647, not \"0\"",
       "batch_size needs a whole number from 1 to 2147483647, not 0"},
      {{{"solver", "dual"}, {"epochs", "2.5"}},
       false,
       "-epochs needs a whole number from 1 to 2147483647 with -solver dual, "
       "not \"2.5\"",
       "epochs needs a whole number from 1 to 2147483647 with "
       "solver='dual', not 2.5"},
      {{{"epochs", "2.5"}, {"k", "2"}}, false, "", ""},
      {{{"solver", "dual"}, {"epochs", "2.5"}, {"k", "2"}},
       false,
       "-k goes with -solver sgd",
       "batch_size goes with solver='sgd'"},
      {{{"partitions", "2"}},
       true,
       "-experiments trains the SGD family's last iterate without -solver "
       "dual: no -partitions",
       "-experiments trains the SGD family's last iterate without "
       "solver='dual': no partitions"},
      {{{"solver", "dual"}},
       true,
       "-experiments trains the SGD family's last iterate: no -solver dual",
       "-experiments trains the SGD family's last iterate: no solver='dual'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shell);
    const Given given = shell(c.options);
    EXPECT_EQ(problem_of(given, ParamFront::kShell, c.batch), c.shell);
    // Python's values: numbers as numbers, words as words.
    Given python = given;
    // Works on the copy, since the shell's check above needs the bare texts. "3" becomes an
    // integer, "2.5" a real and "dual" a word.
    for (auto& [key, value] : python) {
      double number = 0;
      char* end = nullptr;
      number = std::strtod(value.text.c_str(), &end);
      // strtod leaves end at the first character it could not use, so the text is a number only if
      // end reached the terminator. For "dual" it stays on the d. An empty text would pass as 0,
      // so the cases hold none.
      if (*end == '\0') {
        value.form = ParamValue::Form::kReal;
        value.real = number;
        // The missing point is what marks an integer: "5" is one and "0.1" is not. The real value
        // set above stays set in both forms.
        if (value.text.find('.') == std::string::npos) {
          value.form = ParamValue::Form::kInteger;
          value.integer = static_cast<long long>(number);
        }
      } else {
        value.form = ParamValue::Form::kWord;
        // The bare word has to be copied before the text gets its quotes: the word is then dual
        // and the text 'dual', as Python would show it.
        value.word = value.text;
        value.text = "'" + value.text + "'";
      }
    }
    EXPECT_EQ(problem_of(python, ParamFront::kPython, c.batch), c.python);
  }
}

TEST(ParamTable, AnOptionOfTwoSolversSetsTheOneInForce) {
  // Holds the expected fields of both solvers, so that a value that lands in the wrong one, or in
  // both, is seen.
  struct Case {
    std::vector<std::pair<std::string, std::string>> options;
    Solver solver;
    double sgd_tol, dual_tol, sgd_epochs;
    int dual_rounds;
  };
  // In the first case no option chooses a solver, so the automatic one is in force and reads the
  // dual's rows: 0.25 and 7 reach the dual's fields, while SGD's tolerance stays at its default
  // and its count at 0.
  const std::vector<Case> cases = {
      {{{"tol", "0.25"}, {"epochs", "7"}},
       Solver::kAuto,
       kDefaultTolerance,
       0.25,
       0,
       7},
      {{{"solver", "sgd"}, {"tol", "0.25"}, {"epochs", "7"}},
       Solver::kSgd,
       0.25,
       kDefaultDualTolerance,
       7,
       kDefaultDualRounds},
      // In passes, -epochs alone runs exactly that long.
      {{{"epochs", "3"}, {"k", "2"}},
       Solver::kSgd,
       0,
       kDefaultDualTolerance,
       3,
       kDefaultDualRounds},
      {{{"k", "2"}},
       Solver::kSgd,
       kDefaultTolerance,
       kDefaultDualTolerance,
       0,
       kDefaultDualRounds},
  };
  for (const Case& c : cases) {
    // A new object for each case, so that the fields an option did not set still show their
    // defaults.
    TrainParams p;
    ASSERT_FALSE(
        read_train_params(shell(c.options), ParamFront::kShell, p).has_value());
    EXPECT_EQ(p.solver, c.solver);
    EXPECT_EQ(p.passes.tol, c.sgd_tol);
    EXPECT_EQ(p.dual.tol, c.dual_tol);
    EXPECT_EQ(p.passes.count, c.sgd_epochs);
    EXPECT_EQ(p.dual.rounds, c.dual_rounds);
  }
}

TEST(ParamTable, RulesNameRowsAndSharedOptionsAreOfTwoSolvers) {
  const std::vector<ParamRow>& table = train_param_table();
  std::set<std::string> keys;
  // The keys are gathered in a pass of their own, because a row may exclude or need one that
  // stands further down the table.
  for (const ParamRow& row : table) keys.insert(row.key);
  for (const ParamRow& row : table) {
    SCOPED_TRACE(row.key);
    if (row.excludes != nullptr) {
      EXPECT_EQ(keys.count(row.excludes), 1u);
    }
    if (row.needs != nullptr) {
      EXPECT_EQ(keys.count(row.needs), 1u);
    }
    // Holds the rows of this key in the table's order, this row among them, so it is never empty
    // and its first entry is the option's first row.
    std::vector<const ParamRow*> same;
    for (const ParamRow& other : table)
      if (std::strcmp(other.key, row.key) == 0) same.push_back(&other);
    ASSERT_LE(same.size(), 3u);
    // The first row of an option carries its usage, the others none.
    EXPECT_EQ(row.help != nullptr, same[0] == &row);
    // Of an option's rows, a solver takes one at most.
    if (same.size() > 1)
      for (const SolverInfo& info : solver_list()) {
        // Counts how many of the option's rows this solver reads. With two, one value on the
        // command line would have two meanings for the same solver.
        int taken = 0;
        for (const ParamRow* r : same) taken += belongs_to(*r, info.solver);
        EXPECT_LE(taken, 1) << info.name;
      }
  }
  // Options of two solvers choose neither.
  EXPECT_EQ(solver_of({"tol", "epochs"}), kDefaultSolver);
  // The shared -tol leaves the choice open, and -average, a row of SGD alone, settles it.
  EXPECT_EQ(solver_of({"tol", "average"}), Solver::kSgd);
}

// Each solver of the list: -solver's word at its place reads back to it,
// each of its families has rows and is no other solver's, a row of its own
// given alone chooses it, and -solver with its word sets it.
TEST(ParamTable, EverySolverOfTheListHasItsWordFamiliesAndRows) {
  const std::vector<ParamRow>& table = train_param_table();
  const ParamRow* solver_row = nullptr;
  for (const ParamRow& row : table)
    if (std::strcmp(row.key, "solver") == 0) solver_row = &row;
  ASSERT_NE(solver_row, nullptr);
  ASSERT_EQ(solver_row->kind, ParamKind::kName);
  const std::vector<SolverInfo>& solvers = solver_list();
  // Filled across all the solvers: an insert that fails means that two of them claim one family,
  // and the last loop looks up every row's family here.
  std::set<ParamFamily> owned;
  std::set<std::string> names;
  // The place in the list is also the index of the solver's word in the row and the whole number
  // that the row's setter takes, so the list and the words must keep the same order.
  for (size_t place = 0; place < solvers.size(); ++place) {
    const SolverInfo& info = solvers[place];
    SCOPED_TRACE(info.name);
    EXPECT_TRUE(names.insert(info.name).second);
    // Compares addresses: the lookup must return the list's own entry, not an equal copy.
    EXPECT_EQ(&solver_info(info.solver), &info);
    EXPECT_STREQ(solver_name(info.solver), info.name);
    ASSERT_NE(solver_row->words[place], nullptr);
    EXPECT_STREQ(solver_row->words[place], info.name);
    TrainParams params;
    CheckedValue word;
    word.whole = static_cast<long long>(place);
    solver_row->set(params, word);
    EXPECT_EQ(params.solver, info.solver);
    // The getter runs on the parameters just set, so it gives back this solver's place, not the
    // default one.
    EXPECT_EQ(solver_row->get_default(params), static_cast<double>(place));
    TrainParams named;
    EXPECT_FALSE(read_train_params(shell({{"solver", info.name}}),
                                   ParamFront::kShell, named)
                     .has_value());
    EXPECT_EQ(named.solver, info.solver);
    EXPECT_NE(std::string(solver_row->help).find(info.usage),
              std::string::npos);
    // The automatic solver has no family of its own: it takes the dual's.
    ASSERT_EQ(info.families.empty(), !info.takes.empty());
    // Gathered over all the solver's families and compared after the loop. For a solver without
    // families both stay false, and they agree.
    bool chosen = false, own_option = false;
    for (ParamFamily family : info.families) {
      EXPECT_NE(family, ParamFamily::kAny);
      EXPECT_TRUE(owned.insert(family).second);
      bool has_rows = false;
      for (const ParamRow& row : table) {
        if (row.family != family) continue;
        has_rows = true;
        // A row is read by the solver that owns its family and by those that list the family in
        // takes. A family listed twice there gives a count of 2 and fails too.
        for (const SolverInfo& other : solvers)
          EXPECT_EQ(
              belongs_to(row, other.solver),
              &other == &info || std::count(other.takes.begin(),
                                            other.takes.end(), family) == 1)
              << row.key;
        chosen = chosen || solver_of({row.key}) == info.solver;
        // The count runs over the whole table and includes the row itself, so 1 means that no
        // other solver has a row for this option.
        int rows_of_key = 0;
        for (const ParamRow& other : table)
          rows_of_key += std::strcmp(other.key, row.key) == 0;
        own_option = own_option || rows_of_key == 1;
      }
      EXPECT_TRUE(has_rows);
    }
    // A solver with an option of its own alone is chosen by it.
    EXPECT_EQ(chosen, own_option);
  }
  // A null ends the words right after the last solver, so the row has no word without an entry in
  // the list.
  EXPECT_EQ(solver_row->words[solvers.size()], nullptr);
  // Every row of a family belongs to a solver of the list.
  for (const ParamRow& row : table)
    if (row.family != ParamFamily::kAny) {
      EXPECT_EQ(owned.count(row.family), 1u) << row.key;
    }
}

TEST(ParamTable, BatchRefusalsListTheRowsOfTheirReason) {
  // Given -valid alone, the text still names -avg too: a refusal lists all the options that share
  // its reason, not just those given.
  EXPECT_EQ(batch_problem({"valid"}).value_or(""),
            "-experiments trains the last iterate: no -avg or -valid");
  // A key that a batch accepts, such as lambda, neither causes a refusal nor hides that of the key
  // after it.
  EXPECT_EQ(batch_problem({"lambda", "resume"}).value_or(""),
            "-experiments keeps no checkpoints: no -checkpoint or -resume");
  EXPECT_FALSE(batch_problem({"lambda", "bias", "w"}).has_value());
}

TEST(OptionDocs, TheTableHasARowPerOptionOfTheUsage) {
  const std::string table = train_options_markdown();
  size_t lines = 0;
  for (const char c : table) lines += c == '\n';
  // A set, because an option with rows for two solvers repeats its flag but has one line in the
  // document.
  std::set<std::string> flags;
  for (const ParamRow& row : train_param_table()) {
    flags.insert(row.flag);
    if (row.second_flag != nullptr) flags.insert(row.second_flag);
  }
  // The parameters (and their second names), train's own 9 options and -h,
  // --help, --version, and
  // liblinear's -B, -e, -wi and -s.
  EXPECT_EQ(lines, 2 + flags.size() + 9 + 3 + 4);
  // The bars between the words are escaped, as a bare one would end the cell in a Markdown table.
  EXPECT_NE(table.find("| `-solver sgd\\|dual\\|newton\\|auto` |"),
            std::string::npos);
  EXPECT_NE(table.find("| `-avg N` | return the average of the last N "
                       "iterates, 1 to T | a whole number from 1 to T | off |"),
            std::string::npos);
  // The rows of an option of two solvers are joined in one cell, each range after the solver it
  // holds for.
  EXPECT_NE(table.find("-solver sgd: a number above 0; -solver dual: a whole "
                       "number from 1 to 2147483647"),
            std::string::npos);
}

TEST(OptionDocs, TheBlockBetweenTheMarkersIsReplacedAlone) {
  const std::string doc = std::string("before\n") + kGeneratedBegin +
                          "\nold\n" + kGeneratedEnd + "\nafter\n";
  // The block is set on a line of its own and followed by a newline. As "new\n" brings its own, an
  // empty line stands before the end marker. The text outside the markers comes back unchanged.
  EXPECT_EQ(with_generated_block(doc, "new\n"),
            std::string("before\n") + kGeneratedBegin + "\nnew\n\n" +
                kGeneratedEnd + "\nafter\n");
  EXPECT_THROW(with_generated_block("no markers\n", "new\n"), BrisvelError);
  // Both markers are there but in the wrong order, so no block lies between them; this is refused
  // just as missing markers are.
  EXPECT_THROW(with_generated_block(
                   std::string(kGeneratedEnd) + kGeneratedBegin, "new\n"),
               BrisvelError);
}

}  // namespace
