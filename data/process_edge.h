// The edge of the library's process-ending entry points: the functions whose
// contract is to end the process on bad input (ReadData, the trainers,
// run_experiments, WeightVector's assignment) run their core through
// or_exit, the one place below the tools where the process ends.
#ifndef BRISVEL_DATA_PROCESS_EDGE_H
#define BRISVEL_DATA_PROCESS_EDGE_H

#include "data/brisvel_error.h"

// Prints the error's line on standard error and ends with status 1.
[[noreturn]] void exit_with_error(const BrisvelError& error);

// The result of f(); a BrisvelError ends the process as exit_with_error
// does. An allocation failure still propagates to the caller.
template <class F>
auto or_exit(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const BrisvelError& error) {
    exit_with_error(error);
  }
}

#endif
