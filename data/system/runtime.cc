/*
 * Reads the process's CPU clock and memory bounds afresh at every call, and formats byte counts in
 * integer arithmetic.
 */
#include "data/system/runtime.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

namespace brisvel {

long cpu_seconds() { return static_cast<long>(clock() / CLOCKS_PER_SEC); }

long cpu_seconds_before(std::clock_t ticks) {
  return static_cast<long>((clock() - ticks) / CLOCKS_PER_SEC);
}

uint64_t memory_limit() {
  // Stays UINT64_MAX when sysconf fails and no soft limit is set.
  uint64_t limit = UINT64_MAX;
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && page > 0)
    limit = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit r;
    if (getrlimit(resource, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
      limit = std::min<uint64_t>(limit, r.rlim_cur);
  }
  return limit;
}

// BRISVEL_VERSION is set by the build from the VERSION file.
const char* brisvel_version() { return BRISVEL_VERSION; }

std::string gibibytes(uint64_t bytes) {
  // Dividing to whole MiB first keeps the product from overflowing; 512 rounds to the nearest
  // tenth: 1536 MiB gives 15872 / 1024 = 15, "1.5 GiB".
  const uint64_t tenths = (bytes / (uint64_t(1) << 20) * 10 + 512) / 1024;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) +
         " GiB";
}

}  // namespace brisvel
