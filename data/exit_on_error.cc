/*
 * Prints the caught error, then ends the process through std::exit.
 */
#include "data/exit_on_error.h"

#include <cstdlib>
#include <iostream>

namespace brisvel {

void exit_with_error(const BrisvelError& error) {
  print_error(std::cerr, error);
  std::exit(1);
}

}  // namespace brisvel
