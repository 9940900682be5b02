// The option registry: parsing into the caller's variables, the parser's
// messages and the usage text.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "options/cmd_line.h"
#include "support/test_util.h"

using namespace brisvel;

namespace {

// An argument vector that owns its strings; argv[0] is "prog".
struct Args {
  explicit Args(const std::vector<std::string>& args) : text(args) {
    text.insert(text.begin(), "prog");
    for (std::string& s : text) pointers.push_back(&s[0]);
    pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(text.size()); }
  char** argv() { return pointers.data(); }

  std::vector<std::string> text;
  std::vector<char*> pointers;
};

// Every kind of option, two master slots, and two options under one name.
struct Registry {
  double lambda = -1;
  int iters = -1;
  unsigned int seed = 0;
  bool verbose = true;
  std::string name = "?";
  std::string data = "?";
  std::string model = "?";
  double dup_first = -1;
  double dup_second = -1;
  int plain = -1;
  learning::cmd_line cmd;

  Registry() {
    cmd.description = "Test me";
    cmd.add_master_option("<data-file>", &data);
    cmd.add_master_option("<model-file>", &model);
    cmd.add("-lambda", "regularization parameter", &lambda, 1.0);
    cmd.add("-iters", "iterations", &iters, 10);
    cmd.add("-seed", "seed", &seed, -1);
    cmd.add("-verbose", "talk", &verbose, false);
    cmd.add("-name", "a name", &name, std::string("x"));
    cmd.add("-dup", "first", &dup_first, 1.0);
    cmd.add("-dup", "second", &dup_second, 2.0);
    cmd.add("plain", "never selected", &plain, 3);
  }

  // Every variable as name=value, with doubles at full precision.
  std::map<std::string, std::string> values() const {
    std::map<std::string, std::string> v;
    const auto text = [](double d) {
      std::ostringstream os;
      os.precision(17);
      os << d;
      return os.str();
    };
    v["lambda"] = text(lambda);
    v["iters"] = std::to_string(iters);
    v["seed"] = std::to_string(seed);
    v["verbose"] = verbose ? "1" : "0";
    v["name"] = name;
    v["data"] = data;
    v["model"] = model;
    v["dup_first"] = text(dup_first);
    v["dup_second"] = text(dup_second);
    v["plain"] = std::to_string(plain);
    return v;
  }
};

const std::map<std::string, std::string> kDefaults = {
    {"lambda", "1"},  {"iters", "10"},    {"seed", "4294967295"},
    {"verbose", "0"}, {"name", "x"},      {"data", ""},
    {"model", ""},    {"dup_first", "1"}, {"dup_second", "2"},
    {"plain", "3"}};

struct ParseCase {
  std::vector<std::string> args;
  int result;
  std::string err;
  std::map<std::string, std::string> changed;  // from kDefaults
};

const ParseCase kParseCases[] = {
    {{}, 0, "", {}},
    {{"-lambda", "0.5", "d", "m"},
     3,
     "",
     {{"lambda", "0.5"}, {"data", "d"}, {"model", "m"}}},
    {{"d", "m"}, 2, "", {{"data", "d"}, {"model", "m"}}},
    {{"-lambda", "0.5"}, 1, "", {{"lambda", "0.5"}}},
    // A value is taken verbatim, also when it starts with "-".
    {{"-lambda", "-2", "d"}, 2, "", {{"lambda", "-2"}, {"data", "d"}}},
    {{"-name", "-x"}, 1, "", {{"name", "-x"}}},
    // Each occurrence counts and the last one decides.
    {{"-lambda", "1", "-lambda", "2", "d", "m"},
     4,
     "",
     {{"lambda", "2"}, {"data", "d"}, {"model", "m"}}},
    // The first of two options with one name always wins.
    {{"-dup", "7"}, 1, "", {{"dup_first", "7"}}},
    // A name that does not begin with "-" is never selected.
    {{"plain", "4"}, 2, "", {{"data", "plain"}, {"model", "4"}}},
    // A bool takes no value; the next argument stands on its own.
    {{"-verbose", "d"}, 2, "", {{"verbose", "1"}, {"data", "d"}}},
    {{"-verbose", "-lambda", "3"}, 2, "", {{"verbose", "1"}, {"lambda", "3"}}},
    // The missing-value error changes no variable with the last token.
    {{"-lambda"}, -1, "prog: Expecting parameter value after -lambda\n", {}},
    {{"-iters", "4", "-lambda"},
     -1,
     "prog: Expecting parameter value after -lambda\n",
     {{"iters", "4"}}},
    // No prefixes, no attached values, no lone "-".
    {{"-"}, -1, "prog: - is not a valid argument.\n", {}},
    {{"-lam", "1"}, -1, "prog: -lam is not a valid argument.\n", {}},
    {{"-lambdax", "1"}, -1, "prog: -lambdax is not a valid argument.\n", {}},
    {{"-lambda=1"}, -1, "prog: -lambda=1 is not a valid argument.\n", {}},
    // Values stored before an error stay stored.
    {{"-lambda", "3", "-bogus", "d"},
     -1,
     "prog: -bogus is not a valid argument.\n",
     {{"lambda", "3"}}},
    // After the first positional argument nothing is an option.
    {{"d", "-lambda", "2"},
     -1,
     "prog: too many master arguments (2).\n",
     {{"data", "d"}, {"model", "-lambda"}}},
    {{"a", "b", "c"},
     -1,
     "prog: too many master arguments (c).\n",
     {{"data", "a"}, {"model", "b"}}},
    // int: base 10, trailing text ignored, 32-bit saturation.
    {{"-iters", "abc"}, 1, "", {{"iters", "0"}}},
    {{"-iters", "12abc"}, 1, "", {{"iters", "12"}}},
    {{"-iters", " +7"}, 1, "", {{"iters", "7"}}},
    {{"-iters", "0x10"}, 1, "", {{"iters", "0"}}},
    {{"-iters", "99999999999"}, 1, "", {{"iters", std::to_string(INT_MAX)}}},
    {{"-iters", "-99999999999"}, 1, "", {{"iters", std::to_string(INT_MIN)}}},
    // unsigned: a minus sign wraps modulo 2^32, too large saturates.
    {{"-seed", "7"}, 1, "", {{"seed", "7"}}},
    {{"-seed", "-1"}, 1, "", {{"seed", "4294967295"}}},
    {{"-seed", "-2"}, 1, "", {{"seed", "4294967294"}}},
    {{"-seed", "4294967296"}, 1, "", {{"seed", "4294967295"}}},
    {{"-seed", "99999999999999999999999"}, 1, "", {{"seed", "4294967295"}}},
    {{"-seed", "x"}, 1, "", {{"seed", "0"}}},
    {{"-seed", "12x"}, 1, "", {{"seed", "12"}}},
    // double: whatever strtod takes, hexadecimal and exponents included.
    {{"-lambda", "1e-3"}, 1, "", {{"lambda", "0.001"}}},
    {{"-lambda", "0x10"}, 1, "", {{"lambda", "16"}}},
    {{"-lambda", "2.5e1x"}, 1, "", {{"lambda", "25"}}},
    {{"-lambda", "abc"}, 1, "", {{"lambda", "0"}}},
};

void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << "prog";
  for (const std::string& arg : c.args) *os << " '" << arg << "'";
}

class ParseTableTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTableTest, ResultMessageAndVariables) {
  const ParseCase& c = GetParam();
  Registry r;
  Args args(c.args);
  int result;
  std::string err;
  {
    CerrCapture capture;
    result = r.cmd.parse(args.argc(), args.argv());
    err = capture.text();
  }
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(err, c.err);
  std::map<std::string, std::string> expected = kDefaults;
  for (const auto& [name, value] : c.changed) expected[name] = value;
  EXPECT_EQ(r.values(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseTableTest, testing::ValuesIn(kParseCases));

TEST(CmdLineTest, DefaultsAreWrittenAtRegistration) {
  Registry r;
  EXPECT_EQ(r.values(), kDefaults);
  EXPECT_EQ(r.cmd.program_name, "");
}

TEST(CmdLineTest, ArgumentCountZeroOrOneReturnsZero) {
  Registry r;
  char* none[] = {nullptr};
  EXPECT_EQ(r.cmd.parse(0, none), 0);
  EXPECT_EQ(r.cmd.program_name, "");

  Args only_name({});
  EXPECT_EQ(r.cmd.parse(only_name.argc(), only_name.argv()), 0);
  EXPECT_EQ(r.cmd.program_name, "prog");
  EXPECT_EQ(r.values(), kDefaults);
}

// Every call starts again at the first master slot; what it does not set
// keeps the value of the earlier call.
TEST(CmdLineTest, EachParseStartsAtTheFirstMasterSlot) {
  Registry r;
  Args first({"a", "b"});
  EXPECT_EQ(r.cmd.parse(first.argc(), first.argv()), 2);
  Args second({"c"});
  EXPECT_EQ(r.cmd.parse(second.argc(), second.argv()), 1);
  EXPECT_EQ(r.data, "c");
  EXPECT_EQ(r.model, "b");
}

// A caller's own option class: the registry calls it and owns it.
struct RecordingOption : learning::cmd_option {
  RecordingOption(std::vector<std::string>* seen, int* destroyed)
      : cmd_option("-rec", "records"), seen(seen), destroyed(destroyed) {}
  ~RecordingOption() override { ++*destroyed; }
  void set_value(char* text) override { seen->push_back(text); }
  bool needs_value() override { return true; }
  std::vector<std::string>* seen;
  int* destroyed;
};

TEST(CmdLineTest, RegistryCallsAndDeletesACallersOption) {
  std::vector<std::string> seen;
  int destroyed = 0;
  {
    learning::cmd_line cmd;
    cmd.add(new RecordingOption(&seen, &destroyed));
    Args args({"-rec", "a", "-rec", "-b"});
    EXPECT_EQ(cmd.parse(args.argc(), args.argv()), 2);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "-b"}));
  EXPECT_EQ(destroyed, 1);
}

// A caller's option of two values ("-w LABEL WEIGHT") takes both arguments
// after its token, each in turn; with one missing it is the missing-value
// error, and the options of one value are as ever.
class PairOption : public learning::cmd_option {
 public:
  explicit PairOption(std::vector<std::string>* seen)
      : cmd_option("-w", "two values"), seen(seen) {}
  void set_value(char* text) override { seen->push_back(text); }
  bool needs_value() override { return true; }
  int value_count() override { return 2; }
  std::vector<std::string>* seen;
};

TEST(CmdLineTest, AnOptionOfTwoValuesTakesBoth) {
  std::vector<std::string> seen;
  learning::cmd_line cmd;
  cmd.add(new PairOption(&seen));
  double lambda = 0;
  std::string data;
  cmd.add("-lambda", "regularization parameter", &lambda, 1.0);
  cmd.add_master_option("<data-file>", &data);
  Args args({"-w", "3", "-2.5", "-lambda", "0.5", "-w", "-1", "2", "d"});
  EXPECT_EQ(cmd.parse(args.argc(), args.argv()), 4);
  EXPECT_EQ(seen, (std::vector<std::string>{"3", "-2.5", "-1", "2"}));
  EXPECT_EQ(lambda, 0.5);
  EXPECT_EQ(data, "d");
  CerrCapture capture;
  Args short_args({"-w", "3"});
  EXPECT_EQ(cmd.parse(short_args.argc(), short_args.argv()), -1);
  EXPECT_EQ(capture.text(), "prog: Expecting parameter value after -w\n");
}

std::string help_text(learning::cmd_line& cmd) {
  CerrCapture capture;
  cmd.print_help();
  return capture.text();
}

void register_evaluator(learning::cmd_line& cmd, std::string& data,
                        std::string& model, double& lambda) {
  cmd.description = "Test me";
  cmd.add_master_option("<data-file>", &data);
  cmd.add_master_option("<model-file>", &model);
  cmd.add("-lambda", "regularization parameter", &lambda, 1.0);
}

TEST(PrintHelpTest, EvaluatorRegistrationGivesEightLines) {
  std::string data, model;
  double lambda;
  learning::cmd_line cmd;
  register_evaluator(cmd, data, model, lambda);
  EXPECT_EQ(help_text(cmd),
            "\nUSAGE:  [options] <data-file> <model-file>\n\nTest me\n\n"
            "OPTIONS:\n -lambda regularization parameter\n\n");

  char name[] = "./bin/test_objective";
  char* argv[] = {name, nullptr};
  cmd.parse(1, argv);
  EXPECT_EQ(help_text(cmd),
            "\nUSAGE: ./bin/test_objective [options] <data-file> <model-file>"
            "\n\nTest me\n\nOPTIONS:\n -lambda regularization parameter\n\n");
}

TEST(PrintHelpTest, WithoutNamedOptionsOrDescription) {
  std::string a, b;
  learning::cmd_line cmd;
  cmd.add_master_option("<in>", &a);
  cmd.add_master_option("<out>", &b);
  EXPECT_EQ(help_text(cmd), "\nUSAGE:  <in> <out>\n\n\n\n");
  cmd.description = "Copies.";
  EXPECT_EQ(help_text(cmd), "\nUSAGE:  <in> <out>\n\nCopies.\n\n");
}

TEST(PrintHelpTest, ListsEveryNamedOptionInRegistrationOrder) {
  Registry r;
  Args args({});
  r.cmd.parse(args.argc(), args.argv());
  EXPECT_EQ(help_text(r.cmd),
            "\nUSAGE: prog [options] <data-file> <model-file>\n\nTest me\n\n"
            "OPTIONS:\n"
            " -lambda regularization parameter\n"
            " -iters iterations\n"
            " -seed seed\n"
            " -verbose talk\n"
            " -name a name\n"
            " -dup first\n"
            " -dup second\n"
            " plain never selected\n"
            "\n");
}

}  // namespace
