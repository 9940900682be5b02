// The edge of the contract's process-ending entry points (ReadData, the
// trainers, run_experiments, WeightVector's assignment): their core runs
// through or_exit, the one place below the tools where the process ends.
// Not installed: the library's public functions throw instead.
#ifndef BRISVEL_DATA_EXIT_ON_ERROR_H
#define BRISVEL_DATA_EXIT_ON_ERROR_H

#include "data/brisvel_error.h"

namespace brisvel {

// Prints the error's lines on standard error and ends with status 1.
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

}  // namespace brisvel

#endif
