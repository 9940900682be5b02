/*
 * Gives tests their scratch files, shell runs and small generated texts. A temporary folder, made
 * on first use, is shared by the file helpers and by run_shell, which sends both output streams to
 * files there and reads them back once the command has ended. run_tool is a quoted command line
 * handed to run_shell, and killed_writer_problem lists a folder the same way. Setup failures such
 * as an unwritable file throw std::runtime_error.
 */
#include "support/test_util.h"
#include <random>
#include <sstream>

#include "data/readers/data_reader.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>

using namespace brisvel;

namespace {

// Death tests fork, and the child runs static destructors when it exits: only
// the process that made the folder may remove it.
struct TempFolder {
  std::string path;
  pid_t owner = 0;
  int next = 0;

  TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "brisvel_tests_XXXXXX")
            .string();
    // mkdtemp replaces the X's in place, so pattern holds the real name only after this call.
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot make a temporary folder");
    path = pattern;
    owner = getpid();
  }
  ~TempFolder() {
    if (getpid() != owner) return;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  // A forked child inherits the counter's value, so the process id in the name keeps parent and
  // child from choosing the same file.
  std::string new_name() {
    return path + "/f" + std::to_string(getpid()) + "_" +
           std::to_string(next++);
  }
};

// A child forked after the first call shares the parent's folder; one forked before it makes, owns
// and removes its own.
TempFolder& folder() {
  static TempFolder instance;
  return instance;
}

}  // namespace

// Single quotes pass every byte through the shell unchanged; a quote itself
// is closed, escaped and reopened.
std::string shell_quote(const std::string& arg) {
  std::string quoted = "'";
  for (char c : arg) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

std::string write_temp_file(const std::string& text) {
  const std::string path = folder().new_name();
  std::ofstream out(path, std::ios::binary);
  out << text;
  // Closing flushes the buffer, so a write that fails only then still shows in the check below.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

std::string missing_temp_path() { return folder().new_name() + "_missing"; }

std::string temp_dir() { return folder().path; }

std::string new_folder() {
  const std::string dir = missing_temp_path();
  if (mkdir(dir.c_str(), 0700) != 0)
    throw std::runtime_error("cannot make the folder " + dir);
  return dir;
}

std::vector<std::string> joined(std::vector<std::string> a,
                                const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string tool_path(const std::string& name) {
  return std::string(BRISVEL_TOOL_DIR) + "/" + name;
}

ToolRun run_tool(const std::string& name,
                 const std::vector<std::string>& args) {
  std::string command = shell_quote(tool_path(name));
  for (const std::string& arg : args) command += " " + shell_quote(arg);
  return run_shell(command);
}

ToolRun run_shell(const std::string& command) {
  const std::string out_path = folder().new_name() + "_out";
  const std::string err_path = folder().new_name() + "_err";
  // The parentheses make the redirections cover the whole command, even a list such as "a; b".
  const std::string line = "( " + command + " ) </dev/null >" +
                           shell_quote(out_path) + " 2>" +
                           shell_quote(err_path);
  const int raw = std::system(line.c_str());
  ToolRun run;
  // system() returns a wait status, not an exit code, and its own failure value -1 must be ruled
  // out before the macros decode it.
  run.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = read_file(out_path);
  run.err = read_file(err_path);
  return run;
}

// buffer is declared before saved, so it is already built when its stream buffer is handed to
// std::cerr. Nested captures must end in reverse order.
CerrCapture::CerrCapture() : saved(std::cerr.rdbuf(buffer.rdbuf())) {}

CerrCapture::~CerrCapture() { std::cerr.rdbuf(saved); }

bool file_exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

std::string real_data_dir() {
  const std::string dir = std::string(BRISVEL_SOURCE_DIR) + "/../shared/data";
  struct stat info;
  if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return "";
  return dir;
}

std::string stream_text(double value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

std::string exact_pairs(ExampleView example) {
  std::ostringstream os;
  os << std::hexfloat;
  for (const IndexValuePair& pair : example)
    os << "(" << pair.index << "," << pair.value << ") ";
  return os.str();
}

bool parse_into(const std::string& text, DataSet& set) {
  if (text.empty()) return true;  // fmemopen refuses an empty buffer
  std::FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
  if (file == nullptr) return false;
  DataSetSink sink(set);
  bool good = true;
  try {
    read_data(file, "text", sink);
  } catch (const BrisvelError&) {
    good = false;
  }
  std::fclose(file);
  return good;
}

std::string killed_writer_problem(const std::string& dir,
                                  const std::string& name) {
  if (!file_exists(dir + "/" + name)) return "no " + name;
  // -A lists dot files, which the temporaries are, but not "." and "..".
  std::istringstream listing(run_shell("ls -A " + shell_quote(dir)).out);
  std::vector<std::string> left;
  for (std::string entry; std::getline(listing, entry);)
    if (entry != name && entry != name + ".lock") left.push_back(entry);
  if (left.size() > 1) return "more than one file besides " + name;
  for (const std::string& entry : left) {
    if (entry.rfind("." + name + ".tmp-", 0) != 0) return "left " + entry;
    const std::string text = read_file(dir + "/" + entry);
    const std::string last = "\nchecksum ";
    // The marker has 10 characters and must start exactly 27 bytes before the end. The size test
    // comes first because the subtraction would wrap on a shorter text.
    if (text.size() < last.size() + 17 ||
        text.compare(text.size() - last.size() - 17, last.size(), last) != 0)
      return "left " + entry + ", not whole";
  }
  return "";
}

// The same arguments give the same text, as raw mt19937 output is fixed by the standard. classes
// must not be empty, since its size is a divisor.
std::string generated_classes(int lines, const std::vector<int>& classes,
                              unsigned seed) {
  std::mt19937 rng(seed);
  std::ostringstream text;
  for (int i = 0; i < lines; ++i) {
    const int label = classes[rng() % classes.size()];
    text << label;
    uint32_t index = 1 + rng() % 4;
    for (int k = 0; k < 6; ++k) {
      // The value is -2 to 2 in steps of 0.002, plus 1 where index and label agree modulo 5. Label
      // 1 leans on 1, 6, 11; label -1 wraps to 4294967295 and leans on multiples of 5.
      text << " " << index << ":"
           << (static_cast<int>(rng() % 2001) - 1000) / 500.0 +
                  (index % 5 == static_cast<uint32_t>(label) % 5 ? 1 : 0);
      // A step of at least 1 keeps indices strictly increasing; the largest written is 4 + 5 * 7 =
      // 39.
      index += 1 + rng() % 7;
    }
    text << "\n";
  }
  return text.str();
}

std::string without_seconds(const std::string& out) {
  std::istringstream lines(out);
  std::string line, kept;
  while (std::getline(lines, line)) {
    if (line.find("time = ") != std::string::npos) continue;
    std::istringstream fields(line);
    std::string field;
    for (int column = 1; std::getline(fields, field, '\t'); ++column)
      if (column != 7) kept += field + "\t";
    kept += "\n";
  }
  return kept;
}
