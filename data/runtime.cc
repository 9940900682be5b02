#include "data/runtime.h"

#include <ctime>

namespace brisvel {

long cpu_seconds() { return static_cast<long>(clock() / CLOCKS_PER_SEC); }

// BRISVEL_VERSION is set by the build from the VERSION file.
const char* brisvel_version() { return BRISVEL_VERSION; }

}  // namespace brisvel
