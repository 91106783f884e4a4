// A file descriptor closed with its owner.
#ifndef ZOLVEX_FILE_DESCRIPTOR_H
#define ZOLVEX_FILE_DESCRIPTOR_H

#include <unistd.h>

struct FileDescriptor {
  int fd = -1;
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd(fd) {}
  ~FileDescriptor() {
    if (fd >= 0) close(fd);
  }
  // Closes now; false with errno set when the close reports an error (a
  // network file system may report a failed write only here).
  bool closeNow() {
    const int f = fd;
    fd = -1;
    return close(f) == 0;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
};

#endif
