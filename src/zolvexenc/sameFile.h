// Whether two looks at files saw the same file: the same device and inode,
// whatever names led to it.
#ifndef ZOLVEX_SAME_FILE_H
#define ZOLVEX_SAME_FILE_H

#include <sys/stat.h>

inline bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

#endif
