#include "tools/tool_main.h"

#include <iostream>
#include <new>

#include "data/WeightVector.h"
#include "data/brisvel_error.h"
#include "data/worker_threads.h"
#include "tools/signal_cleanup.h"

// A result that could not be written is no result: a full disk or a closed
// standard output is reported, not taken for success.
int checked_standard_output(int status, std::ostream& err) {
  std::cout.flush();
  if (std::cout.fail()) {
    err << "error w/ standard output" << std::endl;
    return 1;
  }
  return status;
}

void print_tool_error(const std::exception_ptr& error, std::ostream& err) {
  try {
    std::rethrow_exception(error);
  } catch (const BrisvelError& e) {
    print_error(err, e);
  } catch (const WeightVectorAllocError& e) {
    err << "Out of memory: " << e.what() << std::endl;
  } catch (const std::bad_alloc&) {
    err << "Out of memory" << std::endl;
  }
}

int run_tool_main(int (*tool_main)(int, char**), int argc, char** argv) {
  install_signal_cleanup();
  let_heaps_grow_in_large_steps();
  try {
    return checked_standard_output(tool_main(argc, argv), std::cerr);
  } catch (...) {
    print_tool_error(std::current_exception(), std::cerr);
  }
  return 1;
}
