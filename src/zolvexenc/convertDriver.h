// Converting one file or a directory tree: reading the input, recognising
// its format by its first bytes, running the format's driver with an
// output buffer that grows when the driver asks, and writing the result.
#ifndef ZOLVEX_CONVERT_DRIVER_H
#define ZOLVEX_CONVERT_DRIVER_H

#include <stddef.h>
#include <stdint.h>

#include "encodeResult.h"

// Converts one file; one of the ENCODE_ results.  An output that is the
// input file itself (same device and inode) is refused, as is an existing
// output that is an image.  The container goes to a temporary file that is
// renamed into place when complete (see write_output), so an existing
// output is replaced only by a complete one.  Running out of memory fails
// the file with a message.
int EncodeZolvex(const char* input, const char* output, int layers, int level, int* qps, float scale);

// Converts every regular file below the input directory into the mirrored
// tree below the output directory (names ending ".zvx"; directories made
// as needed, the output directory itself included).  Files that are not
// images (by their first bytes) are reported and skipped, and do not count
// as failures.  Each folder is opened without following a link and held by
// a descriptor, and its entries are looked at and opened through it, so a
// folder replaced by a link after the look is skipped like any link to a
// folder, and paths longer than PATH_MAX are no obstacle; output folders
// are held the same way.  For those two descriptors per level the soft
// limit on open files is raised to the hard one.  The output directory is
// not walked when it lies inside the input tree (recognised by device and
// inode).  In the sorted walk the
// first image that writes an output wins: a later image whose output is
// that same name (whatever another run did to the file meanwhile) or that
// same file under another name is reported on standard error and skipped
// as a failure.
// Returns the number of failures.
int DoZolvexEncodeDir(const char* input, const char* output, int layers, int* qps, int level, float scale);

// Cuts name at its last '.' when the dot stands after the last backslash;
// returns name.
char* remove_suffix(char* name);

// Output buffer size for the next attempt after a driver result that was not
// a success: twice the count the driver needed when that exceeds the
// current capacity (capped at 2^31 - 1 bytes), else 0: give up (a failure,
// or no progress possible).
int64_t next_output_capacity(int64_t capacity, uint64_t driverResult);

#endif
