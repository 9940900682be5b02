/*
 * Shared steps of a tool's command line: options are registered on cmd before its parse, and the
 * flags and texts it fills in are then acted on by printing or by reading data.
 */
#include "tools/command_line.h"

#include <cstdio>
#include <iostream>

#include "data/readers/data_reader.h"
#include "data/system/runtime.h"

namespace brisvel {

checked_option* add_checked(learning::cmd_line& cmd, const std::string& name,
                            const std::string& description, int values) {
  checked_option* option = new checked_option(name, description, values);
  cmd.add(option);
  return option;
}

void register_info_options(learning::cmd_line& cmd, InfoOptions& info) {
  cmd.add("-h",
          with_default("print this text on standard output and exit", false),
          &info.help, false);
  // Each spelling has its own flag, so print_info must test both.
  cmd.add("--help", with_default("the same", false), &info.long_help, false);
  cmd.add("--version", with_default("print the version and exit", false),
          &info.version, false);
}

void print_info(learning::cmd_line& cmd, const InfoOptions& info) {
  // Help wins: "-h --version" prints just the usage text.
  if (info.help || info.long_help)
    cmd.print_help(std::cout);
  else if (info.version)
    std::cout << "brisvel " << brisvel_version() << std::endl;
}

void read_data_path(const std::string& path, ExampleSink& sink) {
  // Only the exact path "-" matches; a file of that name can be given as "./-".
  if (is_standard_stream(path))
    read_data(stdin, "standard input", sink);
  else
    read_data_file(path, sink);
}

DataSet read_data_path_set(const std::string& path, double bias) {
  DataSet set;
  // The sink fills set through a reference, so set must outlive it.
  DataSetSink sink(set, LabelRule::kIntegers, bias);
  read_data_path(path, sink);
  return set;
}

}  // namespace brisvel
