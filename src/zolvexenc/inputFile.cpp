#include "inputFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "fileDescriptor.h"
#include "imageUtil.h"

namespace {

const int kMinInputBytes = 30;
const size_t kLongestSignature = 8;  // PNG's

enum class OpenResult { Opened, Missing, NotRegular, Unreadable };

// Opens path for reading when it is a regular file.  What is not a regular
// file is never opened: opening a device can act on it (a tape rewinds, a
// watchdog arms) and opening a FIFO waits for a writer.  The open itself
// does not block, and what it opened has to be a regular file too: a FIFO
// or device put at the path in between is refused.  A regular file put
// there (another run renaming its output into place, a program saving a
// photo) is read as it stands when opened.  st receives the opened file's
// status.
OpenResult openRegular(const PathAt& path, FileDescriptor* in, struct stat* st) {
  struct stat looked;
  if (fstatat(path.dir, path.name, &looked, 0) != 0) return OpenResult::Missing;
  if (!S_ISREG(looked.st_mode)) return OpenResult::NotRegular;
  in->fd = openat(path.dir, path.name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (in->fd < 0) {
    // Told apart as a second look at the path tells them: gone, replaced
    // by something that is no file, or a file this user may not read.
    if (fstatat(path.dir, path.name, &looked, 0) != 0) return OpenResult::Missing;
    return S_ISREG(looked.st_mode) ? OpenResult::Unreadable : OpenResult::NotRegular;
  }
  if (fstat(in->fd, st) != 0) return OpenResult::Unreadable;
  if (!S_ISREG(st->st_mode)) return OpenResult::NotRegular;
  return OpenResult::Opened;
}

// Reads up to size bytes, stopping early only at the end of the file: the
// count read, or -1 with errno set when a read fails.
ssize_t readUpTo(int fd, uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += size_t(n);
  }
  return ssize_t(done);
}

// Reads exactly size bytes; a file that ends sooner fails too.
bool readAll(int fd, uint8_t* data, size_t size) { return readUpTo(fd, data, size) == ssize_t(size); }

}  // namespace

InputFormat sniff_format(const uint8_t* data, size_t size) {
  static const uint8_t kPng[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (size >= 8 && memcmp(data, kPng, 8) == 0) return InputFormat::Png;
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return InputFormat::Jpeg;
  if (size >= 6 && (memcmp(data, "GIF87a", 6) == 0 || memcmp(data, "GIF89a", 6) == 0)) return InputFormat::Gif;
  return InputFormat::Unknown;
}

int read_input(const PathAt& path, RawBytes* data) {
  struct stat st;
  FileDescriptor in;
  switch (openRegular(path, &in, &st)) {
    case OpenResult::Opened:
      break;
    case OpenResult::Missing:
      printf("can't find the %s file.\n", path.shown);
      return ENCODE_BAD_INPUT;
    case OpenResult::NotRegular:
      printf("%s is not a regular file\n", path.shown);
      return ENCODE_BAD_INPUT;
    case OpenResult::Unreadable:
      printf("can't read the %s file.\n", path.shown);
      return ENCODE_BAD_INPUT;
  }
  if (st.st_size < kMinInputBytes) {
    // Too small to convert; whether it is a failure depends on whether it
    // claims to be an image.
    uint8_t head[kMinInputBytes];
    const size_t size = size_t(st.st_size);
    const bool read = readAll(in.fd, head, size);
    puts("the file size is too small");
    return read && sniff_format(head, size) == InputFormat::Unknown ? ENCODE_UNSUPPORTED : ENCODE_BAD_INPUT;
  }
  if (st.st_size > kMaxInputBytes) {
    puts("the file size is too large");
    return ENCODE_BAD_INPUT;
  }
  try {
    data->resize(size_t(st.st_size));
  } catch (const std::bad_alloc&) {
    puts("out of memory for the input file");
    return ENCODE_FAILED;
  }
  if (!readAll(in.fd, data->data(), data->size())) {
    printf("can't read the %s file.\n", path.shown);
    return ENCODE_BAD_INPUT;
  }
  return ENCODE_OK;
}

bool read_format(int fd, InputFormat* format) {
  uint8_t head[kLongestSignature];
  const ssize_t got = readUpTo(fd, head, sizeof head);
  if (got < 0) return false;
  *format = sniff_format(head, size_t(got));
  return true;
}

bool file_is_image(const PathAt& path) {
  struct stat st;
  FileDescriptor in;
  InputFormat format;
  return openRegular(path, &in, &st) == OpenResult::Opened && read_format(in.fd, &format) &&
         format != InputFormat::Unknown;
}
