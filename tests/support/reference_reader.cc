#include "support/reference_reader.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace {

const char kFormatError[] = "Error reading SVM-light format. Abort.";

// The whole text as one number, as stream extraction reads it.
bool whole_double(const std::string& text, double& value) {
  std::istringstream is(text);
  return static_cast<bool>(is >> value) && is.peek() == EOF;
}

// Whether a label's text is exactly 1 or -1 in some decimal spelling: its
// digits, less the point, are a 1 and zeros ("1", "10e-1", "0.1e1", "1.000")
// placed so that the 1 lands in the units.
bool exactly_one(const std::string& token) {
  std::string text = token;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.erase(0, 1);
  const size_t e = text.find_first_of("eE");
  const long exponent =
      e == std::string::npos ? 0 : std::stol(text.substr(e + 1));
  std::string mantissa = text.substr(0, e);
  size_t point = mantissa.find('.');
  if (point == std::string::npos)
    point = mantissa.size();
  else
    mantissa.erase(point, 1);
  const size_t one = mantissa.find('1');
  if (one == std::string::npos ||
      mantissa.find_first_not_of('0', one + 1) != std::string::npos ||
      mantissa.find_first_not_of('0') != one)
    return false;
  // The 1 stands at place point - one - 1 before the point, times 10^exponent.
  return static_cast<long>(point) - static_cast<long>(one) - 1 + exponent == 0;
}

// An unsigned index, without a "-" sign (the stream would wrap it).
bool whole_index(const std::string& text, unsigned int& index) {
  if (text.empty() || text[0] == '-') return false;
  std::istringstream is(text);
  return static_cast<bool>(is >> index) && is.peek() == EOF;
}

// One example from the tokens of a line after its label and qid; false at a
// token that is not index:value or holds the index 4294967295.
bool read_pairs(std::istringstream& tokens, simple_sparse_vector& example) {
  for (std::string token; tokens >> token;) {
    const size_t colon = token.find(':');
    if (colon == std::string::npos) return false;
    unsigned int index = 0;
    double value = 0;
    if (!whole_index(token.substr(0, colon), index) ||
        !whole_double(token.substr(colon + 1), value) || index == 4294967295u)
      return false;
    example.pairs.push_back(IndexValuePair{index, value});
  }
  return true;
}

uint32_t largest_index(const simple_sparse_vector& example) {
  uint32_t largest = 0;
  for (const IndexValuePair& pair : example.pairs)
    if (pair.index > largest) largest = pair.index;
  return largest;
}

// The example of one line (a comment cut, the line not a comment line);
// false when the line is not in the format.
bool read_line(const std::string& line, int& label,
               simple_sparse_vector& example) {
  std::istringstream tokens(line);
  std::string token;
  double value = 0;
  if (!(tokens >> token) || !whole_double(token, value) ||
      (value != 1 && value != -1) || !exactly_one(token))
    return false;
  label = value == 1 ? 1 : -1;
  const std::streampos after_label = tokens.tellg();
  if (tokens >> token && token.compare(0, 4, "qid:") == 0) {
    unsigned int qid = 0;
    if (!whole_index(token.substr(4), qid)) return false;
  } else {
    tokens.clear();
    tokens.seekg(after_label);
  }
  return read_pairs(tokens, example);
}

}  // namespace

ReferenceData reference_read_data(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    ReferenceData data;
    data.error = "error w/ " + path;
    return data;
  }
  return reference_read_stream(in);
}

ReferenceData reference_read_text(const std::string& text) {
  std::istringstream in(text);
  return reference_read_stream(in);
}

ReferenceData reference_read_stream(std::istream& stream) {
  // A UTF-8 byte-order mark is not part of the text; a file of only a mark
  // is an empty file.
  std::string text((std::istreambuf_iterator<char>(stream)),
                   std::istreambuf_iterator<char>());
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  std::istringstream in(text);
  ReferenceData data;
  std::string line;
  for (size_t number = 1; std::getline(in, line); ++number) {
    const bool utf16 = number == 1 && (line.compare(0, 2, "\xFF\xFE") == 0 ||
                                       line.compare(0, 2, "\xFE\xFF") == 0);
    if (!utf16 && !line.empty() && line[0] == '#') continue;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    int label = 0;
    simple_sparse_vector example;
    if (utf16 || !read_line(line, label, example)) {
      data.error = kFormatError;
      data.bad_line = number;
      return data;
    }
    data.labels.push_back(label);
    data.examples.push_back(example);
    const uint32_t m = largest_index(example) + 1;
    if (m >= data.dimension) data.dimension = m;
  }
  return data;
}
