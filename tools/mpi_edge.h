// The edge of the tools whose processes hold the data in parts: MPI begun
// and ended, and a failure of any process made every process's. A process
// whose tool ends with an error meets the others (process_group.h), which
// stop at their next meeting; then the first process that has a message
// hands it to rank 0, the only one that prints, and every process ends with
// status 1. A process that dies ends the job through the launcher, which
// ends the others with SIGTERM (which removes temporary files) or, when they
// are slow to go, SIGKILL: train's command makes its files only once their
// text is ready.
#ifndef BRISVEL_TOOLS_MPI_EDGE_H
#define BRISVEL_TOOLS_MPI_EDGE_H

#include "mpi/process_group.h"

namespace brisvel {

int run_mpi_tool_main(int (*tool_main)(ProcessGroup&, int, char**), int argc,
                      char** argv);

}  // namespace brisvel

#endif
