/*
 * Reports a fatal error, then leaves through std::exit, so atexit handlers still run.
 */
#include "data/process_edge.h"

#include <cstdlib>
#include <iostream>

void exit_with_error(const BrisvelError& error) {
  print_error(std::cerr, error);
  std::exit(1);
}
