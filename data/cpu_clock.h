// The one clock of the system: whole seconds of process CPU time, truncated.
// Every span is the difference of two such readings, never the truncation of
// a difference.
#ifndef BRISVEL_DATA_CPU_CLOCK_H
#define BRISVEL_DATA_CPU_CLOCK_H

long cpu_seconds();

#endif
