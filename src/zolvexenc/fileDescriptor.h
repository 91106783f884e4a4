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
  // Takes over another holder's descriptor, closing its own.
  FileDescriptor(FileDescriptor&& other) noexcept : fd(other.fd) { other.fd = -1; }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      if (fd >= 0) close(fd);
      fd = other.fd;
      other.fd = -1;
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
};

#endif
