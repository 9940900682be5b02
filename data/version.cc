#include "data/version.h"

// BRISVEL_VERSION is set by the build from the VERSION file.
const char* brisvel_version() { return BRISVEL_VERSION; }
