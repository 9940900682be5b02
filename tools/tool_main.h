// The edge of every tool: the one place where an error that reached the top
// is printed and becomes the exit status.
#ifndef BRISVEL_TOOLS_TOOL_MAIN_H
#define BRISVEL_TOOLS_TOOL_MAIN_H

#include <exception>
#include <iosfwd>

// Runs tool_main; a BrisvelError prints its message lines and an allocation
// failure (which would otherwise abort the process) prints one line, both on
// standard error with status 1. Standard output is flushed and checked
// before a tool reports success. SIGINT, SIGTERM, SIGHUP and SIGABRT remove
// the temporary files of unfinished outputs.
int run_tool_main(int (*tool_main)(int, char**), int argc, char** argv);

// The parts of run_tool_main that an edge of its own (one process of many)
// shares: an error's lines written to err (anything but a BrisvelError or an
// allocation failure is thrown on), and the check of standard output, which
// gives status 1 with its message on err when the output was lost.
void print_tool_error(const std::exception_ptr& error, std::ostream& err);
int checked_standard_output(int status, std::ostream& err);

#endif
