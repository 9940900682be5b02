/*
 * Redraws one line in place, limited by the clock and not by how often update is called.
 */
#include "tools/terminal_progress.h"

#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;
constexpr auto kQuietStart = std::chrono::seconds(1);
constexpr auto kRedrawPeriod = std::chrono::milliseconds(200);
}  // namespace

TerminalProgress::TerminalProgress(std::FILE* stream)
    : stream(stream), start(Clock::now()), last_drawn(start), shown(false) {}

void TerminalProgress::update(long long done, long long total) {
  const Clock::time_point now = Clock::now();
  // Updates at 0.9, 1.0, 1.1 and 1.2 s draw only at 1.0 and 1.2.
  if (now - start < kQuietStart || now - last_drawn < kRedrawPeriod) return;
  const double elapsed = std::chrono::duration<double>(now - start).count();
  std::fprintf(stream, "\r\033[Kiteration %lld/%lld, %.1f s", done, total,
               elapsed);
  std::fflush(stream);
  last_drawn = now;
  shown = true;
}

void TerminalProgress::finish() {
  if (shown) {
    std::fputs("\r\033[K", stream);
    std::fflush(stream);
  }
  shown = false;
  // A later run on the same object gets its own quiet second and elapsed time.
  start = last_drawn = Clock::now();
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }
