/*
 * Turns an argument vector into values of the caller's variables. Registration wraps a variable in
 * a typed option object that the registry owns; parse then walks the arguments once, finds the
 * option for a token, asks it how many values follow and hands it their text. Registration has to
 * come before parse, and the bound variables must still exist then, since set_value writes through
 * stored pointers. The conversions report no error: text that is no number becomes 0.
 */
#include "options/cmd_line.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <iostream>

namespace learning {

// strtol gives a 64-bit long here; values saturate at the 32-bit limits.
template <>
void type_cmd_option<int>::set_value(char* text) {
  // Text without digits gives 0 and whatever follows the number is dropped: "12abc" stores 12.
  const long v = strtol(text, nullptr, 10);
  *target = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

// A magnitude beyond 32 bits saturates; a minus sign negates modulo 2^32, so
// "-1" gives the largest unsigned value.
template <>
void type_cmd_option<unsigned int>::set_value(char* text) {
  const char* p = text;
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  // The sign is already consumed, so strtoul must not meet a second one: "--5" stops here with 0.
  if (!isdigit(static_cast<unsigned char>(*p))) {
    *target = 0;
    return;
  }
  // strtoul sets errno on overflow but does not clear it on success, so an older error would pass
  // for one here.
  errno = 0;
  const unsigned long magnitude = strtoul(p, nullptr, 10);
  if (errno == ERANGE || magnitude > UINT32_MAX) {
    *target = UINT32_MAX;
    return;
  }
  // "-5" has magnitude 5 and stores 4294967291, that is 2^32 - 5.
  const unsigned int u = static_cast<unsigned int>(magnitude);
  *target = negative ? 0u - u : u;
}

template <>
void type_cmd_option<double>::set_value(char* text) {
  *target = strtod(text, nullptr);
}

template <>
void type_cmd_option<bool>::set_value(char*) {
  *target = true;
}

template <>
void type_cmd_option<std::string>::set_value(char* text) {
  *target = text;
}

// Makes value_count 0, so parse hands a flag its own token and leaves the next argument alone.
template <>
bool type_cmd_option<bool>::needs_value() {
  return false;
}

template class type_cmd_option<int>;
template class type_cmd_option<unsigned int>;
template class type_cmd_option<double>;
template class type_cmd_option<bool>;
template class type_cmd_option<std::string>;

// Options passed in by pointer are deleted here too; the variables they write to stay the
// caller's.
cmd_line::~cmd_line() {
  for (cmd_option* option : options) delete option;
  for (cmd_option* option : master_options) delete option;
}

void cmd_line::add(const std::string& name, const std::string& description,
                   int* target, int default_value) {
  add(new type_cmd_option<int>(name, description, target, default_value));
}

void cmd_line::add(const std::string& name, const std::string& description,
                   unsigned int* target, int default_value) {
  add(new type_cmd_option<unsigned int>(
      name, description, target, static_cast<unsigned int>(default_value)));
}

void cmd_line::add(const std::string& name, const std::string& description,
                   double* target, double default_value) {
  add(new type_cmd_option<double>(name, description, target, default_value));
}

void cmd_line::add(const std::string& name, const std::string& description,
                   bool* target, bool default_value) {
  add(new type_cmd_option<bool>(name, description, target, default_value));
}

void cmd_line::add(const std::string& name, const std::string& description,
                   std::string* target, const std::string& default_value) {
  add(new type_cmd_option<std::string>(name, description, target,
                                       default_value));
}

// find_option takes the first match, so of two options that take the same token the one registered
// earlier wins.
void cmd_line::add(cmd_option* option) { options.push_back(option); }

void cmd_line::add_master_option(const std::string& description,
                                 std::string* target) {
  master_options.push_back(
      new type_cmd_option<std::string>("", description, target, ""));
}

int cmd_line::fail(const std::string& text) {
  std::cerr << program_name << text << std::endl;
  return -1;
}

static cmd_option* find_option(const std::vector<cmd_option*>& options,
                               const char* token) {
  for (cmd_option* option : options)
    if (option->takes(token)) return option;
  return nullptr;
}

int cmd_line::parse(int argc, char** argv) {
  program_name = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  if (argc < 2) return 0;
  size_t next_master = 0;
  // The first positional argument turns this off for the rest of the walk: after it, a token such
  // as "-x" is positional too.
  bool options_accepted = true;
  int count = 0;
  int i = 1;
  while (i < argc) {
    char* arg = argv[i];
    const bool lone_dash = arg[0] == '-' && arg[1] == '\0';
    if (options_accepted && arg[0] == '-' &&
        !(lone_dash && dash_is_positional)) {
      cmd_option* option = find_option(options, arg);
      if (option == nullptr)
        return fail(std::string(": ") + arg + " is not a valid argument.");
      const int values =
          option->value_count_before(i + 1 < argc ? argv[i + 1] : nullptr);
      if (values > 0) {
        // Checked before the first set_value, so a short tail stores nothing of this option. With
        // argc 3 and the token at 2, one value would sit at index 3, and 2 + 1 >= 3 fails.
        if (i + values >= argc)
          return fail(std::string(": Expecting parameter value after ") + arg);
        for (int v = 1; v <= values; ++v) option->set_value(argv[i + v]);
        i += 1 + values;
      } else {
        option->set_value(arg);
        i += 1;
      }
    } else {
      // Fewer positional arguments than registered are no error: the targets left over keep their
      // empty default.
      if (next_master == master_options.size())
        return fail(std::string(": too many master arguments (") + arg + ").");
      master_options[next_master++]->set_value(arg);
      options_accepted = false;
      i += 1;
    }
    // An option counts once together with its values: "-x 5 file", where -x takes one value, gives
    // 2.
    ++count;
  }
  return count;
}

void cmd_line::print_help() { print_help(std::cerr); }

void cmd_line::print_help(std::ostream& os) {
  os << std::endl;
  os << "USAGE: " << program_name;
  if (!options.empty()) os << " [options]";
  for (cmd_option* master : master_options) os << " " << master->description;
  os << std::endl << std::endl;
  os << description << std::endl;
  if (!options.empty()) {
    os << std::endl << "OPTIONS:" << std::endl;
    for (cmd_option* option : options)
      if (option->listed)
        os << " " << option->name << " " << option->description << std::endl;
  }
  os << std::endl;
  if (!epilogue.empty()) os << epilogue << std::endl;
}

}  // namespace learning
