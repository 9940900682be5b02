/*
 * Builds the errors that failures are reported with and turns them into text. The factory
 * functions fix the what() message, and those given a problem also store a detail line made by
 * where_and_what; full_message and print_error add that line only when it is not empty. The quoted
 * functions make raw file bytes fit to stand inside such a detail.
 */
#include "data/brisvel_error.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace brisvel {

BrisvelError::BrisvelError(ErrorKind kind, const std::string& message,
                           const std::string& path, uint64_t line)
    : std::runtime_error(message), kind(kind), path(path), line(line) {}

BrisvelError file_error(const std::string& path) {
  return BrisvelError(ErrorKind::kFile, "error w/ " + path, path);
}

// The number goes only into system_error: message and detail stay those of the plain file error,
// so the printed text does not change with it.
BrisvelError system_file_error(const std::string& path, int error_number) {
  BrisvelError error = file_error(path);
  error.system_error = error_number;
  return error;
}

BrisvelError file_error(const std::string& path, const std::string& problem,
                        uint64_t line) {
  BrisvelError error(ErrorKind::kFile, "error w/ " + path, path, line);
  error.detail = where_and_what(path, line, problem);
  return error;
}

BrisvelError format_error(const std::string& path, uint64_t line,
                          const std::string& problem) {
  BrisvelError error(ErrorKind::kFormat,
                     "Error reading SVM-light format. Abort.", path, line);
  error.detail = where_and_what(path, line, problem);
  return error;
}

std::string where_and_what(const std::string& path, uint64_t line,
                           const std::string& problem) {
  if (line == 0) return path + ": " + problem;
  return path + ":" + std::to_string(line) + ": " + problem;
}

std::string full_message(const BrisvelError& error) {
  if (error.detail.empty()) return error.what();
  return std::string(error.what()) + "\n" + error.detail;
}

void print_error(std::ostream& os, const BrisvelError& error) {
  os << error.what() << "\n";
  if (!error.detail.empty()) os << error.detail << "\n";
  os << std::flush;
}

std::string quoted(const char* begin, const char* end) {
  constexpr long kShown = 40;
  // The limit counts input bytes, not output characters: 40 bytes that all need escaping still
  // give 160 characters between the quotes.
  const bool cut = end - begin > kShown;
  if (cut) end = begin + kShown;
  std::string text = "\"";
  for (const char* p = begin; p < end; ++p) {
    // Where plain char is signed, byte 0xE9 would be negative and print as \xFFFFFFE9, too long
    // for the buffer; as unsigned it prints as \xE9.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      text.push_back(static_cast<char>(c));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    }
  }
  return text + (cut ? "...\"" : "\"");
}

std::string quoted(const std::string& text) {
  return quoted(text.data(), text.data() + text.size());
}

}  // namespace brisvel
