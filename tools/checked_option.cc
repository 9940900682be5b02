/*
 * Checks the text an option kept from the command line and turns it into a number. Each reader
 * returns an empty string and sets out on success; otherwise it returns the complaint and leaves
 * out as it was, so a default stored there survives.
 */
#include "tools/checked_option.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "data/text_number.h"

namespace {

std::string needs(const checked_option& option, const std::string& what) {
  return option.name + " needs " + what + ", not \"" + option.text + "\"";
}

bool is_whole_number(const std::string& text, long long& value) {
  // The index where the first digit must stand: 1 after a sign, else 0. A lone "-" has size 1 and
  // fails here, as does a leading space, which strtoll would skip.
  const size_t digits = !text.empty() && (text[0] == '-' || text[0] == '+');
  if (digits >= text.size() || !detail::is_decimal_digit(text[digits]))
    return false;
  // strtoll reports overflow through errno but does not clear it, so an old error would refuse a
  // good number.
  errno = 0;
  char* end = nullptr;
  value = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

// A finite number taking the whole text, in any decimal notation.
bool is_number(const std::string& text, double& value) {
  const char* p = text.data();
  const char* end = p + text.size();
  return detail::parse_double(p, end, value) && p == end &&
         std::isfinite(value);
}

}  // namespace

checked_option* add_checked(learning::cmd_line& cmd, const std::string& name,
                            const std::string& description) {
  checked_option* option = new checked_option(name, description);
  cmd.add(option);
  return option;
}

std::string read_whole_number(const checked_option& option, long long low,
                              long long high, long long& out) {
  long long value = 0;
  if (!is_whole_number(option.text, value) || value < low || value > high)
    return needs(option, "a whole number from " + std::to_string(low) + " to " +
                             std::to_string(high));
  out = value;
  return "";
}

std::string read_positive_number(const checked_option& option, double& out) {
  double value = 0;
  if (!is_number(option.text, value) || !(value > 0))
    return needs(option, "a number above 0");
  out = value;
  return "";
}

std::string read_number_from_zero(const checked_option& option, double& out) {
  double value = 0;
  if (!is_number(option.text, value) || !(value >= 0))
    return needs(option, "a number from 0");
  out = value;
  return "";
}

std::string read_choice(const checked_option& option, long long low,
                        long long high, const std::string& what,
                        long long& out) {
  long long value = 0;
  // Checks the range alone, so the choices what names must be consecutive: 0 to 3 accepts 0, 1, 2
  // and 3.
  if (!is_whole_number(option.text, value) || value < low || value > high)
    return needs(option, what);
  out = value;
  return "";
}
