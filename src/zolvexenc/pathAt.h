// A file named relative to an open folder.  A tree walk holds each folder
// by a descriptor and names its entries in it, so what is read or written
// is what was looked at, however deep the tree lies and whatever is
// renamed above it.  A path as given on the command line is named relative
// to the working folder (AT_FDCWD).
#ifndef ZOLVEX_PATH_AT_H
#define ZOLVEX_PATH_AT_H

#include <fcntl.h>

struct PathAt {
  int dir;            // descriptor of the folder, or AT_FDCWD
  const char* name;   // the name in that folder (a path for AT_FDCWD)
  const char* shown;  // the path the messages give
};

// A path as given, relative to the working folder.
inline PathAt path_at(const char* path) { return PathAt{AT_FDCWD, path, path}; }

#endif
