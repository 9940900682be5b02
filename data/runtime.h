// What the process offers every part of the system: the one clock (whole
// seconds of process CPU time, truncated; every span is the difference of
// two such readings, never the truncation of a difference) and the
// project's version, as the VERSION file at the top of the source tree
// gives it.
#ifndef BRISVEL_DATA_RUNTIME_H
#define BRISVEL_DATA_RUNTIME_H

namespace brisvel {

long cpu_seconds();

const char* brisvel_version();

}  // namespace brisvel

#endif
