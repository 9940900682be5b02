// A progress line on a terminal: "iterations done/total, elapsed seconds",
// rewritten in place, shown only once a training has run for about a second,
// and erased when it ends.
#ifndef BRISVEL_TOOLS_TERMINAL_PROGRESS_H
#define BRISVEL_TOOLS_TERMINAL_PROGRESS_H

#include <chrono>
#include <cstdio>

#include "training/training_progress.h"

class TerminalProgress : public TrainingProgress {
 public:
  // Writes to stream, which should be a terminal (see stderr_is_terminal).
  explicit TerminalProgress(std::FILE* stream);
  void update(long long done, long long total) override;
  void finish() override;

  std::FILE* stream;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point last_drawn;
  bool shown;
};

// Whether standard error is a terminal; progress is never written elsewhere.
bool stderr_is_terminal();

#endif
