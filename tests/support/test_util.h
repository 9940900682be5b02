// Helpers shared by the test files: temporary files, capturing standard
// error, and running a built tool as a separate process.
#ifndef BRISVEL_TESTS_SUPPORT_TEST_UTIL_H
#define BRISVEL_TESTS_SUPPORT_TEST_UTIL_H

#include <iosfwd>
#include <sstream>
#include <string>
#include <vector>

#include "data/simple_sparse_vec_hash.h"

using namespace brisvel;

// Writes text to a new file in this process's temporary folder and returns its
// path. The folder and everything in it is removed when the process ends.
std::string write_temp_file(const std::string& text);

// A path in the temporary folder that names no file.
std::string missing_temp_path();

// The temporary folder itself, for tests that need a directory path.
std::string temp_dir();

// A new, empty folder in the temporary folder.
std::string new_folder();

// a's words, then b's: a tool's arguments from their parts.
std::vector<std::string> joined(std::vector<std::string> a,
                                const std::vector<std::string>& b);

std::string read_file(const std::string& path);

// What a tool run left behind.
struct ToolRun {
  int status;  // the exit status, or -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// Runs the built tool `name` with these arguments (each passed as one
// argument, unchanged) and collects its exit status and both output streams.
// The tool's argv[0] is tool_path(name).
ToolRun run_tool(const std::string& name, const std::vector<std::string>& args);

// Runs a shell command line; its status and both output streams.
ToolRun run_shell(const std::string& command);

// arg as one word of a shell command line.
std::string shell_quote(const std::string& arg);

bool file_exists(const std::string& path);

// What is wrong with a folder after a writer of the file `name` in it was
// killed: "" when it holds the file and nothing else but its lock
// (NAME.lock, which stays) and, at most, one
// finished temporary of it (".NAME.tmp-...", whole: its checksum line ends
// it), which a SIGKILL in the instant between naming a finished file and
// renaming it over the last leaves.
std::string killed_writer_problem(const std::string& dir,
                                  const std::string& name);

// Where the build put the tool `name`.
std::string tool_path(const std::string& name);

// Redirects std::cerr into a string for the lifetime of the object.
class CerrCapture {
 public:
  CerrCapture();
  ~CerrCapture();
  CerrCapture(const CerrCapture&) = delete;
  CerrCapture& operator=(const CerrCapture&) = delete;
  std::string text() const { return buffer.str(); }

  std::ostringstream buffer;
  std::streambuf* saved;
};

// The folder of the real data sets, or "" when it is absent.
std::string real_data_dir();

// train -cv's output without its table's seconds column and without the
// lines of times, which no two runs share.
std::string without_seconds(const std::string& out);

// `lines` examples in the data format, labels drawn from `classes`, six
// features in increasing order, each class leaning on features of its own.
std::string generated_classes(int lines, const std::vector<int>& classes,
                              unsigned seed);

// How the stream writes the double, in its default format.
std::string stream_text(double value);

// The pairs of an example as "(index,value) ..." with each value in hex-float
// notation, so that comparing two such texts compares the values bit for bit
// (the sign of a zero included).
std::string exact_pairs(ExampleView example);

// Parses data text into a set (appending to it); whether every line is good.
bool parse_into(const std::string& text, DataSet& set);

#endif
