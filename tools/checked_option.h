// An option of the project's own tools whose text is kept as given and
// checked after the parse: the registry converts numbers as the C library
// does (strtol, strtod), which turns "1e6" into 1 and "abc" into 0 without a
// word, so train and predict refuse anything but a whole token in range.
#ifndef BRISVEL_TOOLS_CHECKED_OPTION_H
#define BRISVEL_TOOLS_CHECKED_OPTION_H

#include <string>

#include "options/cmd_line.h"

class checked_option : public learning::cmd_option {
 public:
  checked_option(const std::string& name, const std::string& description)
      : cmd_option(name, description) {}
  void set_value(char* value) override {
    text = value;
    given = true;
  }
  bool needs_value() override { return true; }

  std::string text;
  bool given = false;
};

// Registers a new checked option with cmd, which owns it, and returns it.
checked_option* add_checked(learning::cmd_line& cmd, const std::string& name,
                            const std::string& description);

// "<option> needs <what>, not "<text>"", or "" when the text is a whole
// number from low to high (out is then set).
std::string read_whole_number(const checked_option& option, long long low,
                              long long high, long long& out);

// The same for a finite number above 0, in any decimal notation.
std::string read_positive_number(const checked_option& option, double& out);

// The same for a finite number of 0 or more.
std::string read_number_from_zero(const checked_option& option, double& out);

// The same for one of the listed whole numbers (what names them).
std::string read_choice(const checked_option& option, long long low,
                        long long high, const std::string& what,
                        long long& out);

#endif
