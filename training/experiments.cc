/*
 * Turns the text of a batch file into parameter lines, runs one training for each line in file
 * order, and hands every result to all the tables. Two parallel paths share the helpers: lines of
 * eight numbers for the SGD solver, and lines of a single lambda for the dual solver. The parsers
 * return the first bad line as a value, and read_lines turns it into an exception that names the
 * file. Both runners pass the whole list through a check before a table begins, then let the
 * trainings use one generator in turn.
 */
#include "training/experiments.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <sstream>

#include "data/brisvel_error.h"
#include "data/formats/text_number.h"
#include "data/readers/text_file.h"
#include "options/param_table.h"

namespace brisvel {

namespace {

// Answers both a line with too few fields and a field that is not a number; a whole number outside
// its range gets a message of its own.
const char kEightNumbers[] =
    "expected eight numbers: lambda T k numValid e_r e_c p_r p_c";

// Splits at the stream's white space, so runs of tabs or blanks make no empty fields, and the
// carriage return of a CRLF line is dropped. Callers may therefore read field[0] of each field
// without a check.
std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

// A number as the stream reads it, taking the whole field.
bool read_double(const std::string& field, double& out) {
  const char* p = field.data();
  const char* end = p + field.size();
  // Parsing moves p to where the number stops, so "0.5x" leaves p before the x and is refused.
  return detail::parse_double(p, end, out) && p == end;
}

// A whole number with an optional sign, taking the whole field (a magnitude
// too large for any column stays too large).
bool read_whole(const std::string& field, long long& out) {
  size_t i = field[0] == '+' || field[0] == '-' ? 1 : 0;
  // A sign alone, "+" or "-", is not a number.
  if (i == field.size()) return false;
  long long magnitude = 0;
  for (; i < field.size(); ++i) {
    if (!detail::is_decimal_digit(field[i])) return false;
    // Once the magnitude passes LLONG_MAX / 100, about 9.2e16, further digits are checked but no
    // longer added. Below that, ten times the value plus 9 still fits, so neither this step nor
    // the negation after the loop can overflow.
    if (magnitude <= LLONG_MAX / 100)
      magnitude = magnitude * 10 + (field[i] - '0');
  }
  out = field[0] == '-' ? -magnitude : magnitude;
  return true;
}

// The problem of a line, if its first eight fields are not numbers in the
// ranges of their columns (text after them is ignored): first whether every
// number column holds a number, then the whole columns in order.
std::optional<std::string> read_params(const std::string& line,
                                       ExperimentParams& p) {
  const std::vector<std::string> f = fields_of(line);
  if (f.size() < 8) return kEightNumbers;
  const std::vector<const ParamRow*> columns = column_rows();
  double numbers[8] = {};
  long long wholes[8] = {};
  // A first pass over the number columns alone: a word in the last column is reported as
  // kEightNumbers even when an earlier whole column is out of its range.
  for (size_t i = 0; i < 8; ++i)
    if (!is_whole_column(*columns[i]) && !read_double(f[i], numbers[i]))
      return kEightNumbers;
  for (size_t i = 0; i < 8; ++i) {
    const ParamRow& column = *columns[i];
    if (!is_whole_column(column)) continue;
    if (!read_whole(f[i], wholes[i])) return kEightNumbers;
    // This test has to come before the casts below, which narrow to 32 bits and would silently
    // wrap a value that does not fit; a column's limits must therefore stay within the type of its
    // field.
    if (wholes[i] < column.column_low || wholes[i] > column.column_high)
      return std::string(column.column) + " " + quoted(f[i]) +
             " is not a whole number from " +
             std::to_string(column.column_low) + " to " +
             std::to_string(column.column_high);
  }
  // The positions follow the order of column_rows(), which is the order in the file and not that
  // of the members of ExperimentParams: e_c is field 5, between the two rules. numbers is filled
  // only at 0, 5 and 7, wholes only at the other five places, so a reordered column needs a change
  // here too.
  p.lambda = numbers[0];
  p.num_iters = static_cast<uint32_t>(wholes[1]);
  p.batch_size = static_cast<uint32_t>(wholes[2]);
  p.num_valid = static_cast<uint32_t>(wholes[3]);
  p.eta_rule = static_cast<int32_t>(wholes[4]);
  p.eta_const = numbers[5];
  p.proj_rule = static_cast<int32_t>(wholes[6]);
  p.proj_const = numbers[7];
  return std::nullopt;
}

// Lines of white space, and lines whose first character that is not white
// space is "#", hold no experiment.
bool holds_no_experiment(const std::string& line) {
  // Both parsers ask this first, which is why read_lambda can use the first field without testing
  // that there is one.
  const char* end = line.data() + line.size();
  const char* p = detail::skip_stream_space(line.data(), end);
  return p == end || *p == '#';
}

ExperimentResult as_experiment_result(const TrainResults& r) {
  ExperimentResult e;
  e.train_seconds = r.train_seconds;
  e.eval_seconds = r.eval_seconds;
  e.norm_value = r.norm_value;
  e.loss_value = r.loss_value;
  e.zero_one_value = r.zero_one_value;
  e.obj_value = r.obj_value;
  e.test_loss = r.test_loss;
  e.test_zero_one = r.test_zero_one;
  return e;
}

// "a, b and c".
std::string column_list(const std::vector<const ParamRow*>& columns) {
  std::string text;
  // The test for the first column comes before the one for the last, so a list of one column gets
  // no " and ".
  for (size_t i = 0; i < columns.size(); ++i)
    text += std::string(i == 0                    ? ""
                        : i + 1 == columns.size() ? " and "
                                                  : ", ") +
            columns[i]->column;
  return text;
}

// The problem of a line of a dual batch, if it is not its one number
// above 0, with nothing after it but a comment.
std::optional<std::string> read_lambda(const std::string& line,
                                       double& lambda) {
  const std::vector<std::string> f = fields_of(line);
  const std::vector<const ParamRow*> own = line_columns(Solver::kDual);
  // With lambda as the only column of its own, "0.1 # note" passes and "0.1 100" is refused as a
  // line meant for the other solver. The comment needs white space before it: "0.1#" is one field,
  // which read_double does not take whole.
  if (f.size() > own.size() && f[own.size()][0] != '#') {
    std::vector<const ParamRow*> others;
    for (const ParamRow* column : column_rows())
      if (!belongs_to(*column, Solver::kDual)) others.push_back(column);
    return "a line of -solver dual holds " + column_list(own) +
           " alone: " + column_list(others) + " are columns of -solver sgd";
  }
  // Written as !(lambda > 0) so that a NaN, for which every comparison is false, is refused as
  // well; the last test refuses infinity.
  if (!read_double(f[0], lambda) || !(lambda > 0) || !std::isfinite(lambda))
    return std::string(own[0]->column) + " " + quoted(f[0]) +
           " is not a number above 0";
  return std::nullopt;
}

// A file's text, the byte order mark (if any) skipped; lines parsed by
// parse and a bad one thrown, naming the file and the line.
template <class T, class Parse>
std::vector<T> read_lines(const std::string& path, Parse parse) {
  const std::string text = read_whole_file(path);
  const char* problem = nullptr;
  const char* start =
      skip_byte_order_mark(text.data(), text.data() + text.size(), problem);
  if (problem != nullptr) throw file_error(path, problem, 1);
  std::vector<T> lines;
  // The parser gets the text after the mark. The mark holds no line break, so the parser's line
  // numbers are still those of the file.
  const std::optional<BadParamsLine> bad =
      parse(text.substr(start - text.data()), lines);
  // Thrown before anything is returned, so a caller of the file readers never sees the lines that
  // came before a bad one.
  if (bad)
    throw BrisvelError(ErrorKind::kParams,
                       where_and_what(path, bad->line, bad->problem), path,
                       bad->line);
  return lines;
}

}  // namespace

std::optional<BadParamsLine> parse_experiment_params(
    const std::string& text, std::vector<ExperimentParams>& params) {
  std::istringstream lines(text);
  std::string line;
  for (size_t number = 1; std::getline(lines, line); ++number) {
    if (holds_no_experiment(line)) continue;
    ExperimentParams p;
    std::optional<std::string> problem = read_params(line, p);
    // The lines already read stay in params on this return; a caller that gets a problem back must
    // not take the vector for the whole batch.
    if (problem) return BadParamsLine{number, *problem};
    params.push_back(p);
  }
  return std::nullopt;
}

std::vector<ExperimentParams> read_experiment_params(const std::string& path) {
  return read_lines<ExperimentParams>(path, parse_experiment_params);
}

// Follows the same contract as parse_experiment_params: numbering from 1, a stop at the first bad
// line, and the lambdas before it left in the vector. Repeated values are kept, and each is
// trained.
std::optional<BadParamsLine> parse_dual_lambdas(const std::string& text,
                                                std::vector<double>& lambdas) {
  std::istringstream lines(text);
  std::string line;
  for (size_t number = 1; std::getline(lines, line); ++number) {
    if (holds_no_experiment(line)) continue;
    double lambda = 0;
    if (std::optional<std::string> problem = read_lambda(line, lambda))
      return BadParamsLine{number, *problem};
    lambdas.push_back(lambda);
  }
  return std::nullopt;
}

std::vector<double> read_dual_lambdas(const std::string& path) {
  return read_lines<double>(path, parse_dual_lambdas);
}

// num_valid does not enter the training parameters; the tables only repeat it from the line. What
// the file has no column for, the offset of the step size and the class weights, comes from the
// batch's settings and is the same for each line.
TrainParams experiment_train_params(const ExperimentParams& p,
                                    const BatchSettings& settings) {
  TrainParams params = contract_params(
      p.lambda, static_cast<int>(p.num_iters), static_cast<int>(p.batch_size),
      p.eta_rule, p.eta_const, p.proj_rule, p.proj_const);
  params.eta_offset = settings.eta_offset;
  params.eta_offset_auto = settings.eta_offset_auto;
  params.class_weights = settings.class_weights;
  return params;
}

void StreamTable::begin() {
  err << "lambda\t\tT\t\tk\t\tnumValid\t\te_r\t\te_c\t\tp_r\t\tp_c\t\t"
      << "tTime\t\tcoTime\t\t||w||\t\tL\t\tL0-1\t\tobj_value\t\ttest_L"
      << "\t\ttestL0-1\t\t";
  // When out and err share a terminal, this line break is what ends the header there.
  out << std::endl;
}

void StreamTable::row(const ExperimentParams& p, const ExperimentResult& r) {
  // The order has to match the header in begin. Numbers go out at the stream's precision, six
  // significant digits unless the caller set another, and std::endl flushes each row as its
  // training ends.
  out << p.lambda << "\t\t" << p.num_iters << "\t\t" << p.batch_size << "\t\t"
      << p.num_valid << "\t\t" << p.eta_rule << "\t\t" << p.eta_const << "\t\t"
      << p.proj_rule << "\t\t" << p.proj_const << "\t\t" << r.train_seconds
      << "\t\t" << r.eval_seconds << "\t\t" << r.norm_value << "\t\t"
      << r.loss_value << "\t\t" << r.zero_one_value << "\t\t" << r.obj_value
      << "\t\t" << r.test_loss << "\t\t" << r.test_zero_one << "\t\t"
      << std::endl;
}

void StreamTable::end() { err << std::endl; }

void TsvTable::begin() {
  out << "lambda\tT\tk\tnumValid\teta_rule\teta_const\tproj_rule\tproj_const"
         "\ttrain_seconds\teval_seconds\tsquared_norm\thinge_loss"
         "\ttraining_error\tobjective\ttest_hinge_loss\ttest_error\n";
}

void TsvTable::row(const ExperimentParams& p, const ExperimentResult& r) {
  // The order has to match the names in begin, since programs read the columns by them. exact_text
  // is used for the doubles only; the whole numbers are exact as they are.
  out << exact_text(p.lambda) << '\t' << p.num_iters << '\t' << p.batch_size
      << '\t' << p.num_valid << '\t' << p.eta_rule << '\t'
      << exact_text(p.eta_const) << '\t' << p.proj_rule << '\t'
      << exact_text(p.proj_const) << '\t' << r.train_seconds << '\t'
      << r.eval_seconds << '\t' << exact_text(r.norm_value) << '\t'
      << exact_text(r.loss_value) << '\t' << exact_text(r.zero_one_value)
      << '\t' << exact_text(r.obj_value) << '\t' << exact_text(r.test_loss)
      << '\t' << exact_text(r.test_zero_one) << '\n';
}

// The rows end in a plain '\n', so the stream may still hold some of them here.
void TsvTable::end() { out.flush(); }

void run_experiment_lines(const std::vector<ExperimentParams>& params,
                          ExampleSource& source, const ScoringSet& train,
                          const ScoringSet& test, uint32_t dimension,
                          RandomGenerator& generator,
                          const BatchSettings& settings,
                          const std::vector<ExperimentTable*>& tables) {
  // A line refused here stops the batch before a header is written or any training time is spent,
  // even if it is the last one.
  for (const ExperimentParams& p : params)
    check_trainable(source.size(), experiment_train_params(p, settings));
  for (ExperimentTable* table : tables) table->begin();
  for (size_t i = 0; i < params.size(); ++i) {
    // The same generator goes to each training in turn, so reordering or removing lines can change
    // the draws of those after them. An empty observer_of means no observer.
    const ExperimentResult result = as_experiment_result(train_and_measure(
        source, train, test, dimension,
        experiment_train_params(params[i], settings), generator,
        settings.observer_of ? settings.observer_of(i) : nullptr));
    for (ExperimentTable* table : tables) table->row(params[i], result);
  }
  for (ExperimentTable* table : tables) table->end();
}

// Works on a copy, so lambda is the only setting that differs between the lines and the batch
// stays as it was given.
TrainParams dual_line_params(double lambda, const DualBatch& batch) {
  TrainParams params = batch.params;
  params.lambda = lambda;
  return params;
}

void DualStreamTable::begin() {
  err << "lambda\t\tK\t\trounds\t\tgap\t\ttTime\t\tcoTime\t\t||w||\t\tL"
      << "\t\tL0-1\t\tobj_value\t\ttest_L\t\ttestL0-1\t\t";
  out << std::endl;
}

void DualStreamTable::row(double lambda, const TrainResults& r) {
  // The order has to match the header in begin. This table leaves out the dual objective and
  // whether the training converged, which DualTsvTable prints.
  out << lambda << "\t\t" << r.dual.partitions << "\t\t" << r.dual.rounds
      << "\t\t" << r.dual.relative_gap() << "\t\t" << r.train_seconds << "\t\t"
      << r.eval_seconds << "\t\t" << r.norm_value << "\t\t" << r.loss_value
      << "\t\t" << r.zero_one_value << "\t\t" << r.obj_value << "\t\t"
      << r.test_loss << "\t\t" << r.test_zero_one << "\t\t" << std::endl;
}

void DualStreamTable::end() { err << std::endl; }

void DualTsvTable::begin() {
  out << "lambda\tpartitions\trounds\trelative_gap\tconverged"
         "\tdual_objective\ttrain_seconds\teval_seconds\tsquared_norm"
         "\thinge_loss\ttraining_error\tobjective\ttest_hinge_loss"
         "\ttest_error\n";
}

void DualTsvTable::row(double lambda, const TrainResults& r) {
  out << exact_text(lambda) << '\t' << r.dual.partitions << '\t'
      << r.dual.rounds << '\t' << exact_text(r.dual.relative_gap()) << '\t'
      << (r.dual.converged ? 1 : 0) << '\t' << exact_text(r.dual.dual) << '\t'
      << r.train_seconds << '\t' << r.eval_seconds << '\t'
      << exact_text(r.norm_value) << '\t' << exact_text(r.loss_value) << '\t'
      << exact_text(r.zero_one_value) << '\t' << exact_text(r.obj_value) << '\t'
      << exact_text(r.test_loss) << '\t' << exact_text(r.test_zero_one) << '\n';
}

void DualTsvTable::end() { out.flush(); }

void run_dual_lines(const std::vector<double>& lambdas, const ScoringSet& train,
                    const ScoringSet& test, uint32_t dimension,
                    RandomGenerator& generator, const DualBatch& batch,
                    const std::vector<DualTable*>& tables) {
  const TrainerInputs in{nullptr, batch.set, &train, dimension};
  // The trainer is made and dropped at once: what counts is that choose_trainer accepts the
  // parameters of every lambda before the tables begin.
  for (double lambda : lambdas)
    choose_trainer(in, dual_line_params(lambda, batch));
  for (DualTable* table : tables) table->begin();
  for (size_t i = 0; i < lambdas.size(); ++i) {
    const TrainParams params = dual_line_params(lambdas[i], batch);
    // Each lambda gets a new trainer, and nothing of the previous result is passed to it.
    const TrainResults result =
        run_trainer(choose_trainer(in, params), train, test, params, generator,
                    batch.observer_of ? batch.observer_of(i) : nullptr,
                    TrainerCheckpoints(), TrainingEnd{false, nullptr});
    for (DualTable* table : tables) table->row(lambdas[i], result);
  }
  for (DualTable* table : tables) table->end();
}

void run_experiment_file(const std::string& params_path, ExampleSource& source,
                         const ScoringSet& train, const ScoringSet& test,
                         uint32_t dimension, RandomGenerator& generator,
                         const BatchSettings& settings,
                         const std::vector<ExperimentTable*>& tables) {
  // The file is read and parsed in full before the runner is entered, so a bad line throws while
  // the tables are still untouched.
  run_experiment_lines(read_experiment_params(params_path), source, train, test,
                       dimension, generator, settings, tables);
}

}  // namespace brisvel
