#include "mpi/mpi_launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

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

// The processes' places by the launch form that BRISVEL_MPI_LAUNCH names:
// "np" (or unset), the launcher's own allocation of this host; "hostfile",
// a host file naming this host by its name with P slots, read as a job
// across hosts reads one; "host", the hosts on the command line
// (--host NAME:P). Each allows more processes than slots, as the jobs of
// several programs at once (A : B) need.
std::string placement(int processes) {
  const char* form = std::getenv("BRISVEL_MPI_LAUNCH");
  const std::string np = " -np " + std::to_string(processes);
  if (form == nullptr || *form == '\0' || std::strcmp(form, "np") == 0)
    return np;
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "localhost");
  if (std::strcmp(form, "host") == 0)
    return " --host " +
           shell_quote(std::string(host) + ":" + std::to_string(processes)) +
           np;
  if (std::strcmp(form, "hostfile") == 0) {
    const std::string path =
        temp_dir() + "/hostfile-" + std::to_string(processes);
    const std::string line =
        std::string(host) + " slots=" + std::to_string(processes) + "\n";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    const bool written =
        file != nullptr &&
        std::fwrite(line.data(), 1, line.size(), file) == line.size();
    if (file == nullptr || std::fclose(file) != 0 || !written)
      throw std::runtime_error("cannot write the host file " + path);
    return " --hostfile " + shell_quote(path) + np;
  }
  throw std::runtime_error(std::string("BRISVEL_MPI_LAUNCH=") + form +
                           ": expected np, hostfile or host");
}

}  // namespace

std::string launch_environment() {
  return "OMP_NUM_THREADS=1 ASAN_OPTIONS=detect_leaks=0 "
         "OMPI_MCA_orte_tmpdir_base=" +
         shell_quote(session_folder()) + " timeout " +
         std::to_string(kSecondsAtMost);
}

std::string mpirun_options() {
  std::string options =
      "--oversubscribe --bind-to none --mca btl self,vader"
      " --mca btl_vader_single_copy_mechanism none";
  if (geteuid() == 0) options += " --allow-run-as-root";
  return options;
}

std::string mpirun_command(int processes) {
  return launch_environment() + " " + shell_quote(BRISVEL_MPIEXEC) + " -q " +
         mpirun_options() + placement(processes);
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

// The lines of text, each with its end.
std::vector<std::string> lines_with_ends(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t nl = text.find('\n', at);
    const size_t end = nl == std::string::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

// The file cut at line ends into `shards` files name-0, name-1, ..., each of
// a line at least and ended by a line end, as train_mpi takes them; returns
// the pattern.
std::string write_shards(const std::string& path, int shards,
                         const std::string& name) {
  std::vector<std::string> lines = lines_with_ends(read_file(path));
  if (!lines.empty() && lines.back().back() != '\n') lines.back() += '\n';
  const std::string pattern = temp_dir() + "/" + name + "-%d";
  for (int i = 0; i < shards; ++i) {
    std::string text;
    for (size_t j = lines.size() * i / shards;
         j < lines.size() * (i + 1) / shards; ++j)
      text += lines[j];
    if (text.empty()) ADD_FAILURE() << "an empty shard of " << path;
    std::FILE* file = std::fopen(
        (temp_dir() + "/" + name + "-" + std::to_string(i)).c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
  return pattern;
}
