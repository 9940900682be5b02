// Running the built tools under mpirun as the tests need, on any machine:
// as root (--allow-run-as-root), with more processes than cores
// (--oversubscribe, no binding, so that tests running side by side share
// the cores), in containers whose kernels forbid one process reading
// another's memory (shared-memory transport only, without its single-copy
// mechanism), one thread a process, without the launcher's own notes (-q),
// and within a time limit, so that a hang fails the test instead of
// stalling the run. BRISVEL_MPI_LAUNCH picks how the processes are placed:
// np (the default), hostfile or host (see mpirun_command).
#ifndef BRISVEL_TESTS_MPI_MPI_LAUNCH_H
#define BRISVEL_TESTS_MPI_MPI_LAUNCH_H

#include <string>
#include <vector>

#include "support/test_util.h"

// The command line that starts `processes` processes (without the program),
// placed as BRISVEL_MPI_LAUNCH says: "np" or unset (-np P), "hostfile" (a
// host file of this host's name with P slots) or "host" (--host NAME:P).
std::string mpirun_command(int processes);

// Its pieces: the environment and time limit that go before the launcher,
// and the launcher's options but -q and -np.
std::string launch_environment();
std::string mpirun_options();

// The built program `name` with these arguments, each one shell word.
std::string program_words(const std::string& name,
                          const std::vector<std::string>& args);

ToolRun run_mpi(int processes, const std::string& name,
                const std::vector<std::string>& args);

// The lines of text, each with its end.
std::vector<std::string> lines_with_ends(const std::string& text);

// The file at path cut at line ends into `shards` files name-0, name-1, ...
// in the temporary folder, each of a line at least and ended by a line end;
// returns the pattern.
std::string write_shards(const std::string& path, int shards,
                         const std::string& name);

// The number of times needle stands in text.
int occurrences(const std::string& text, const std::string& needle);

#endif
