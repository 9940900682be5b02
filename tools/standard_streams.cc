#include "tools/standard_streams.h"

#include <cstdio>

#include "data/data_reader.h"

namespace {

// Not a path anyone types, and not an option to the registry.
const char kStandInForDash[] = "\x1bstandard stream";

}  // namespace

StreamArguments::StreamArguments(int argc, char** argv) {
  for (int i = 0; i < argc; ++i)
    texts.push_back(i > 0 && std::string(argv[i]) == "-" ? kStandInForDash
                                                         : argv[i]);
  // Taken only once texts is full: a push_back that reallocates moves the strings, and a short
  // one's characters move with it, leaving earlier pointers dangling.
  for (std::string& text : texts) pointers.push_back(&text[0]);
}

void StreamArguments::restore(std::string& path) {
  if (path == kStandInForDash) path = "-";
}

std::string input_name(const std::string& path) {
  return is_standard_stream(path) ? "standard input" : path;
}

void read_data_path(const std::string& path, ExampleSink& sink) {
  if (is_standard_stream(path))
    read_data(stdin, input_name(path), sink);
  else
    read_data_file(path, sink);
}

DataSet read_data_path_set(const std::string& path) {
  DataSet set;
  DataSetSink sink(set);
  read_data_path(path, sink);
  return set;
}
