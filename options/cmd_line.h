// A registry of typed command-line options and positional ("master")
// arguments, each bound to a variable of the caller, with its parser and its
// usage text. The parser never ends the process: it returns a count or -1 and
// the caller decides what to do. By its contract it writes its own three
// parse errors to standard error (and print_help the usage text), the one
// place below the edge that prints.
#ifndef BRISVEL_OPTIONS_CMD_LINE_H
#define BRISVEL_OPTIONS_CMD_LINE_H

#include <iosfwd>
#include <string>
#include <vector>

namespace learning {

class cmd_option {
 public:
  cmd_option(const std::string& name, const std::string& description)
      : name(name), description(description) {}
  virtual ~cmd_option() {}
  // Stores the value that text denotes into the option's variable.
  virtual void set_value(char* text) = 0;
  // Whether the option takes the next argument as its value.
  virtual bool needs_value() = 0;
  // How many of the arguments after the option's token it takes: one where
  // it needs a value, none else. An option of a caller's own may take more;
  // set_value then receives each in turn.
  virtual int value_count() { return needs_value() ? 1 : 0; }
  // The same, told the argument after the token (nullptr at the end), for
  // an option whose values' count depends on the first of them.
  virtual int value_count_before(const char* /*next*/) { return value_count(); }
  // Whether the token names this option; an option named by a pattern
  // (a prefix and a number, say) may keep what the token holds.
  virtual bool takes(const char* token) { return name == token; }

  std::string name;
  std::string description;
  // Whether print_help lists it among the options (else the cmd_line's
  // epilogue may tell of it).
  bool listed = true;
};

// Instantiated for int, unsigned int, double, bool and std::string. The
// default is written into the caller's variable at construction.
template <class T>
class type_cmd_option : public cmd_option {
 public:
  type_cmd_option(const std::string& name, const std::string& description,
                  T* target, const T& default_value)
      : cmd_option(name, description),
        target(target),
        default_value(default_value) {
    *target = default_value;
  }
  void set_value(char* text) override;
  bool needs_value() override;

  T* target;
  T default_value;
};

// Defined in cmd_line.cc, one conversion per value type.
template <>
void type_cmd_option<int>::set_value(char* text);
template <>
void type_cmd_option<unsigned int>::set_value(char* text);
template <>
void type_cmd_option<double>::set_value(char* text);
template <>
void type_cmd_option<bool>::set_value(char* text);
template <>
void type_cmd_option<std::string>::set_value(char* text);
template <>
bool type_cmd_option<bool>::needs_value();

template <class T>
bool type_cmd_option<T>::needs_value() {
  return true;
}

extern template class type_cmd_option<int>;
extern template class type_cmd_option<unsigned int>;
extern template class type_cmd_option<double>;
extern template class type_cmd_option<bool>;
extern template class type_cmd_option<std::string>;

class cmd_line {
 public:
  cmd_line() = default;
  ~cmd_line();
  cmd_line(const cmd_line&) = delete;
  cmd_line& operator=(const cmd_line&) = delete;

  void add(const std::string& name, const std::string& description, int* target,
           int default_value);
  void add(const std::string& name, const std::string& description,
           unsigned int* target, int default_value);
  void add(const std::string& name, const std::string& description,
           double* target, double default_value);
  void add(const std::string& name, const std::string& description,
           bool* target, bool default_value);
  void add(const std::string& name, const std::string& description,
           std::string* target, const std::string& default_value);
  // Takes ownership of option.
  void add(cmd_option* option);
  void add_master_option(const std::string& description, std::string* target);

  // Returns 0 when there are no arguments, -1 after a parse error (with its
  // message on standard error), else the number of options and positional
  // arguments taken. Options must precede the positional arguments.
  int parse(int argc, char** argv);
  // Writes the usage text to standard error, or to os.
  void print_help();
  void print_help(std::ostream& os);

  std::string description;
  // Text printed after the options' list and its blank line, if any.
  std::string epilogue;
  // Whether a lone "-" is a positional argument (a path standing for a
  // standard stream) rather than an option that matches none. Off, "-" is
  // "not a valid argument", as the registry's contract has it.
  bool dash_is_positional = false;
  std::vector<cmd_option*> options;
  std::vector<cmd_option*> master_options;
  std::string program_name;

 private:
  int fail(const std::string& text);
};

}  // namespace learning

#endif
