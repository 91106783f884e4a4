// The converter's clock and its encoding-time account.
#ifndef ZOLVEX_TOOL_CLOCK_H
#define ZOLVEX_TOOL_CLOCK_H

#include <stdint.h>

// Wall-clock time in microseconds (gettimeofday).
int64_t hGetTime();
// The same value; kept for callers that measure with it.
int64_t test_mdate();

// Microseconds spent encoding PNG and JPEG inputs in this process; the
// drivers add to it and the program prints it at the end.
extern int64_t total_time;

#endif
