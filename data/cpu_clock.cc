/*
 * Turns clock() ticks into whole seconds, so 1.9 seconds read as 1.
 */
#include "data/cpu_clock.h"

#include <ctime>

long cpu_seconds() { return static_cast<long>(clock() / CLOCKS_PER_SEC); }
