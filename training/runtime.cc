/*
 * Reads processor time in whole millions of clock ticks, and ends the process with status 1 on a
 * file error.
 */
#include <ctime>
#include <cstdlib>
#include <iostream>

#include "training/brisvel_optimize.h"

long get_runtime() { return static_cast<long>(clock() / 1000000); }

void exit_file_error(const std::string& path) {
  std::cerr << "error w/ " << path << std::endl;
  exit(1);
}
