// Reading an input file.  Only regular files are opened: anything else is
// refused on a look at its path, before any open, since opening a device
// can act on it.  The open does not block, and what it opened must be a
// regular file too, so a FIFO or device put in its place in between is
// refused instead of hanging the program; another regular file put there
// is read as it stands.  Inputs are recognised by their first bytes,
// whatever their names.
#ifndef ZOLVEX_INPUT_FILE_H
#define ZOLVEX_INPUT_FILE_H

#include <stddef.h>
#include <stdint.h>

#include "encodeResult.h"
#include "pathAt.h"
#include "rawBytes.h"

enum class InputFormat { Png, Jpeg, Gif, Unknown };

// The format whose signature data begins with.
InputFormat sniff_format(const uint8_t* data, size_t size);

// Reads the whole of a regular file of 30 bytes to 1 GiB into data.  A
// result other than ENCODE_OK has been reported on standard output; a file
// under 30 bytes gives ENCODE_UNSUPPORTED when it does not begin with an
// image's signature (it is no image at all) and ENCODE_BAD_INPUT when it
// does.  A buffer that cannot be had gives ENCODE_FAILED.  The messages
// name path.shown.
int read_input(const PathAt& path, RawBytes* data);
inline int read_input(const char* path, RawBytes* data) { return read_input(path_at(path), data); }

// The format whose signature the file open at fd begins with, read from
// its current offset.  False with errno set when the read fails.
bool read_format(int fd, InputFormat* format);

// True when path is a regular file that begins with an image's signature;
// false for anything else, unreadable files included.  Reports nothing.
bool file_is_image(const PathAt& path);
inline bool file_is_image(const char* path) { return file_is_image(path_at(path)); }

#endif
