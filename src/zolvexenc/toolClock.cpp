/*
 * Provides the microsecond wall clock and the process's running encoding-time total.
 */
#include "toolClock.h"

#include <sys/time.h>

int64_t total_time = 0;

int64_t hGetTime() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return int64_t(tv.tv_sec) * 1000000 + tv.tv_usec;
}

int64_t test_mdate() { return hGetTime(); }
