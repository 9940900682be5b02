#include "mpi/mpi_launch.h"

#include <unistd.h>

namespace {

constexpr int kSecondsAtMost = 240;

}  // namespace

std::string mpirun_command(int processes) {
  std::string command =
      "OMP_NUM_THREADS=1 ASAN_OPTIONS=detect_leaks=0 timeout " +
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
