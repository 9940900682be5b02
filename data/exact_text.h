// Numbers written for programs: the shortest text that reads back to the
// same double, so that nothing is lost between a table and its reader.
#ifndef BRISVEL_DATA_EXACT_TEXT_H
#define BRISVEL_DATA_EXACT_TEXT_H

#include <charconv>
#include <string>

inline std::string exact_text(double value) {
  char text[32];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
  return std::string(text, r.ptr);
}

#endif
