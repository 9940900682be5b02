#include "data/formats/model_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <vector>

#include "data/brisvel_error.h"
#include "data/formats/liblinear_model.h"
#include "data/formats/model_lines.h"
#include "data/formats/model_text.h"
#include "data/formats/text_number.h"
#include "data/readers/text_file.h"
#include "data/system/atomic_file.h"

namespace brisvel {

using detail::is_stream_space;
using detail::parse_double;
using detail::parse_index;
using detail::skip_stream_space;

namespace {

const char kHeaderWord[] = "brisvel-model";

const auto token_end = ModelLines::token_end;
const auto line_of = ModelLines::line_of;

// The entry at first, for the message: its token, and the next one on the
// same line when it has no colon (so "0 -2" shows as written).
std::string entry_text(const char* first, const char* end) {
  const char* last = token_end(first, end);
  if (std::find(first, last, ':') == last) {
    const char* next = last;
    while (next < end && (*next == ' ' || *next == '\t')) ++next;
    if (next < end && *next != '\n' && *next != '\r')
      last = token_end(next, end);
  }
  return quoted(first, last);
}

// One "index:value" token at p, which moves past it.
bool read_entry(const char*& p, const char* end, IndexValuePair& entry) {
  uint32_t index = 0;
  double value = 0;
  if (!(parse_index(p, end, index) && p < end && *p++ == ':' &&
        parse_double(p, end, value) && (p == end || is_stream_space(*p))))
    return false;
  entry = IndexValuePair{index, value};
  return true;
}

Model parse_plain(const char* begin, const char* p, const char* end,
                  const std::string& path) {
  std::vector<IndexValuePair> entries;
  for (p = skip_stream_space(p, end); p < end; p = skip_stream_space(p, end)) {
    const char* const first = p;
    IndexValuePair entry;
    if (!read_entry(p, end, entry))
      throw file_error(
          path, "entry " + entry_text(first, end) + " is not index:value",
          line_of(begin, first));
    entries.push_back(entry);
  }
  return Model(std::move(entries));
}

// ---- The header format ----

// The line's one value, checked: "<key> needs <what>, not <text>".
std::string one_value(const ModelLines& r, const char* what) {
  if (r.tokens.size() != 2)
    r.fail(r.tokens[0] + " needs one value, " + what + ": " + r.quoted_line());
  return r.tokens[1];
}

// The version of the first line, checked.
long long check_version(const ModelLines& r) {
  long long version = 0;
  if (r.tokens.size() != 2 || !whole_token(r.tokens[1], 1, LLONG_MAX, version))
    r.fail("the first line is " + r.quoted_line() + ", not \"" + kHeaderWord +
           " <version>\"");
  if (version > kModelVersion)
    r.fail("a model of format version " + std::to_string(version) +
           ", later than this brisvel reads (" + std::to_string(kModelVersion) +
           "): read it with a later brisvel");
  return version;
}

// The text after the key, as written but for its outer blanks.
std::string rest_of_line(const ModelLines& r) {
  const char* q = skip_stream_space(r.line_start, r.line_end);
  q = skip_stream_space(token_end(q, r.line_end), r.line_end);
  const char* stop = r.line_end;
  while (stop > q && is_stream_space(stop[-1])) --stop;
  return std::string(q, stop);
}

// The values of the training line that a reader of its parameters turns
// into numbers, by key (train's parameters of those kinds; the test of the
// line pins them to the table's): the line's other words are kept as text.
enum class RecordedValue { kNumber, kWhole, kOffset, kLabelWeights };

struct RecordedKey {
  const char* key;
  RecordedValue value;
};

const RecordedKey kRecordedKeys[] = {
    {"lambda", RecordedValue::kNumber},
    {"eta_const", RecordedValue::kNumber},
    {"proj_const", RecordedValue::kNumber},
    {"bias", RecordedValue::kNumber},
    {"epochs", RecordedValue::kNumber},
    {"tol", RecordedValue::kNumber},
    {"iters", RecordedValue::kWhole},
    {"k", RecordedValue::kWhole},
    {"eta_rule", RecordedValue::kWhole},
    {"proj_rule", RecordedValue::kWhole},
    {"partitions", RecordedValue::kWhole},
    {"avg", RecordedValue::kWhole},
    {"valid", RecordedValue::kWhole},
    {"seed", RecordedValue::kWhole},
    {"checkpoint_every", RecordedValue::kWhole},
    {"memory", RecordedValue::kWhole},
    {"eta_offset", RecordedValue::kOffset},
    {"w", RecordedValue::kLabelWeights},
};

// Whether text is "label:weight" pairs, comma-separated.
bool label_weights(const std::string& text) {
  size_t start = 0;
  for (;;) {
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string pair = text.substr(start, comma - start);
    const size_t colon = pair.find(':');
    long long label = 0;
    double weight = 0;
    if (colon == std::string::npos ||
        !whole_token(pair.substr(0, colon), INT_MIN, INT_MAX, label) ||
        !finite_token(pair.substr(colon + 1), weight))
      return false;
    if (comma == text.size()) return true;
    start = comma + 1;
  }
}

// What a recorded value needs, if it is not that.
const char* recorded_problem(RecordedValue kind, const std::string& value) {
  double number = 0;
  long long whole = 0;
  switch (kind) {
    case RecordedValue::kNumber:
      return finite_token(value, number) ? nullptr : "a finite number";
    case RecordedValue::kWhole:
      return whole_token(value, whole) ? nullptr : "a whole number";
    case RecordedValue::kOffset:
      return value == "auto" || finite_token(value, number)
                 ? nullptr
                 : "\"auto\" or a finite number";
    case RecordedValue::kLabelWeights:
      return label_weights(value) ? nullptr
                                  : "label:weight pairs, comma-separated";
  }
  return nullptr;
}

// The training line's values, each of the form its key's parameter reads.
void check_training(const ModelLines& r, const std::string& text) {
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    const size_t equals = word.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    const std::string key = word.substr(0, equals);
    const std::string value = word.substr(equals + 1);
    for (const RecordedKey& recorded : kRecordedKeys)
      if (key == recorded.key)
        if (const char* needed = recorded_problem(recorded.value, value))
          r.fail("training: " + key + " needs " + needed + ", not \"" + value +
                 "\"");
  }
}

void read_labels(const ModelLines& r, Model& model) {
  for (size_t i = 1; i < r.tokens.size(); ++i) {
    long long label = 0;
    if (!whole_token(r.tokens[i], INT_MIN, INT_MAX, label))
      r.fail("label \"" + r.tokens[i] + "\" is not a whole number of an int");
    if (model.knows(static_cast<int>(label)))
      r.fail("label " + r.tokens[i] + " is listed twice");
    model.labels.push_back(static_cast<int>(label));
  }
  if (model.labels.size() < 2) r.fail("labels needs two labels or more");
}

// What the header says follows it: the lines of weights, and from version 2
// the entries on them (-1: not said).
struct HeaderCounts {
  long long functions = 0;
  long long entries = -1;
};

// One "key value" line of the header into model and counts.
void read_header_line(const ModelLines& r, long long version, Model& model,
                      HeaderCounts& counts) {
  const std::string& key = r.tokens[0];
  long long& functions = counts.functions;
  if (key == "lambda") {
    if (!finite_token(one_value(r, "a number"), model.lambda))
      r.fail("lambda needs a number: " + r.quoted_line());
  } else if (key == "training") {
    model.training = rest_of_line(r);
    check_training(r, model.training);
  } else if (key == "iterations") {
    if (!whole_token(one_value(r, "a whole number"), 0, LLONG_MAX,
                     model.iterations))
      r.fail("iterations needs a whole number from 0: " + r.quoted_line());
  } else if (key == "labels") {
    read_labels(r, model);
  } else if (key == "dimension") {
    long long dimension = 0;
    if (!whole_token(one_value(r, "a whole number"), 0, UINT32_MAX, dimension))
      r.fail("dimension needs a whole number from 0 to 4294967295: " +
             r.quoted_line());
    model.dimension = static_cast<uint32_t>(dimension);
  } else if (key == "bias") {
    if (!finite_token(one_value(r, "a number from 0"), model.bias) ||
        model.bias < 0)
      r.fail("bias needs a number from 0: " + r.quoted_line());
  } else if (key == "entries" && version >= 2) {
    if (!whole_token(one_value(r, "a whole number"), 0, LLONG_MAX,
                     counts.entries))
      r.fail("entries needs a whole number from 0: " + r.quoted_line());
  } else if (key == "weights") {
    if (!whole_token(one_value(r, "a whole number"), 1, INT_MAX, functions))
      r.fail("weights needs a whole number from 1: " + r.quoted_line());
  } else {
    r.fail("unknown header line " + r.quoted_line());
  }
}

// The header's lines after the first, each key once, up to its "weights"
// line; returns what it says follows.
HeaderCounts read_header(ModelLines& r, long long version, Model& model) {
  std::vector<std::string> seen;
  HeaderCounts counts;
  const long long& functions = counts.functions;
  while (functions == 0) {
    if (!r.next())
      throw file_error(r.path, "the header ends before its \"weights\" line");
    if (r.tokens.empty()) continue;
    const std::string& key = r.tokens[0];
    if (std::find(seen.begin(), seen.end(), key) != seen.end())
      r.fail("a second \"" + key + "\" line");
    seen.push_back(key);
    read_header_line(r, version, model, counts);
  }
  std::vector<const char*> needed = {"labels", "dimension", "bias"};
  if (version >= 2) needed.push_back("entries");
  for (const char* key : needed)
    if (std::find(seen.begin(), seen.end(), key) == seen.end())
      r.fail(std::string("the header has no \"") + key + "\" line");
  const size_t labels = model.labels.size();
  if (!(functions == 1 && labels == 2) &&
      functions != static_cast<long long>(labels))
    r.fail("weights " + std::to_string(functions) + " for " +
           std::to_string(labels) +
           " labels: one function for two labels, or one a label");
  return counts;
}

// The line read as one function's entries, of increasing index; the bias
// weight is the entry at index dimension (uint64_t holds it). Returns the
// entries on the line.
uint64_t read_function(const ModelLines& r, Model& model) {
  const uint64_t bias_index = model.dimension;
  std::vector<IndexValuePair> entries;
  double bias_weight = 0;
  uint64_t count = 0;
  uint64_t after = 0;  // the lowest index the next entry may have
  for (const char* q = skip_stream_space(r.line_start, r.line_end);
       q < r.line_end; q = skip_stream_space(q, r.line_end)) {
    const char* first = q;
    IndexValuePair entry;
    if (!read_entry(q, r.line_end, entry))
      r.fail("entry " + quoted(first, token_end(first, r.line_end)) +
             " is not index:value");
    const std::string shown = quoted(first, q);
    if (entry.index < after)
      r.fail("entry " + shown + " comes after a larger index");
    after = uint64_t(entry.index) + 1;
    ++count;
    if (entry.index < bias_index)
      entries.push_back(entry);
    else if (entry.index == bias_index && model.bias != 0)
      bias_weight = entry.value;
    else
      r.fail("entry " + shown + " is beyond the dimension, " +
             std::to_string(model.dimension) +
             (model.bias != 0 ? " (the bias weight's index)" : ""));
  }
  model.functions.emplace_back(std::move(entries));
  model.functions.back().bias_weight = bias_weight;
  return count;
}

Model parse_header(const char* begin, const char* p, const char* end,
                   const std::string& path) {
  ModelLines r(begin, p, end, path);
  r.next();
  const long long version = check_version(r);
  Model model;
  model.source = ModelSource::kHeader;
  model.labels.clear();
  const HeaderCounts counts = read_header(r, version, model);
  uint64_t entries = 0;
  for (long long f = 0; f < counts.functions; ++f) {
    if (!r.next())
      throw file_error(path, "weights " + std::to_string(counts.functions) +
                                 ", but the file ends after " +
                                 std::to_string(f) + " lines of them");
    entries += read_function(r, model);
  }
  if (counts.entries >= 0 && entries != uint64_t(counts.entries))
    r.fail("entries " + std::to_string(counts.entries) +
           ", but the lines of weights hold " + std::to_string(entries));
  while (r.next())
    if (!r.tokens.empty()) r.fail("text after the last line of weights");
  return model;
}

// ---- Reading no more than the header says ----

// A model file starts with a word of at most this many bytes (its format's
// name, or a plain model's first entry); its header takes at most
// kHeaderBytes; each entry or liblinear weight, with its blanks, at most
// kEntryRoom, each line's newline and blanks at most as much again.
constexpr size_t kFirstWordBytes = 4096;
constexpr size_t kHeaderBytes = size_t(1) << 20;
constexpr uint64_t kEntryRoom = 64;

// The bytes of an open file, read a block at a time as far as asked.
class FilePrefix {
 public:
  FilePrefix(std::FILE* file, const std::string& path)
      : file(file), path(path), before(take_snapshot(file)) {}

  // Reads until text holds size bytes or the file has ended.
  void fill(uint64_t size) {
    char block[1 << 16];
    while (!ended && text.size() < size) {
      const size_t want = static_cast<size_t>(
          std::min<uint64_t>(sizeof block, size - text.size()));
      errno = 0;
      const size_t got = std::fread(block, 1, want, file);
      text.append(block, got);
      if (got < want) {
        if (std::ferror(file)) throw system_file_error(path, errno);
        ended = true;
        check_unchanged(file, before, text.size(), path);
      }
    }
  }

  std::FILE* const file;
  const std::string& path;
  const FileSnapshot before;
  std::string text;
  bool ended = false;
};

// The end of the header's line whose first token is `last` (alone where
// alone), reading on until it is found or the file ends.
size_t header_end(FilePrefix& in, size_t from, const std::string& last,
                  bool alone) {
  for (;;) {
    const size_t nl = in.text.find('\n', from);
    if (nl == std::string::npos) {
      if (in.ended) return in.text.size();
      if (in.text.size() >= kHeaderBytes)
        throw file_error(in.path, "the header runs past " +
                                      std::to_string(kHeaderBytes) +
                                      " bytes without its last line");
      in.fill(in.text.size() + (size_t(1) << 16));
      continue;
    }
    const char* line = in.text.data() + from;
    const char* stop = in.text.data() + nl;
    const char* q = skip_stream_space(line, stop);
    const char* word_end = token_end(q, stop);
    if (std::string(q, word_end) == last &&
        (!alone || skip_stream_space(word_end, stop) == stop))
      return nl + 1;
    from = nl + 1;
  }
}

// The largest number of bytes that count entries on lines lines take.
uint64_t room_for(uint64_t count, uint64_t lines) {
  const uint64_t items = count + lines + 1;
  return items > UINT64_MAX / kEntryRoom ? UINT64_MAX : items * kEntryRoom;
}

// Reads the rest of the file, at most room bytes of it after the header's
// end; a file longer than that is not the model its header declares.
void read_declared(FilePrefix& in, size_t end_of_header, uint64_t room) {
  const uint64_t limit = room > UINT64_MAX - end_of_header - 1
                             ? UINT64_MAX
                             : end_of_header + room + 1;
  in.fill(limit);
  if (!in.ended)
    throw file_error(in.path,
                     "the file runs on past what its header declares (" +
                         std::to_string(room) + " bytes at most after it)");
}

// The text of a header-format file: its header, then what it declares.
void read_header_file(FilePrefix& in, size_t first) {
  const size_t end = header_end(in, first, "weights", false);
  if (in.ended) return;
  const char* begin = in.text.data();
  ModelLines r(begin, begin + first, begin + end, in.path);
  Model model;
  model.labels.clear();
  r.next();
  const long long version = check_version(r);
  const HeaderCounts counts = read_header(r, version, model);
  if (counts.entries < 0) return in.fill(UINT64_MAX);
  read_declared(in, end,
                room_for(static_cast<uint64_t>(counts.entries),
                         static_cast<uint64_t>(counts.functions)));
}

void read_liblinear_file(FilePrefix& in, size_t first) {
  const size_t end = header_end(in, first, "w", true);
  if (in.ended) return;
  const char* begin = in.text.data();
  const uint64_t weights =
      liblinear_weight_count(begin, begin + first, begin + end, in.path);
  read_declared(in, end, room_for(weights, weights));
}

// A model file's text, read no further than it may be: the first word
// first, then the header, then what the header declares.
std::string read_model_file(const std::string& path) {
  const OpenFile file = open_for_reading(path);
  FilePrefix in(file.get(), path);
  in.fill(kFirstWordBytes);
  const char* const begin = in.text.data();
  const char* const end = begin + in.text.size();
  const char* problem = nullptr;
  const char* p = skip_byte_order_mark(begin, end, problem);
  if (problem != nullptr) throw file_error(path, problem, 1);
  const char* first = skip_stream_space(p, end);
  const char* word_end = token_end(first, end);
  if (word_end == end && !in.ended && first < end)
    throw file_error(path,
                     "the file starts with a word of more than " +
                         std::to_string(kFirstWordBytes) +
                         " bytes, which no model file does",
                     line_of(begin, first));
  const std::string word(first, word_end);
  const size_t at = static_cast<size_t>(first - begin);
  if (word == kHeaderWord)
    read_header_file(in, at);
  else if (word == kLiblinearFirstWord)
    read_liblinear_file(in, at);
  else
    in.fill(UINT64_MAX);
  return std::move(in.text);
}

// ---- Writing ----

void print_plain(std::ostream& os, const Model& model) {
  ModelTextWriter writer(os);
  for (const IndexValuePair& e : model.functions[0].entries)
    writer.entry(e.index, e.value);
  writer.finish();
}

// The dimension the header states: the model's, or where it says none (a
// plain model's), one more than its largest index, so that it reads back
// (the caller has checked that it fits).
uint32_t stated_dimension(const Model& model) {
  uint32_t dimension = model.dimension;
  for (const LinearFunction& f : model.functions)
    for (const IndexValuePair& e : f.entries)
      if (e.index >= dimension) dimension = e.index + 1;
  return dimension;
}

// The entries as the header format holds them, of increasing index: a
// plain model's may come in any order and repeat an index, whose last value
// is its weight.
std::vector<IndexValuePair> increasing_entries(const LinearFunction& f) {
  std::vector<IndexValuePair> entries = f.entries;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const IndexValuePair& a, const IndexValuePair& b) {
                     return a.index < b.index;
                   });
  std::vector<IndexValuePair> merged;
  for (const IndexValuePair& e : entries) {
    if (!merged.empty() && merged.back().index == e.index)
      merged.back().value = e.value;
    else
      merged.push_back(e);
  }
  return merged;
}

bool in_order(const std::vector<IndexValuePair>& entries) {
  for (size_t i = 1; i < entries.size(); ++i)
    if (entries[i - 1].index >= entries[i].index) return false;
  return true;
}

bool writes_bias_weight(const Model& model, const LinearFunction& f) {
  return model.bias != 0 && f.bias_weight != 0;
}

// The entries on the lines of weights, the bias weights' among them.
uint64_t written_entries(const Model& model) {
  uint64_t count = 0;
  for (const LinearFunction& f : model.functions)
    count += (in_order(f.entries) ? f.entries.size()
                                  : increasing_entries(f).size()) +
             (writes_bias_weight(model, f) ? 1 : 0);
  return count;
}

void print_function(std::ostream& os, const Model& model,
                    const LinearFunction& f, uint32_t dimension) {
  const auto print = [&](const std::vector<IndexValuePair>& entries) {
    for (const IndexValuePair& e : entries)
      os << e.index << ":" << exact_text(e.value) << " ";
  };
  if (in_order(f.entries))
    print(f.entries);
  else
    print(increasing_entries(f));
  if (writes_bias_weight(model, f))
    os << dimension << ":" << exact_text(f.bias_weight) << " ";
  os << "\n";
}

void print_header(std::ostream& os, const Model& model) {
  const uint32_t dimension = stated_dimension(model);
  os << kHeaderWord << " " << kModelVersion << "\n";
  if (!std::isnan(model.lambda))
    os << "lambda " << exact_text(model.lambda) << "\n";
  if (!model.training.empty()) os << "training " << model.training << "\n";
  os << "iterations " << model.iterations << "\n";
  os << "labels";
  for (int label : model.labels) os << " " << label;
  os << "\n";
  os << "dimension " << dimension << "\n";
  os << "bias " << exact_text(model.bias) << "\n";
  os << "entries " << written_entries(model) << "\n";
  os << "weights " << model.functions.size() << "\n";
  for (const LinearFunction& f : model.functions)
    print_function(os, model, f, dimension);
  os << std::flush;
}

// Why the readers would refuse the model's file, if they would: a number
// they take for none (not finite, a negative bias), a label listed twice.
std::optional<std::string> value_problem(const Model& model) {
  for (size_t f = 0; f < model.functions.size(); ++f) {
    const LinearFunction& function = model.functions[f];
    for (const IndexValuePair& e : function.entries)
      if (!std::isfinite(e.value))
        return "the weight of index " + std::to_string(e.index) + " is " +
               exact_text(e.value) + ", not a finite number";
    if (!std::isfinite(function.bias_weight))
      return "the bias weight is " + exact_text(function.bias_weight) +
             ", not a finite number";
  }
  if (!std::isfinite(model.bias) || model.bias < 0)
    return "the bias is " + exact_text(model.bias) + ", not a number from 0";
  if (std::isinf(model.lambda))
    return "lambda is " + exact_text(model.lambda) + ", not a finite number";
  for (size_t i = 0; i < model.labels.size(); ++i)
    if (std::count(model.labels.begin(), model.labels.begin() + i,
                   model.labels[i]) > 0)
      return "label " + std::to_string(model.labels[i]) + " is listed twice";
  return std::nullopt;
}

// Why the header format cannot hold the model: an entry at the largest
// index needs a dimension beyond the largest the header states.
std::optional<std::string> header_problem(const Model& model) {
  for (const LinearFunction& f : model.functions)
    for (const IndexValuePair& e : f.entries)
      if (e.index == UINT32_MAX)
        return "the header format holds indices below 4294967295, not "
               "4294967295";
  return std::nullopt;
}

// Throws what the format's readers would refuse in the model's file.
void check_writable(const Model& model, ModelFormat format) {
  std::optional<std::string> problem = value_problem(model);
  if (!problem)
    problem = format == ModelFormat::kPlain ? plain_format_problem(model)
                                            : header_problem(model);
  if (problem)
    throw BrisvelError(ErrorKind::kUsage,
                       "Cannot write the model: " + *problem);
}

}  // namespace

Model parse_model(const std::string& text, const std::string& path,
                  ModelReading reading) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* problem = nullptr;
  const char* p = skip_byte_order_mark(begin, end, problem);
  if (problem != nullptr) throw file_error(path, problem, 1);
  const char* first = skip_stream_space(p, end);
  const std::string word(first, token_end(first, end));
  Model model;
  if (word == kHeaderWord)
    model = parse_header(begin, first, end, path);
  else if (word == kLiblinearFirstWord)
    model = parse_liblinear_model(begin, first, end, path);
  else
    model = parse_plain(begin, p, end, path);
  // A file cut short may still parse; every writer ends it with a newline.
  if (reading == ModelReading::kWhole && text.empty())
    throw file_error(path, "the file is empty: it holds no model", 1);
  if (reading == ModelReading::kWhole && end[-1] != '\n')
    throw file_error(path,
                     "the last line has no newline: the file may be cut short",
                     line_of(begin, end));
  return model;
}

Model load_model(const std::string& path, ModelReading reading) {
  if (reading == ModelReading::kAsItIs)
    return parse_model(read_whole_file(path), path, reading);
  return parse_model(read_model_file(path), path, reading);
}

std::optional<ModelFormat> model_format_named(const std::string& name) {
  if (name == "auto") return ModelFormat::kAuto;
  if (name == "plain") return ModelFormat::kPlain;
  if (name == "header") return ModelFormat::kHeader;
  return std::nullopt;
}

std::optional<std::string> plain_format_problem(const Model& model) {
  if (model.is_plain()) return std::nullopt;
  if (model.bias != 0) return "the plain model format holds no bias";
  if (model.functions.size() != 1)
    return "the plain model format holds one function, not " +
           std::to_string(model.functions.size());
  return "the plain model format holds the labels -1 and 1, not " +
         std::to_string(model.labels[0]) + " and " +
         std::to_string(model.labels[1]);
}

void print_model(std::ostream& os, const Model& model, ModelFormat format) {
  if (format == ModelFormat::kAuto)
    format = model.is_plain() ? ModelFormat::kPlain : ModelFormat::kHeader;
  check_writable(model, format);
  if (format == ModelFormat::kHeader) return print_header(os, model);
  print_plain(os, model);
}

void save_model(const Model& model, const std::string& path,
                ModelFormat format) {
  // The model's problems are told before the file is touched.
  check_writable(model, format == ModelFormat::kAuto && model.is_plain()
                            ? ModelFormat::kPlain
                            : format);
  write_file_atomically(
      path, [&](std::ostream& out) { print_model(out, model, format); });
}

void save_model(const WeightVector& w, const std::string& path) {
  write_file_atomically(path, [&](std::ostream& out) { w.print(out); });
}

}  // namespace brisvel
