// The edge of every tool: the one place where an error that reached the top
// is printed and becomes the exit status.
#ifndef BRISVEL_TOOLS_TOOL_MAIN_H
#define BRISVEL_TOOLS_TOOL_MAIN_H

// Runs tool_main; a BrisvelError prints its message lines and an allocation
// failure (which would otherwise abort the process) prints one line, both on
// standard error with status 1. Standard output is flushed and checked
// before a tool reports success. SIGINT and SIGTERM remove the temporary
// files of unfinished outputs.
int run_tool_main(int (*tool_main)(int, char**), int argc, char** argv);

#endif
