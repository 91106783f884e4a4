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
#include "pathAt.h"

// Makes sure the folder name in the folder parent (AT_FDCWD or a folder
// descriptor) is a directory, creating it (mode 0775) when missing; a
// directory another process makes at the same moment is fine.  An O_PATH
// descriptor of it, or -1 after reporting on standard error (naming the
// folder shown) when something else is in the way or the directory cannot
// be made.  A link to a folder counts as the folder.
int open_output_dir(int parent, const char* name, const char* shown);

// True when path names standard output's own file (the same device and
// inode): a pipe, a FIFO, a terminal or a file.
bool is_standard_output(const char* path);

// Installs the handler of SIGINT, SIGTERM and SIGHUP (those not ignored)
// that removes the temporary file of an output being written and then ends
// the process by the same signal.  SIGXFSZ and SIGPIPE are ignored, so a
// write past the file-size limit fails with EFBIG and one to a pipe whose
// reader has gone with EPIPE, and only that file fails.  A closed standard
// output or error then loses the lines printed there, and the run goes on.
void install_output_cleanup();

// Writes a finished container to path through a hidden temporary file in
// the folder of the file it names, renamed into place when complete.  Its
// links are followed from descriptors of their folders (see
// find_output_target); a link, also one that leads to no file yet, stays a
// link to the file that is written.  Devices, FIFOs and the like are
// written directly (a FIFO without a reader fails instead of blocking, one
// whose reader leaves fails with EPIPE), and so is a file that only a
// descriptor link reaches (/dev/stdout of a removed file, or of one too
// deep to be named); a regular file is written directly only while it is
// the file that was looked at.  An existing file that begins with an
// image's signature, or whose first bytes cannot be read, is never
// replaced or written over.  afterPiece, when given, is called after each piece written to
// the temporary file, with a path that names it (through its folder's
// descriptor) and the bytes written so far.  written, when given, receives
// the status of the file written as it stands in place.  ENCODE_OK, or
// ENCODE_WRITE_FAILED after a report on standard error.
int write_output(const PathAt& path, const uint8_t* data, size_t size,
                 void (*afterPiece)(const char* tempPath, size_t written) = nullptr,
                 struct stat* written = nullptr);
inline int write_output(const char* path, const uint8_t* data, size_t size,
                        void (*afterPiece)(const char* tempPath, size_t written) = nullptr,
                        struct stat* written = nullptr) {
  return write_output(path_at(path), data, size, afterPiece, written);
}

#endif
