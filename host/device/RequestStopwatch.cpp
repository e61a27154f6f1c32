/*
 * Sets the stopwatches' shared clock, the steady one until it is replaced.
 */
#include "RequestStopwatch.h"

int64_t (*RequestStopwatch::clock)() = RequestStopwatch::SteadyMicroseconds;
