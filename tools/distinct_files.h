// A tool refuses, before it reads anything, to write over one of its own
// inputs: "train t.txt t.txt" would replace the training data by a model.
#ifndef BRISVEL_TOOLS_DISTINCT_FILES_H
#define BRISVEL_TOOLS_DISTINCT_FILES_H

#include <string>
#include <vector>

struct RolePath {
  std::string role;  // "the model file", "the training file", ...
  std::string path;
};

// Throws a BrisvelError "<program>: <output role> <path> is <input role>"
// when an output is an input: the same path, or the same file on disk.
void check_outputs_are_not_inputs(const std::string& program,
                                  const std::vector<RolePath>& outputs,
                                  const std::vector<RolePath>& inputs);

#endif
