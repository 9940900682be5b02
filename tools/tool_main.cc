#include "tools/tool_main.h"

#include <iostream>
#include <new>

#include "data/WeightVector.h"
#include "data/brisvel_error.h"

int run_tool_main(int (*tool_main)(int, char**), int argc, char** argv) {
  try {
    return tool_main(argc, argv);
  } catch (const BrisvelError& e) {
    print_error(std::cerr, e);
  } catch (const WeightVectorAllocError& e) {
    std::cerr << "Out of memory: " << e.what() << std::endl;
  } catch (const std::bad_alloc&) {
    std::cerr << "Out of memory" << std::endl;
  }
  return 1;
}
