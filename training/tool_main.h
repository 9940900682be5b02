// The common frame of the tools' entry points.
#ifndef BRISVEL_TRAINING_TOOL_MAIN_H
#define BRISVEL_TRAINING_TOOL_MAIN_H

// Runs tool_main and turns an allocation failure, which would otherwise
// abort the process, into one line on standard error and status 1.
int run_tool_main(int (*tool_main)(int, char**), int argc, char** argv);

#endif
