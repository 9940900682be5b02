// A file a tool writes (a model, predictions): created at once, before any
// work, so that a path that cannot be written is reported first; written
// whole or not at all (AtomicFile); and not left behind by SIGINT or SIGTERM.
#ifndef BRISVEL_TOOLS_OUTPUT_FILE_H
#define BRISVEL_TOOLS_OUTPUT_FILE_H

#include <string>

#include "data/atomic_file.h"
#include "tools/signal_cleanup.h"

class OutputFile {
 public:
  explicit OutputFile(const std::string& path)
      : file(path), guard(file.temporary) {}

  std::ostream& stream() { return file.stream(); }
  void commit() { file.commit(); }

  AtomicFile file;
  RemoveOnSignal guard;
};

#endif
