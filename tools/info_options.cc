/*
 * Registers the help and version flags, and prints what they ask for once the command line has
 * been parsed. A caller can end with status 0 when print_info_if_asked returns true, and go on
 * with its work otherwise.
 */
#include "tools/info_options.h"

#include <iostream>

#include "data/version.h"
#include "tools/option_text.h"

void register_info_options(learning::cmd_line& cmd, InfoOptions& info) {
  cmd.add("-h",
          with_default("print this text on standard output and exit", false),
          &info.help, false);
  cmd.add("--help", with_default("the same", false), &info.long_help, false);
  cmd.add("--version", with_default("print the version and exit", false),
          &info.version, false);
}

void print_info(learning::cmd_line& cmd, const InfoOptions& info) {
  if (info.help || info.long_help)
    cmd.print_help(std::cout);
  else if (info.version)
    std::cout << "brisvel " << brisvel_version() << std::endl;
}

bool print_info_if_asked(learning::cmd_line& cmd, const InfoOptions& info) {
  if (!info.asked()) return false;
  print_info(cmd, info);
  return true;
}
