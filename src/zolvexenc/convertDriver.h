// Converting one file or a directory tree: reading the input, recognising
// its format by its first bytes, running the format's driver with an
// output buffer that grows when the driver asks, and writing the result.
#ifndef ZOLVEX_CONVERT_DRIVER_H
#define ZOLVEX_CONVERT_DRIVER_H

#include <stddef.h>
#include <stdint.h>

// Results of EncodeZolvex.
enum : int {
  ENCODE_OK = 0,
  ENCODE_BAD_INPUT = 2,     // no path, input missing, unreadable, too small or too large
  ENCODE_UNSUPPORTED = 3,   // not a PNG, JPEG or GIF
  ENCODE_WRITE_FAILED = 4,  // the output file could not be written (nothing left behind)
  ENCODE_FAILED = 5,        // decoding or encoding failed
};

// Converts one file; one of the results above.  An output that is the input
// file itself (same device and inode) is refused.  The container goes to a
// temporary file in the output's directory that is renamed into place when
// complete, so an existing output is replaced only by a complete one.
int EncodeZolvex(const char* input, const char* output, int layers, int level, int* qps, float scale);

// Converts every regular file below the input directory into the mirrored
// tree below the output directory (names ending ".zvx"; directories made
// as needed, the output directory itself included).  Files that are not
// images are reported and skipped.  The output directory is not walked
// when it lies inside the input tree (recognised by device and inode).  In
// the sorted walk the first input that writes an output wins: a later input
// whose output is that same file is reported on standard error and skipped
// as a failure.  Returns the number of failures.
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

// Installs the handler of SIGINT, SIGTERM, SIGHUP and SIGXFSZ (those not
// ignored) that removes the temporary file of an output being written and
// then ends the process by the same signal.
void install_output_cleanup();

// Writes a finished container to path through a hidden temporary file in
// the same folder, renamed into place when complete (devices and the like
// are written directly; a link keeps leading to the file it names).
// afterPiece, when given, is called after each piece written to the
// temporary file, with its path and the bytes written so far.  ENCODE_OK,
// or ENCODE_WRITE_FAILED after a report on standard error.
int write_output(const char* path, const uint8_t* data, size_t size,
                 void (*afterPiece)(const char* tempPath, size_t written) = nullptr);

#endif
