// The pieces of the project's own tools' command lines: options whose text
// is kept as given and checked after the parse (the registry converts
// numbers as the C library does, which turns "1e6" into 1 and "abc" into 0
// without a word), usage lines that show each option's default, -h, --help
// and --version, and "-" as a data path meaning standard input (and as
// predict's output standard output), as the field's tools have it.
#ifndef BRISVEL_TOOLS_COMMAND_LINE_H
#define BRISVEL_TOOLS_COMMAND_LINE_H

#include <sstream>
#include <string>
#include <vector>

#include "data/readers/example_sinks.h"
#include "data/simple_sparse_vec_hash.h"
#include "options/cmd_line.h"

namespace brisvel {

// An option of `values` arguments (one, or two for "-w LABEL WEIGHT"),
// which may be given more than once: texts holds every value given, in
// order, and text the last.
class checked_option : public learning::cmd_option {
 public:
  checked_option(const std::string& name, const std::string& description,
                 int values = 1)
      : cmd_option(name, description), values(values) {}
  void set_value(char* value) override {
    text = value;
    texts.push_back(text);
    given = true;
  }
  bool needs_value() override { return true; }
  int value_count() override { return values; }

  const int values;
  std::string text;
  std::vector<std::string> texts;
  bool given = false;
};

// Registers a new checked option with cmd, which owns it, and returns it.
checked_option* add_checked(learning::cmd_line& cmd, const std::string& name,
                            const std::string& description, int values = 1);

// text + " (default <value>)", the value in the stream's default format.
template <class T>
std::string with_default(const std::string& text, const T& value) {
  std::ostringstream os;
  os << text << " (default " << value << ")";
  return os.str();
}

// text + " (default: off)" or " (default: on)".
inline std::string with_default(const std::string& text, bool value) {
  return text + (value ? " (default: on)" : " (default: off)");
}

// -h, --help and --version: the usage text or the version on standard
// output, status 0, as users of the field's command-line tools expect.
// (The evaluator keeps its fixed usage.)
struct InfoOptions {
  bool help = false, long_help = false, version = false;
  bool asked() const { return help || long_help || version; }
};

void register_info_options(learning::cmd_line& cmd, InfoOptions& info);

// Prints what was asked for: the usage text, or the version.
void print_info(learning::cmd_line& cmd, const InfoOptions& info);

inline bool is_standard_stream(const std::string& path) { return path == "-"; }

// Reads the data at path, or standard input for "-", into sink.
void read_data_path(const std::string& path, ExampleSink& sink);
// The same into a set, with labels of any whole number, every example
// ending with a bias feature of this value where it is not 0.
DataSet read_data_path_set(const std::string& path, double bias = 0);

}  // namespace brisvel

#endif
