// Where an output path leads.  Its symbolic links are followed one at a
// time, each from a descriptor of the folder that holds it, so neither the
// depth of the working folder nor the length of the chain matters (only
// each link's own text has to fit), and what is written later is named in
// the folder that was looked at, whatever is renamed above it.
#ifndef ZOLVEX_OUTPUT_TARGET_H
#define ZOLVEX_OUTPUT_TARGET_H

#include <sys/stat.h>

#include <string>

#include "fileDescriptor.h"

struct OutputTarget {
  enum Kind {
    Missing,     // nothing at the end of the chain: a new file
    Regular,     // a regular file, not a link, at name in dir
    Other,       // a device, FIFO, folder and the like
    Descriptor,  // a regular file reached through a descriptor link whose
                 // text does not lead to it (the file was removed, or its
                 // name is too long or below a folder that may not be
                 // searched): it can only be opened through the link
  };
  Kind kind = Missing;
  FileDescriptor dir;  // the folder that holds name (an O_PATH descriptor)
  std::string name;    // "." when the path names a folder itself
  bool followName = false;  // name is a descriptor link, opened through it
  struct stat st = {};      // what is at the end (all kinds but Missing)
};

// Follows the links of path, named relative to the folder base (or
// AT_FDCWD).  A descriptor link (one of /proc, where /dev/stdout and
// /dev/fd/N lead) is followed by its text only when that text leads to the
// very file the link names; otherwise the chain ends at the link.  False
// with errno set when a folder on the way cannot be opened, a link cannot
// be read, or the chain does not end.
bool find_output_target(int base, const char* path, OutputTarget* target);

#endif
