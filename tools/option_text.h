// Usage lines that show each option's default, taken from the value the
// option is registered with, so that the text cannot drift from the code.
#ifndef BRISVEL_TOOLS_OPTION_TEXT_H
#define BRISVEL_TOOLS_OPTION_TEXT_H

#include <sstream>
#include <string>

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

#endif
