// -h, --help and --version of the project's own tools (train, predict): the
// usage text or the version on standard output, status 0, as users of the
// field's command-line tools expect. (The evaluator keeps its fixed usage.)
#ifndef BRISVEL_TOOLS_INFO_OPTIONS_H
#define BRISVEL_TOOLS_INFO_OPTIONS_H

#include "options/cmd_line.h"

struct InfoOptions {
  bool help = false, long_help = false, version = false;
  bool asked() const { return help || long_help || version; }
};

void register_info_options(learning::cmd_line& cmd, InfoOptions& info);

// Prints what was asked for: the usage text, or the version.
void print_info(learning::cmd_line& cmd, const InfoOptions& info);

// print_info when something was asked for, and whether it was.
bool print_info_if_asked(learning::cmd_line& cmd, const InfoOptions& info);

#endif
