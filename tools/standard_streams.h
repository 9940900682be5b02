// "-" as a data path means standard input, and as predict's output standard
// output, as the field's tools have it. Standard input is read by the same
// fast reader as a file (in parallel when it is a redirected regular file).
#ifndef BRISVEL_TOOLS_STANDARD_STREAMS_H
#define BRISVEL_TOOLS_STANDARD_STREAMS_H

#include <string>
#include <vector>

#include "data/data_set.h"
#include "data/example_sink.h"

inline bool is_standard_stream(const std::string& path) { return path == "-"; }

// The option registry takes an argument that starts with "-" for an option,
// a lone "-" too. A tool that reads "-" as a path parses a copy of its
// arguments in which each lone "-" stands in disguise, and then restores the
// paths that hold the stand-in.
class StreamArguments {
 public:
  StreamArguments(int argc, char** argv);
  int argc() const { return static_cast<int>(pointers.size()); }
  char** argv() { return pointers.data(); }
  // "-" again where the stand-in is.
  static void restore(std::string& path);

 private:
  std::vector<std::string> texts;
  std::vector<char*> pointers;
};

// The name that messages give a path: "standard input" for "-".
std::string input_name(const std::string& path);

// Reads the data at path, or standard input for "-", into sink.
void read_data_path(const std::string& path, ExampleSink& sink);
DataSet read_data_path_set(const std::string& path);

#endif
