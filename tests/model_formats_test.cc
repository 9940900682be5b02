// The model files: the header format read back to the bits, plain models
// read and written as ever, a later version refused, the header's faults
// told with their line; liblinear's models read as liblinear-predict
// scores them (on a model the test trains with liblinear-train where it is
// installed), and convert; test_objective's refusal of the other formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "data/brisvel_error.h"
#include "data/formats/model_file.h"
#include "options/param_table.h"
#include "support/test_util.h"

using namespace brisvel;

namespace {

// The double's bytes are copied into an integer, so values that compare equal but differ in sign,
// such as 0.0 and -0.0, give different strings. A fingerprint or a decision value compared through
// it must match exactly, not just within a rounding.
std::string bits_of(double v) {
  uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return std::to_string(u);
}

// Everything a model holds, with every number as its bits.
std::string fingerprint(const Model& m) {
  // The model's source is left out on purpose: a model built in a test and the one read back from
  // its text may differ in where they came from and still have to match here. A field added to
  // Model that the files keep needs a word here, or the round trip does not check it.
  std::ostringstream out;
  out << "labels";
  for (int label : m.labels) out << " " << label;
  out << " dimension " << m.dimension << " bias " << bits_of(m.bias)
      << " lambda " << bits_of(m.lambda) << " training [" << m.training
      << "] iterations " << m.iterations << "\n";
  for (const LinearFunction& f : m.functions) {
    // Entries go out in their stored order, so two functions with the same weights in another
    // order have different fingerprints.
    for (const IndexValuePair& e : f.entries)
      out << e.index << ":" << bits_of(e.value) << " ";
    out << "bias weight " << bits_of(f.bias_weight) << "\n";
  }
  return out.str();
}

// Gives the text that a model file of this format would hold. It throws BrisvelError where the
// format cannot hold the model, as a test of the plain format below relies on.
std::string printed(const Model& m, ModelFormat format) {
  std::ostringstream out;
  print_model(out, m, format);
  return out.str();
}

// A model that is hard to write exactly: three labels out of order, one function a label, a bias
// that is not 1, and an iteration count too large for 32 bits. Both the round trip and the test of
// cut files use it, and the header expected in ReadsBackToTheBits is spelled out from these
// numbers.
Model tricky_model() {
  Model m;
  m.labels = {5, -3, 12};
  m.dimension = 1000;
  m.bias = 0.37;
  m.lambda = 1e-5;
  m.training = "lambda=1e-05 iters=10 k=1 w=5:2.5";
  m.iterations = 123456789012LL;
  // These include decimals with no exact binary form, two subnormals (1e-310 and 5e-324), a
  // negative zero, and a value near the top of the range. The largest is divided by 4 because it
  // is multiplied by f + 1, at most 3, below: three quarters of the maximum is still finite.
  const double values[] = {0.1,
                           1.0 / 3,
                           1e-310,
                           -2.5e300,
                           5e-324,
                           -0.0,
                           123456789.123456789,
                           std::numeric_limits<double>::max() / 4};
  for (int f = 0; f < 3; ++f) {
    std::vector<IndexValuePair> entries;
    // Function f gets the indices f, 97 + f, up to 679 + f: increasing, as the header format
    // requires, and at most 681, below the dimension of 1000. The values rotate by f, so that each
    // function holds them at different places.
    for (int i = 0; i < 8; ++i)
      entries.push_back(IndexValuePair{static_cast<uint32_t>(i * 97 + f),
                                       values[(i + f) % 8] * (f + 1)});
    m.functions.emplace_back(std::move(entries));
    // The weights differ from function to function and none is zero, so the three of them count as
    // entries: 3 * 8 + 3 gives the 27 that the header declares.
    m.functions.back().bias_weight = -values[f] / 7;
  }
  return m;
}

TEST(HeaderFormatTest, ReadsBackToTheBits) {
  const Model m = tricky_model();
  const std::string text = printed(m, ModelFormat::kAuto);
  // rfind with position 0 can match only at the start, so this compares the header alone and
  // leaves the weight lines to the fingerprint. On failure it prints the whole text.
  EXPECT_EQ(text.rfind("brisvel-model 2\nlambda 1e-05\ntraining lambda=1e-05 "
                       "iters=10 k=1 w=5:2.5\niterations 123456789012\nlabels "
                       "5 -3 12\ndimension 1000\nbias 0.37\nentries "
                       "27\nweights 3\n",
                       0),
            0u)
      << text;
  const Model read = parse_model(text, "m");
  EXPECT_EQ(read.source, ModelSource::kHeader);
  EXPECT_EQ(fingerprint(read), fingerprint(m));
  // Printing what was read gives the same text again, so reading and writing in turn does not make
  // a model drift.
  EXPECT_EQ(printed(read, ModelFormat::kHeader), text);
  // Its decision values are those of the model written.
  simple_sparse_vector x;
  // Indices 97 and 679 meet entries of function 0, index 3 meets none, and 5000 is beyond the
  // dimension. Functions 1 and 2 hold none of these indices, so their values rest on the bias and
  // its weight alone.
  x.pairs = {{97, 0.5}, {3, -2}, {679, 1e-3}, {5000, 4}};
  for (size_t f = 0; f < 3; ++f)
    EXPECT_EQ(bits_of(read.decision_value(f, x)),
              bits_of(m.decision_value(f, x)));
}

// Models of the plain format are read and written as ever: the same text,
// the labels -1 and 1, no bias; one of two labels -1 and 1 without a bias
// is written plain unless the header is asked for.
TEST(PlainFormatTest, OldModelsAreUnchanged) {
  // The second text is a model whose single function has no entries, which is still a model
  // because its newline is there. The numbers are written just as the plain writer prints them,
  // trailing space included, since the output is compared byte for byte.
  for (const char* text :
       {"1:0.5 3:-2 \n", "\n", "0:-2.5e-07 7:1.23457e+06 \n"}) {
    const Model m = parse_model(text, "m");
    EXPECT_EQ(m.source, ModelSource::kPlain);
    EXPECT_TRUE(m.is_plain());
    EXPECT_EQ(printed(m, ModelFormat::kAuto), text);
    EXPECT_EQ(printed(m, ModelFormat::kPlain), text);
  }
  const Model m = parse_model("1:0.5 3:-2 \n", "m");
  // The dimension is the largest index plus one, 3 + 1 = 4. No lambda or training line appears, as
  // a plain file gives no value for them, while iterations is written as 0.
  EXPECT_EQ(printed(m, ModelFormat::kHeader),
            "brisvel-model 2\niterations 0\nlabels -1 1\ndimension 4\nbias "
            "0\nentries 2\nweights 1\n1:0.5 3:-2 \n");
  Model header = tricky_model();
  // This model also has three labels, yet the problem named next is its bias: the message depends
  // on the order in which the writer checks.
  EXPECT_THROW(printed(header, ModelFormat::kPlain), BrisvelError);
  EXPECT_EQ(*plain_format_problem(header),
            "the plain model format holds no bias");
}

// One malformed model text and the error that it must give.
struct BadHeaderCase {
  // Names the case in the test's output; PrintTo below prints it.
  const char* what;
  std::string text;
  // Starts with the number of the line at fault, or with a space where the fault belongs to no one
  // line, such as a file that ends too early.
  std::string detail;  // after "m:"
};

// Version 1 has no "entries" line, so the cases built on this need none. This string and kFine
// must stay above kBadHeaders: globals of one file are initialized in order, and the table is
// built from both.
const std::string kHead = "brisvel-model 1\n";
// A complete body for a version 1 header. A case that puts a line before it tests that line alone,
// and the numbers of the lines after it move by one.
const std::string kFine =
    "labels 0 1\ndimension 4\nbias 0\nweights 1\n0:1 3:2 \n";

const BadHeaderCase kBadHeaders[] = {
    {"a later version", "brisvel-model 3\n" + kFine,
     "1: a model of format version 3, later than this brisvel reads (2): "
     "read it with a later brisvel"},
    {"no version", "brisvel-model\n" + kFine,
     "1: the first line is \"brisvel-model\", not \"brisvel-model "
     "<version>\""},
    {"an unknown line", kHead + "colour blue\n" + kFine,
     "2: unknown header line \"colour blue\""},
    {"a line twice", kHead + "bias 0\n" + kFine, "5: a second \"bias\" line"},
    {"no labels", kHead + "dimension 4\nbias 0\nweights 1\n\n",
     "4: the header has no \"labels\" line"},
    {"one label", kHead + "labels 3\ndimension 4\nbias 0\nweights 1\n\n",
     "2: labels needs two labels or more"},
    {"a label twice", kHead + "labels 3 3\ndimension 4\nbias 0\nweights 1\n\n",
     "2: label 3 is listed twice"},
    {"a negative bias",
     kHead + "labels 0 1\ndimension 4\nbias -1\nweights 1\n\n",
     "4: bias needs a number from 0: \"bias -1\""},
    {"weights for no function",
     kHead + "labels 0 1 2\ndimension 4\nbias 0\nweights 2\n\n\n",
     "5: weights 2 for 3 labels: one function for two labels, or one a label"},
    {"fewer weight lines",
     kHead + "labels 0 1 2\ndimension 4\nbias 0\nweights 3\n1:1\n2:2\n",
     " weights 3, but the file ends after 2 lines of them"},
    {"no weights line", kHead + "labels 0 1\ndimension 4\nbias 0\n",
     " the header ends before its \"weights\" line"},
    {"an entry beyond the dimension",
     kHead + "labels 0 1\ndimension 4\nbias 0\nweights 1\n0:1 4:2 \n",
     "6: entry \"4:2\" is beyond the dimension, 4"},
    {"beyond the bias weight's index",
     kHead + "labels 0 1\ndimension 4\nbias 1\nweights 1\n0:1 4:2 5:1 \n",
     "6: entry \"5:1\" is beyond the dimension, 4 (the bias weight's index)"},
    {"entries out of order",
     kHead + "labels 0 1\ndimension 4\nbias 0\nweights 1\n2:1 1:2 \n",
     "6: entry \"1:2\" comes after a larger index"},
    {"a bad entry",
     kHead + "labels 0 1\ndimension 4\nbias 0\nweights 1\n2:x \n",
     "6: entry \"2:x\" is not index:value"},
    {"text after the weights", kHead + kFine + "0:1\n",
     "7: text after the last line of weights"},
    {"fewer entries than said",
     "brisvel-model 2\nlabels 0 1\ndimension 4\nbias 0\nentries 3\nweights "
     "1\n0:1 3:2 \n",
     "7: entries 3, but the lines of weights hold 2"},
    {"more entries than said",
     "brisvel-model 2\nlabels 0 1 2\ndimension 4\nbias 1\nentries 2\n"
     "weights 3\n0:1 4:1 \n\n3:2 \n",
     "9: entries 2, but the lines of weights hold 3"},
    {"no entries line in version 2", "brisvel-model 2\n" + kFine,
     "5: the header has no \"entries\" line"},
    {"an entries line in version 1", kHead + "entries 2\n" + kFine,
     "2: unknown header line \"entries 2\""},
    {"entries not a whole number", "brisvel-model 2\nentries -1\n" + kFine,
     "2: entries needs a whole number from 0: \"entries -1\""},
    {"no final newline", kHead + kFine.substr(0, kFine.size() - 1),
     "6: the last line has no newline: the file may be cut short"},
    {"a plain model without its newline", "0:1 3:2 \n\n1:1",
     "3: the last line has no newline: the file may be cut short"},
    {"an empty file", "", "1: the file is empty: it holds no model"},
};

// GoogleTest finds this by the namespace of its argument, so it has to stay in the namespace of
// BadHeaderCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const BadHeaderCase& c, std::ostream* os) { *os << c.what; }

// Holds no state; it only ties the tests to the type of their parameter.
class BadHeaderTest : public testing::TestWithParam<BadHeaderCase> {};

// The error comes in two parts: what() names the file, and detail gives the place and the reason.
// Both are compared whole, so a change of wording in the reader needs a change in the table.
TEST_P(BadHeaderTest, IsAnErrorThatSaysWhere) {
  const BadHeaderCase& c = GetParam();
  try {
    parse_model(c.text, "m");
    ADD_FAILURE() << "read";
  } catch (const BrisvelError& e) {
    EXPECT_EQ(std::string(e.what()), "error w/ m");
    EXPECT_EQ(e.detail, "m:" + c.detail);
  }
}

// Makes one test of each row, so a new row in the table is run without further changes.
INSTANTIATE_TEST_SUITE_P(Texts, BadHeaderTest, testing::ValuesIn(kBadHeaders));

// Every file written reads back whole, and no proper prefix of one reads:
// a file cut anywhere is refused, never taken for a smaller model.
TEST(ModelFileTest, EveryCutOfAWrittenFileIsRefused) {
  // Unlike tricky_model, two labels with a single function and a bias, so that both shapes of a
  // header model are cut.
  Model two;
  two.labels = {3, 9};
  two.dimension = 6;
  two.bias = 1;
  two.functions.emplace_back(
      std::vector<IndexValuePair>{{0, 0.25}, {2, -1}, {5, 3e-7}});
  two.functions.back().bias_weight = 0.5;
  // One text for each way a reader learns where a model ends: the counts of the header format, the
  // final newline of the plain format, and the rows that liblinear's header implies, here two
  // features and the bias, three rows.
  const std::vector<std::string> texts = {
      printed(tricky_model(), ModelFormat::kHeader),
      printed(two, ModelFormat::kHeader),
      printed(Model(std::vector<IndexValuePair>{{1, 0.5}, {3, -2}}),
              ModelFormat::kPlain),
      "solver_type L2R_L2LOSS_SVC_DUAL\nnr_class 3\nlabel 1 -1 2\n"
      "nr_feature 2\nbias 1\nw\n0.5 1 2 \n0 -1 3 \n-0.25 1 1 \n",
  };
  for (const std::string& text : texts) {
    // The whole text must read first; otherwise a text wrong from the start would pass the loop
    // below without testing the cuts.
    EXPECT_NO_THROW(parse_model(text, "m")) << text;
    // Runs from the empty text up to the text that lacks just its last byte, the newline. That
    // last cut loses no digit of any weight, and is still refused.
    for (size_t cut = 0; cut < text.size(); ++cut)
      EXPECT_THROW(parse_model(text.substr(0, cut), "m"), BrisvelError)
          << cut << " bytes of\n"
          << text;
  }
}

// The evaluator loads what the file holds, as ever: its newline and its
// emptiness are no faults to it.
TEST(ModelFileTest, TheEvaluatorLoadsWhatTheFileHolds) {
  // The text has no newline, yet both weights are kept: 1 * 1 + 2 * 2 = 5.
  EXPECT_EQ(parse_model("0:1 2:2", "m", ModelReading::kAsItIs)
                .functions[0]
                .squared_norm,
            5);
  // An empty text gives one function without entries, not a model without functions, so
  // functions[0] exists.
  EXPECT_TRUE(
      parse_model("", "m", ModelReading::kAsItIs).functions[0].entries.empty());
  const std::string data = write_temp_file("1 0:1\n-1 2:1\n");
  // The two runs differ only in the model's final newline, so the same output shows that it has no
  // effect on the scores.
  const ToolRun cut =
      run_tool("test_objective", {data, write_temp_file("0:1 2:2")});
  const ToolRun whole =
      run_tool("test_objective", {data, write_temp_file("0:1 2:2\n")});
  EXPECT_EQ(cut.status, 0) << cut.err;
  EXPECT_EQ(cut.out, whole.out);
}

// Every other reader refuses a model cut short: predict, convert, train
// -init (load_model's refusal is the Python tests').
TEST(ModelFileTest, EveryToolRefusesACutModel) {
  std::vector<IndexValuePair> entries;
  // Fractions such as 1/3 take many digits, which makes the line of weights far longer than the
  // header and puts the middle of the file inside it.
  for (uint32_t i = 0; i < 200; ++i) entries.push_back({i, 1.0 / (i + 3)});
  Model one(entries);
  // No bias weight is set, and the header declares 200 entries, not 201.
  one.bias = 1;
  const std::string whole = printed(one, ModelFormat::kHeader);
  const std::string model = write_temp_file(whole.substr(0, whole.size() / 2));
  const std::string data = write_temp_file("1 0:1\n-1 3:1\n");
  // The tools print what() and then detail, each on a line of its own. The cut text lacks its
  // final newline too, but the count of entries is what gets reported.
  const std::string refusal =
      "error w/ " + model + "\n" + model +
      ":8: entries 200, but the lines of weights hold 104\n";
  // test_objective is not among them, since it accepts a file without its newline, as the test
  // above shows.
  const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
      {"predict", {data, model, missing_temp_path()}},
      {"train", {"-init", model, data, missing_temp_path()}},
      {"convert", {model, missing_temp_path()}},
  };
  for (const auto& [tool, args] : runs) {
    const ToolRun run = run_tool(tool, args);
    EXPECT_EQ(run.status, 1) << tool;
    EXPECT_EQ(run.err, refusal) << tool;
  }
}

// What a reader would refuse, the writer refuses first, saying why.
TEST(ModelFileTest, TheWriterRefusesWhatNoReaderReads) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    // A plain function pointer, which a lambda converts to only if it captures nothing. That is
    // why NaN and infinity are passed as arguments, and why each lambda names only the one it
    // uses.
    void (*change)(Model&, double, double);
    std::string message;
  };
  const Case cases[] = {
      {"a NaN weight",
       [](Model& m, double n, double) {
         m.functions[0] = LinearFunction({{0, 1}, {3, n}});
       },
       "the weight of index 3 is nan, not a finite number"},
      {"an infinite bias weight",
       [](Model& m, double, double i) {
         m.bias = 1;
         m.functions[0].bias_weight = -i;
       },
       "the bias weight is -inf, not a finite number"},
      {"a negative bias", [](Model& m, double, double) { m.bias = -1; },
       "the bias is -1, not a number from 0"},
      {"an infinite lambda", [](Model& m, double, double i) { m.lambda = i; },
       "lambda is inf, not a finite number"},
      {"a label twice",
       [](Model& m, double, double) {
         m.labels = {4, 4};
       },
       "label 4 is listed twice"},
      {"the largest index",
       [](Model& m, double, double) {
         // This is 2^32 - 1, the largest index a uint32_t holds. A dimension is the largest index
         // plus one, and here that would be 4294967296, which no longer fits in 32 bits.
         m.functions[0] = LinearFunction({{4294967295u, 1}});
       },
       "the header format holds indices below 4294967295, not 4294967295"},
  };
  for (const Case& c : cases) {
    // A fresh, valid model for each case, so that the one change made to it is the only reason for
    // a refusal.
    Model m(std::vector<IndexValuePair>{{0, 1}});
    c.change(m, nan, inf);
    const std::string path = missing_temp_path();
    try {
      save_model(m, path, ModelFormat::kHeader);
      ADD_FAILURE() << c.what << ": written";
    } catch (const BrisvelError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot write the model: " + c.message)
          << c.what;
    }
    // The check has to come before the file is opened for writing: a refused model leaves not even
    // an empty file behind.
    EXPECT_FALSE(file_exists(path)) << c.what;
  }
}

// convert writes what predict reads: a plain model's entries in any order,
// an index repeated (its last value), become the header's increasing ones;
// an index the header cannot hold is refused, and nothing written.
TEST(ConvertTest, WritesOnlyWhatItsReadersRead) {
  // Index 3 appears twice and out of order. The last value wins, so the header below holds 1:2
  // 3:5, two entries and not three.
  const std::string unsorted = write_temp_file("3:1 1:2 3:5\n");
  const std::string header = missing_temp_path();
  const ToolRun run = run_tool("convert", {unsorted, header});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(header),
            "brisvel-model 2\niterations 0\nlabels -1 1\ndimension 4\nbias "
            "0\nentries 2\nweights 1\n1:2 3:5 \n");
  // The values tell the ways of handling the repeated index apart. With 3:5 the examples score 5,
  // -2 and 2 - 5 = -3; had the first value, 1, been kept, the last would be 2 - 1 = 1, and its
  // label would change with the sign.
  const std::string data = write_temp_file("1 3:1\n-1 1:-1\n1 1:1 3:-1\n");
  const ToolRun by_plain =
      run_tool("predict", {"-values", data, unsorted, "-"});
  const ToolRun by_header = run_tool("predict", {"-values", data, header, "-"});
  EXPECT_EQ(by_header.status, 0) << by_header.err;
  EXPECT_EQ(by_header.out, by_plain.out);

  // The plain reader accepts this index, so the refusal comes from the writer of the header
  // format, and it must leave no output file.
  const std::string largest = write_temp_file("4294967295:1\n");
  const std::string refused = missing_temp_path();
  const ToolRun too_large = run_tool("convert", {largest, refused});
  EXPECT_EQ(too_large.status, 1);
  EXPECT_EQ(too_large.err,
            "Cannot write the model: the header format holds indices below "
            "4294967295, not 4294967295\n");
  EXPECT_FALSE(file_exists(refused));
}

// A model file is read no further than its first word and its header
// allow: /dev/zero, or a header followed by more than it declares, is
// refused after a bounded read.
TEST(ModelFileTest, ReadsNoFurtherThanTheHeaderDeclares) {
  // Much longer than the bytes either header allows after it, and without a newline or a space at
  // which a reader could stop.
  const std::string zeros(300000, '\0');
  struct Case {
    const char* what;
    std::string path;
    std::string detail;  // after "<path>"
  };
  // /dev/zero has no end, so a reader that first took in the whole file would not return. The
  // second case has a good first word and then 1100000 bytes without a newline, more than the
  // 1048576 allowed for a header. The last two have complete headers, from which the reader works
  // out how much may follow.
  const std::vector<Case> cases = {
      {"endless zeros", "/dev/zero",
       ":1: the file starts with a word of more than 4096 bytes, which no "
       "model file does"},
      {"a header line without end",
       write_temp_file("brisvel-model 2\n" + std::string(1100000, '\0')),
       ": the header runs past 1048576 bytes without its last line"},
      {"more than the entries",
       write_temp_file("brisvel-model 2\nlabels -1 1\ndimension 4\nbias 0\n"
                       "entries 1\nweights 1\n1:1 \n" +
                       zeros),
       ": the file runs on past what its header declares (192 bytes at most "
       "after it)"},
      {"more than liblinear's rows",
       write_temp_file("solver_type L2R_LR\nnr_class 2\nlabel 1 -1\n"
                       "nr_feature 2\nbias -1\nw\n" +
                       zeros),
       ": the file runs on past what its header declares (320 bytes at most "
       "after it)"},
  };
  // load_model is called directly here, with the path as the model's name, so detail starts with
  // that path.
  for (const Case& c : cases) {
    try {
      load_model(c.path);
      ADD_FAILURE() << c.what << ": read";
    } catch (const BrisvelError& e) {
      EXPECT_EQ(e.detail, c.path + c.detail) << c.what;
    }
  }
  // The endless file is given to the tools as well, since each of them has to stop reading by
  // itself and exit with the error.
  const std::string data = write_temp_file("1 0:1\n");
  const std::string refusal =
      "error w/ /dev/zero\n/dev/zero" + cases[0].detail + "\n";
  const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
      {"predict", {data, "/dev/zero", missing_temp_path()}},
      {"train", {"-init", "/dev/zero", data, missing_temp_path()}},
      {"convert", {"/dev/zero", missing_temp_path()}},
  };
  for (const auto& [tool, args] : runs) {
    const ToolRun run = run_tool(tool, args);
    EXPECT_EQ(run.status, 1) << tool;
    EXPECT_EQ(run.err, refusal) << tool;
  }
}

// The training line's values are of their parameters' forms, or the file
// is refused with its line and the key: every reader alike.
TEST(ModelFileTest, TheTrainingLinesValuesAreTheirParametersForms) {
  const std::string head = "brisvel-model 2\ntraining solver=dual ";
  const std::string rest =
      "\nlabels -1 1\ndimension 4\nbias 0\nentries 1\nweights 1\n1:1 \n";
  struct Case {
    std::string words, detail;
  };
  // 1e400 is written as a number but overflows a double, so it is refused as not finite. 1.5 is a
  // number but not a whole one, which iters needs.
  const std::vector<Case> cases = {
      {"lambda=abc", "training: lambda needs a finite number, not \"abc\""},
      {"w=x:1",
       "training: w needs label:weight pairs, comma-separated, not "
       "\"x:1\""},
      {"epochs=1e400", "training: epochs needs a finite number, not \"1e400\""},
      {"iters=1.5", "training: iters needs a whole number, not \"1.5\""},
      {"eta_offset=often",
       "training: eta_offset needs \"auto\" or a finite number, not "
       "\"often\""},
  };
  for (const Case& c : cases) {
    try {
      parse_model(head + c.words + rest, "m");
      ADD_FAILURE() << c.words << ": read";
    } catch (const BrisvelError& e) {
      EXPECT_EQ(e.detail, "m:2: " + c.detail);
    }
  }
  // Every parameter read as a number is checked; words the table does not
  // know are kept as written.
  for (const ParamRow& param : train_param_table()) {
    if (param.liblinear || !param.of_a_training)
      continue;  // not recorded as given
    // Every kind but these three counts as numeric and must refuse "abc". A new kind whose values
    // may be any text has to be added to this list, or the test will expect it to throw.
    const bool numeric = param.kind != ParamKind::kName &&
                         param.kind != ParamKind::kPath &&
                         param.kind != ParamKind::kSwitch;
    const std::string text = head + std::string(param.key) + "=" + "abc" + rest;
    if (numeric)
      EXPECT_THROW(parse_model(text, "m"), BrisvelError) << param.key;
    else
      EXPECT_NO_THROW(parse_model(text, "m")) << param.key;
  }
  // The labels of w stay in the order given, 2 before -1, and the unknown word stays in place: the
  // values are checked, but the text is kept as written.
  const Model kept = parse_model(
      head + "w=2:0.5,-1:3 eta_offset=auto colour=blue" + rest, "m");
  EXPECT_EQ(kept.training,
            "solver=dual w=2:0.5,-1:3 eta_offset=auto colour=blue");

  // The same fault through the tools, where the file's path takes the place of "m" in the message.
  const std::string model = write_temp_file(head + "lambda=abc" + rest);
  const std::string data = write_temp_file("1 0:1\n");
  const std::string refusal = "error w/ " + model + "\n" + model +
                              ":2: training: lambda needs a finite number, "
                              "not \"abc\"\n";
  const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
      {"predict", {data, model, missing_temp_path()}},
      {"train", {"-init", model, data, missing_temp_path()}},
      {"convert", {model, missing_temp_path()}},
  };
  for (const auto& [tool, args] : runs) {
    const ToolRun run = run_tool(tool, args);
    EXPECT_EQ(run.status, 1) << tool;
    EXPECT_EQ(run.err, refusal) << tool;
  }
}

// Every reader refuses a later version: predict, test_objective, train
// -init and convert say so alike.
TEST(HeaderFormatTest, EveryToolRefusesALaterVersion) {
  const std::string model = write_temp_file("brisvel-model 7\n" + kFine);
  const std::string data = write_temp_file("1 0:1\n");
  const std::string refusal = "error w/ " + model + "\n" + model +
                              ":1: a model of format version 7, later than "
                              "this brisvel reads (2): read it with a later "
                              "brisvel\n";
  // test_objective takes no output file. It names the later version here, although it refuses
  // header models in general, as the next test shows.
  const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
      {"predict", {data, model, missing_temp_path()}},
      {"test_objective", {data, model}},
      {"train", {"-init", model, data, missing_temp_path()}},
      {"convert", {model, missing_temp_path()}},
  };
  for (const auto& [tool, args] : runs) {
    const ToolRun run = run_tool(tool, args);
    EXPECT_EQ(run.status, 1) << tool;
    EXPECT_EQ(run.err, refusal) << tool;
  }
}

// test_objective keeps to the plain format and says how to score another.
TEST(HeaderFormatTest, TheEvaluatorRefusesItAndSaysWhatScoresIt) {
  const std::string data = write_temp_file("1 0:1\n-1 3:1\n");
  // A well-formed version 1 model, so that the format is the only thing to refuse.
  const std::string header = write_temp_file(kHead + kFine);
  const ToolRun run = run_tool("test_objective", {data, header});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "error w/ " + header + "\n" + header +
                         ":1: a model in the header format: test_objective "
                         "scores models of the plain format; predict -values "
                         "writes this one's decision values\n");
}

// liblinear's model texts, written here: one function gives label[0] to a
// value above 0; the rows count features from 1, the bias row last.
TEST(LiblinearModelTest, ReadsItsClassifiers) {
  const Model binary = parse_model(
      "solver_type L2R_L2LOSS_SVC_DUAL\nnr_class 2\nlabel 1 -1\n"
      "nr_feature 3\nbias -1\nw\n0.5 \n0 \n-0.25 \n",
      "ll");
  EXPECT_EQ(binary.source, ModelSource::kLiblinear);
  // The labels are put in increasing order, the reverse of the file's "1 -1", while the weights
  // keep their signs. A value above 0 therefore gives the second label, 1, which is liblinear's
  // first.
  EXPECT_EQ(binary.labels, (std::vector<int>{-1, 1}));
  // Three features counted from 1 take the indices 1 to 3; index 0 stays unused, and the dimension
  // is 3 + 1.
  EXPECT_EQ(binary.dimension, 4u);
  // liblinear writes a bias of -1 for a model without one, and that becomes 0 here.
  EXPECT_EQ(binary.bias, 0);
  // The second row's weight is zero and is not kept as an entry, so the header declares two. The
  // solver's name is carried over into the training line.
  EXPECT_EQ(printed(binary, ModelFormat::kHeader),
            "brisvel-model 2\ntraining liblinear "
            "solver_type=L2R_L2LOSS_SVC_DUAL\niterations 0\nlabels -1 1\n"
            "dimension 4\nbias 0\nentries 2\nweights 1\n1:0.5 3:-0.25 \n");
  const Model many = parse_model(
      "solver_type MCSVM_CS\nnr_class 2\nlabel 4 2\nnr_feature 2\nbias 1\n"
      "w\n1 2 \n3 4 \n-1 0.5 \n",
      "ll");
  // MCSVM_CS has a column for each class even when there are two. The labels then keep the file's
  // order, since label i belongs to function i and reordering one without the other would swap the
  // classes.
  EXPECT_EQ(many.labels, (std::vector<int>{4, 2}));
  ASSERT_EQ(many.functions.size(), 2u);
  EXPECT_EQ(many.bias, 1);
  // The third row, after the two features, is the bias row: -1 for the first function and 0.5 for
  // the second.
  EXPECT_EQ(many.functions[1].bias_weight, 0.5);
  simple_sparse_vector x;
  // Index 3 is where the bias row stands in the file. If that row were kept as an ordinary entry,
  // the value 10 would multiply it and the first function would give 1 + 3 - 10 instead of 3.
  x.pairs = {{1, 1}, {2, 1}, {3, 10}};  // index 3: beyond the features
  EXPECT_EQ(many.decision_value(0, x), 1 + 3 - 1.0);
  EXPECT_EQ(many.decision_value(1, x), 2 + 4 + 0.5);

  for (const auto& [text, detail] :
       std::vector<std::pair<std::string, std::string>>{
           {"solver_type L2R_L2LOSS_SVR\n",
            "1: solver_type L2R_L2LOSS_SVR is not one of liblinear's "
            "classifiers"},
           {"solver_type L2R_LR\nnr_class 2\nlabel 1 -1\nnr_feature 2\nbias "
            "-1\nw\n0.5\n",
            " the weights end after 1 of their 2 rows"},
           {"solver_type L2R_LR\nnr_class 3\nlabel 1 -1\nnr_feature 2\nbias "
            "-1\nw\n",
            "6: nr_class 3 but 2 labels"},
           {"solver_type L2R_LR\nnr_class 2\nlabel 1 -1\n",
            " the liblinear model ends before its \"w\" line"},
           {"solver_type L2R_LR\nnr_class two\n",
            "2: line \"nr_class two\" is not one of a liblinear classifier's "
            "header"},
           {"solver_type L2R_LR\nlabel 1 1\n",
            "2: label \"1\" is not a whole number of an int, once"},
           {"solver_type L2R_LR\nnr_class 2\nlabel 1 -1\nbias -1\nw\n",
            "5: the header before \"w\" lacks solver_type, nr_class, "
            "nr_feature or bias"},
           {"solver_type L2R_LR\nnr_class 2\nlabel 1 -1\nnr_feature 2\nbias "
            "-1\nw\n0.5\n\n0.5x\n",
            "9: weight \"0.5x\" is not a number"},
           {"solver_type L2R_LR\nnr_class 2\nlabel 1 -1\nnr_feature 1\nbias "
            "-1\nw\n0.5\n\n 7\n",
            "9: text after the last row of weights"},
       }) {
    try {
      parse_model(text, "ll");
      ADD_FAILURE() << text;
    } catch (const BrisvelError& e) {
      EXPECT_EQ(e.detail, "ll:" + detail);
    }
  }
}

// A model that liblinear-train makes here (where it is installed) is scored
// by predict as liblinear-predict scores it: the same labels and the same
// accuracy line; convert's header model gives the same again.
TEST(LiblinearModelTest, PredictGivesLiblinearPredictsLabels) {
  // Both programs are needed, and the && makes the status nonzero if either is absent.
  if (run_shell("command -v liblinear-train && command -v liblinear-predict")
          .status != 0)
    GTEST_SKIP() << "liblinear-train is not installed";
  const std::string train =
      std::string(BRISVEL_SOURCE_DIR) + "/samples/train.txt";
  const std::string test =
      std::string(BRISVEL_SOURCE_DIR) + "/samples/test.txt";
  // Three classes from the sample's labels and its first feature.
  const std::string three = missing_temp_path();
  // The new label is 1 for a positive label, plus 2 if the value of the first entry is above 0.5.
  // An example of label 1 starting with 1:0.7 gets 3, and one of label -1 starting with 1:0.2 gets
  // 0.
  ASSERT_EQ(run_shell("awk '{ split($2, f, \":\"); $1 = ($1 > 0) + (f[2] > "
                      "0.5) * 2; print }' " +
                      shell_quote(train) + " > " + shell_quote(three))
                .status,
            0);
  struct Case {
    std::string options, data;
  };
  // The cases cover two classes with and without a bias, and more classes with one function each,
  // both through -s 4, which trains them together, and through other solvers. The bias of 2.5
  // matters: with 1, a bias weight used without its factor would go unnoticed.
  for (const Case& c : std::vector<Case>{{"", train},
                                         {"-s 3 -B 1", train},
                                         {"-s 1 -B 2.5", three},
                                         {"-s 4", three},
                                         {"-s 0", three}}) {
    SCOPED_TRACE(c.options);
    const std::string model = missing_temp_path();
    ASSERT_EQ(run_shell("liblinear-train -q " + c.options + " " +
                        shell_quote(c.data) + " " + shell_quote(model))
                  .status,
              0);
    const std::string theirs = missing_temp_path(), ours = missing_temp_path();
    const ToolRun expected =
        run_shell("liblinear-predict " + shell_quote(c.data) + " " +
                  shell_quote(model) + " " + shell_quote(theirs));
    const ToolRun run = run_tool("predict", {c.data, model, ours});
    ASSERT_EQ(run.status, 0) << run.err;
    // Standard output and the file of labels are compared byte for byte, so the form of the
    // accuracy line has to match as well as its numbers.
    EXPECT_EQ(run.out, expected.out);
    EXPECT_EQ(read_file(ours), read_file(theirs));

    const std::string converted = missing_temp_path();
    // Converting must lose nothing that scoring needs: the labels, their order, and the bias with
    // its weights all have to survive for the third file to match.
    ASSERT_EQ(run_tool("convert", {model, converted}).status, 0);
    const std::string again = missing_temp_path();
    ASSERT_EQ(run_tool("predict", {c.data, converted, again}).status, 0);
    EXPECT_EQ(read_file(again), read_file(theirs));
  }
  (void)test;
}

// convert writes the header format by default, and the plain format back
// where it holds the model, to the byte.
TEST(ConvertTest, WritesTheHeaderAndBack) {
  const std::string plain = write_temp_file("1:0.5 3:-2.25e-07 \n");
  const std::string header = missing_temp_path(), back = missing_temp_path();
  ASSERT_EQ(run_tool("convert", {plain, header}).status, 0);
  EXPECT_EQ(read_file(header),
            "brisvel-model 2\niterations 0\nlabels -1 1\ndimension 4\nbias "
            "0\nentries 2\nweights 1\n1:0.5 3:-2.25e-07 \n");
  // With auto, a model of the labels -1 and 1 without a bias goes back to the plain format, so the
  // file can equal the one that the test began with.
  ASSERT_EQ(run_tool("convert", {"-model_format", "auto", header, back}).status,
            0);
  EXPECT_EQ(read_file(back), read_file(plain));
  // "-" writes standard output, and no file of that name.
  const ToolRun shown = run_shell("cd " + temp_dir() + " && " +
                                  tool_path("convert") + " " + plain + " -");
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, read_file(header));
  // The shell changed into the temporary directory first, so a file wrongly named "-" would have
  // appeared there.
  EXPECT_FALSE(file_exists(temp_dir() + "/-"));
  // The input is also named as the output. The refusal has to come before the output is opened,
  // since opening it for writing would empty the model.
  const ToolRun refused = run_tool("convert", {plain, plain});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, tool_path("convert") + ": the output file " + plain +
                             " is the model file: refusing to overwrite it\n");
}

}  // namespace
