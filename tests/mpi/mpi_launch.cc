#include "mpi/mpi_launch.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace brisvel;

namespace {

constexpr int kSecondsAtMost = 240;

// Open MPI keeps a session folder per job under one folder of the user's
// in /tmp, and jobs that start and end at once race on it (a job then
// fails with ORTE_ERROR_LOG ... session_dir.c): each test process gets a
// folder of its own.
std::string session_folder() {
  const std::string folder = temp_dir() + "/ompi";
  mkdir(folder.c_str(), 0700);
  return folder;
}

}  // namespace

std::string mpirun_command(int processes) {
  std::string command =
      "OMP_NUM_THREADS=1 ASAN_OPTIONS=detect_leaks=0 "
      "OMPI_MCA_orte_tmpdir_base=" +
      shell_quote(session_folder()) + " timeout " +
      std::to_string(kSecondsAtMost) + " " + shell_quote(BRISVEL_MPIEXEC) +
      " -q --oversubscribe --bind-to none"
      " --mca btl self,vader"
      " --mca btl_vader_single_copy_mechanism none";
  if (geteuid() == 0) command += " --allow-run-as-root";
  return command + " -np " + std::to_string(processes);
}

std::string program_words(const std::string& name,
                          const std::vector<std::string>& args) {
  std::string words = shell_quote(tool_path(name));
  for (const std::string& arg : args) words += " " + shell_quote(arg);
  return words;
}

ToolRun run_mpi(int processes, const std::string& name,
                const std::vector<std::string>& args) {
  return run_shell(mpirun_command(processes) + " " + program_words(name, args));
}

int occurrences(const std::string& text, const std::string& needle) {
  int count = 0;
  for (size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + 1))
    ++count;
  return count;
}
