// Converting one file or a directory tree: reading the input, recognising
// its format by its first bytes, running the format's driver with an
// output buffer that grows when the driver asks, and writing the result.
#ifndef ZOLVEX_CONVERT_DRIVER_H
#define ZOLVEX_CONVERT_DRIVER_H

#include <stdint.h>

// Results of EncodeZolvex.
enum : int {
  ENCODE_OK = 0,
  ENCODE_BAD_INPUT = 2,     // no path, input missing, unreadable, too small or too large
  ENCODE_UNSUPPORTED = 3,   // not a PNG, JPEG or GIF
  ENCODE_WRITE_FAILED = 4,  // the output file could not be written (nothing left behind)
  ENCODE_FAILED = 5,        // decoding or encoding failed
};

// Converts one file; one of the results above.
int EncodeZolvex(const char* input, const char* output, int layers, int level, int* qps, float scale);

// Converts every regular file below the input directory into the mirrored
// tree below the output directory (names ending ".zvx"; directories made
// as needed, the output directory itself included).  Files that are not
// images are reported and skipped.  Returns the number of failures.
int DoZolvexEncodeDir(const char* input, const char* output, int layers, int* qps, int level, float scale);

// Cuts name at its last '.' when the dot stands after the last backslash;
// returns name.
char* remove_suffix(char* name);

// Output buffer size for the next attempt after a driver result that was not
// a success: twice the count the driver needed when that exceeds the
// current capacity (capped at 2^31 - 1 bytes), else 0: give up (a failure,
// or no progress possible).
int64_t next_output_capacity(int64_t capacity, uint64_t driverResult);

// Makes sure path is a directory, creating it (mode 0775) when missing;
// false after reporting a failure on standard error.
bool ensure_output_dir(const char* path);

#endif
