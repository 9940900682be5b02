// The library's one error type. Below the edge nothing prints or ends the
// process: every failure travels up as a BrisvelError (or as the standard
// allocation failure), and only the edge (the tools, the process-ending entry
// points of the contract, the Python binding) prints it and decides.
#ifndef BRISVEL_DATA_BRISVEL_ERROR_H
#define BRISVEL_DATA_BRISVEL_ERROR_H

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>

namespace brisvel {

enum class ErrorKind {
  kFile,       // a file that cannot be opened, read or written
  kFormat,     // a data file line that is not in the data format
  kDimension,  // an assignment between weight vectors of unequal dimension
  kTraining,   // a training that cannot run as asked
  kParams,  // training parameters (a parameter file's line) that cannot be used
  kUsage,   // a command line that a tool cannot carry out
};

class BrisvelError : public std::runtime_error {
 public:
  // what() is the message line exactly as the edge prints it.
  BrisvelError(ErrorKind kind, const std::string& message,
               const std::string& path = std::string(), uint64_t line = 0);

  ErrorKind kind;
  std::string path;  // the file concerned, or empty
  uint64_t line;     // its 1-based line, or 0 when not known
  // A second line that says where and what, "<path>:<line>: <problem>", or
  // empty.
  std::string detail;
  // The system's error number of the call that failed (errno), or 0 when
  // there was none: an edge may add its text.
  int system_error = 0;
};

// "error w/ " and the path: a file that cannot be opened, read or written.
BrisvelError file_error(const std::string& path);

// "error w/ " and the path, for a call on the file that failed with the
// system's error number error_number (errno).
BrisvelError system_file_error(const std::string& path, int error_number);

// A file error with a second line "<path>: <problem>", or with line > 0
// "<path>:<line>: <problem>".
BrisvelError file_error(const std::string& path, const std::string& problem,
                        uint64_t line = 0);

// A line that is not in the data format: the format's message, then
// "<path>:<line>: <problem>"; line is 1-based.
BrisvelError format_error(const std::string& path, uint64_t line,
                          const std::string& problem);

// "<path>:<line>: <problem>", or "<path>: <problem>" for line 0.
std::string where_and_what(const std::string& path, uint64_t line,
                           const std::string& problem);

// The message line and the detail line, if any.
std::string full_message(const BrisvelError& error);

// Writes the error's lines to the stream, each ended by a newline, flushed.
void print_error(std::ostream& os, const BrisvelError& error);

// A piece of a file quoted for a message: in double quotes, bytes that are
// not printable as \xHH, and cut to a readable length.
std::string quoted(const char* begin, const char* end);
std::string quoted(const std::string& text);

}  // namespace brisvel

#endif
