// Writing outputs: a finished container goes to a hidden temporary file in
// its folder that is renamed into place when complete, so an existing
// output is replaced only by a complete one and a failed or interrupted
// write leaves nothing behind.  Output folders are made as needed.
#ifndef ZOLVEX_OUTPUT_FILE_H
#define ZOLVEX_OUTPUT_FILE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#include "encodeResult.h"

// Makes sure path is a directory, creating it (mode 0775) when missing; a
// directory another process makes at the same moment is fine.  False after
// reporting on standard error when something else is in the way or the
// directory cannot be made.
bool ensure_output_dir(const char* path);

// Installs the handler of SIGINT, SIGTERM and SIGHUP (those not ignored)
// that removes the temporary file of an output being written and then ends
// the process by the same signal.  SIGXFSZ and SIGPIPE are ignored, so a
// write past the file-size limit fails with EFBIG and one to a pipe whose
// reader has gone with EPIPE, and only that file fails.  A closed standard
// output or error then loses the lines printed there, and the run goes on.
void install_output_cleanup();

// Writes a finished container to path through a hidden temporary file in
// the folder of the file it names, renamed into place when complete.
// Devices, FIFOs and the like are written directly (a FIFO without a
// reader fails instead of blocking, one whose reader leaves fails with
// EPIPE), and so is an existing file whose links end in a name where
// nothing is (a /proc/self/fd link to a removed file); a link, also one
// that leads to no file yet, stays a link to the file that is written.  An
// existing file that begins with an image's signature is never replaced.
// afterPiece, when given, is called after each piece written to the
// temporary file, with its path and the bytes written so far.  written,
// when given, receives the status of the file written as it stands in
// place.  ENCODE_OK, or ENCODE_WRITE_FAILED after a report on standard
// error.
int write_output(const char* path, const uint8_t* data, size_t size,
                 void (*afterPiece)(const char* tempPath, size_t written) = nullptr,
                 struct stat* written = nullptr);

#endif
