// What the process offers every part of the system: the one clock (whole
// seconds of process CPU time, truncated; every span is the difference of
// two such readings, never the truncation of a difference) and the
// project's version, as the VERSION file at the top of the source tree
// gives it.
#ifndef BRISVEL_DATA_SYSTEM_RUNTIME_H
#define BRISVEL_DATA_SYSTEM_RUNTIME_H

#include <cstdint>
#include <ctime>
#include <string>

namespace brisvel {

long cpu_seconds();

// The reading of cpu_seconds as it would be had `ticks` of clock() not
// passed: a span of the process's time that leaves out some work in it (a
// trace's), still the difference of two truncated readings.
long cpu_seconds_before(std::clock_t ticks);

// The most memory the process can have: the machine's, or less under a
// limit of its address space or data (ulimit -v, ulimit -d).
uint64_t memory_limit();

// Bytes in GiB with one decimal ("1.5 GiB"), whatever the process's locale.
std::string gibibytes(uint64_t bytes);

const char* brisvel_version();

}  // namespace brisvel

#endif
