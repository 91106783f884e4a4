#include "outputFile.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "fileDescriptor.h"
#include "inputFile.h"
#include "outputTarget.h"
#include "sameFile.h"

namespace {

// The temporary file of the output being written, for the signal handler:
// the descriptor of its folder and its name sit in static storage, and the
// flag says whether they name a file to remove.  They change only while
// the handled signals are blocked (sigprocmask is enough: outputs are
// written when the encoders' threads have ended with their writer, so the
// program runs on one thread).
int g_tempDir = -1;
char g_tempName[NAME_MAX + 1];
volatile sig_atomic_t g_tempActive = 0;
// The temporary file named through its folder's descriptor, for a caller
// that steps in between the pieces of a write.
char g_tempPath[NAME_MAX + 64];
const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Outputs are written in pieces; a caller can step in between them.
const size_t kWritePiece = 64 * 1024;
// Temporary names tried before giving up.
const int kTempNameTries = 100;
// Looks at an output path before giving up when what was looked at keeps
// changing under the write.
const int kMaxLooks = 8;
// The part of a file's name that its temporary name keeps, so that the
// name with its prefix and suffix stays within NAME_MAX.
const size_t kTempBaseLength = 200;

// Async-signal-safe: unlinkat, signal and raise only.  The signal stays
// blocked until the handler returns, then ends the process by the default
// action.
void removeTempAndDie(int sig) {
  if (g_tempActive) unlinkat(g_tempDir, g_tempName, 0);
  g_tempActive = 0;
  signal(sig, SIG_DFL);
  raise(sig);
}

// Blocks (or restores) the handled signals around changes of the record.
struct SignalBlock {
  sigset_t old;
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kCleanupSignals) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &old);
  }
  ~SignalBlock() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

int reportWriteFailure(const char* path, int err) {
  fprintf(stderr, "cannot write %s: %s\n", path, strerror(err));
  return ENCODE_WRITE_FAILED;
}

bool writeAll(int fd, const uint8_t* data, size_t size, void (*afterPiece)(const char*, size_t), int* err) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, std::min(size - done, kWritePiece));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *err = n < 0 ? errno : EIO;
      return false;
    }
    done += size_t(n);
    if (afterPiece) afterPiece(g_tempPath, done);
  }
  return true;
}

// What a write in place or the check of an existing file gives when what
// was looked at has changed since: the path is looked at again.
const int kLookAgain = -1;

// Devices, pipes and the like are written in place, as they are, and so
// is a file that only a descriptor link reaches.  The open does not block,
// so a FIFO without a reader fails (ENXIO) instead of waiting for one for
// ever; the writes then block as usual, so a slow reader gets every byte.
// Nothing is created: what stood at the path has to be there still.  A
// regular file is cut and written only when it is the file that was looked
// at (the same device and inode); any other (one renamed there since the
// look) is left as it is.  ENCODE_OK, ENCODE_WRITE_FAILED after a report,
// or kLookAgain.
int writeInPlace(const char* shown, const OutputTarget& target, const uint8_t* data, size_t size,
                 struct stat* written) {
  const int follow = target.followName ? 0 : O_NOFOLLOW;
  FileDescriptor out(
      openat(target.dir.fd, target.name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | follow));
  if (out.fd < 0) return reportWriteFailure(shown, errno);
  struct stat opened;
  if (fstat(out.fd, &opened) != 0) return reportWriteFailure(shown, errno);
  if (S_ISREG(opened.st_mode)) {
    if (!S_ISREG(target.st.st_mode) || !same_file(opened, target.st)) return kLookAgain;
    if (ftruncate(out.fd, 0) != 0) return reportWriteFailure(shown, errno);
  }
  const int flags = fcntl(out.fd, F_GETFL);
  if (flags < 0 || fcntl(out.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return reportWriteFailure(shown, errno);
  int err = 0;
  if (!writeAll(out.fd, data, size, nullptr, &err)) return reportWriteFailure(shown, err);
  if (written && fstat(out.fd, written) != 0) return reportWriteFailure(shown, errno);
  if (!out.closeNow()) return reportWriteFailure(shown, errno);
  return ENCODE_OK;
}

// An existing file is replaced or written over only when its first bytes
// show it is no image (a picture that happens to carry the output's name is
// not an older output), and only when it could have been opened for
// writing.  A file whose first bytes cannot be read is not replaced either:
// what it holds is unknown.  A file that only a descriptor link reaches is
// opened through the link.  ENCODE_OK when it may be replaced,
// ENCODE_WRITE_FAILED after a report, or kLookAgain when the file is gone
// or something else stands there now.
int checkExisting(const char* shown, const OutputTarget& target) {
  const int follow = target.followName ? 0 : O_NOFOLLOW;
  FileDescriptor in(
      openat(target.dir.fd, target.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | follow));
  if (in.fd < 0) {
    // Removed, or a link put in its place.
    if (errno == ENOENT || errno == ELOOP) return kLookAgain;
    return reportWriteFailure(shown, errno);
  }
  struct stat opened;
  if (fstat(in.fd, &opened) != 0) return reportWriteFailure(shown, errno);
  if (!S_ISREG(opened.st_mode)) return kLookAgain;
  InputFormat format;
  if (!read_format(in.fd, &format)) return reportWriteFailure(shown, errno);
  if (format != InputFormat::Unknown) {
    fprintf(stderr, "cannot write %s: it is an image file\n", shown);
    return ENCODE_WRITE_FAILED;
  }
  if (faccessat(target.dir.fd, target.name.c_str(), W_OK, 0) != 0)
    return errno == ENOENT ? kLookAgain : reportWriteFailure(shown, errno);
  return ENCODE_OK;
}

// Creates a new hidden file ".NAME.XXXXXX" (six random letters and digits)
// beside name in dir, readable and writable by its owner only, and records
// it for the signal handler.  The descriptor, or -1 with errno set.
int createTemp(int dir, const std::string& name) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::string base = "." + name.substr(0, kTempBaseLength) + ".";
  for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) return -1;
    std::string temp = base;
    for (unsigned char r : random) temp += kLetters[r % (sizeof kLetters - 1)];
    SignalBlock block;
    const int fd = openat(dir, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    memcpy(g_tempName, temp.c_str(), temp.size() + 1);
    g_tempDir = dir;
    g_tempActive = 1;
    snprintf(g_tempPath, sizeof g_tempPath, "/proc/self/fd/%d/%s", dir, g_tempName);
    return fd;
  }
  errno = EEXIST;
  return -1;
}

// Writes the output to a temporary file in the target's folder and renames
// it to the target's name when complete.  A replaced file's mode is kept;
// a new file gets the mode a plain create would give it.
int writeReplacing(const char* shown, const OutputTarget& target, const uint8_t* data, size_t size,
                   void (*afterPiece)(const char*, size_t), struct stat* written) {
  mode_t mode = target.st.st_mode & 07777;
  if (target.kind == OutputTarget::Missing) {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  const int fd = createTemp(target.dir.fd, target.name);
  if (fd < 0) return reportWriteFailure(shown, errno);
  int err = 0;
  bool ok = fchmod(fd, mode) == 0;
  if (!ok) err = errno;
  ok = ok && writeAll(fd, data, size, afterPiece, &err);
  // A second descriptor outlives the checked close, so that the file can be
  // looked at as it stands once renamed into place.
  FileDescriptor kept(ok && written ? dup(fd) : -1);
  if (ok && written && kept.fd < 0) {
    err = errno;
    ok = false;
  }
  if (close(fd) != 0 && ok) {
    err = errno;
    ok = false;
  }
  SignalBlock block;
  if (ok && renameat(target.dir.fd, g_tempName, target.dir.fd, target.name.c_str()) != 0) {
    err = errno;
    ok = false;
  }
  if (!ok) unlinkat(target.dir.fd, g_tempName, 0);
  g_tempActive = 0;
  if (ok && written && fstat(kept.fd, written) != 0) return reportWriteFailure(shown, errno);
  return ok ? ENCODE_OK : reportWriteFailure(shown, err);
}

}  // namespace

int open_output_dir(int parent, const char* name, const char* shown) {
  int fd = openat(parent, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) return fd;
  // Made here, or by another run between the look and the mkdir.
  int err = mkdirat(parent, name, 0775) == 0 ? 0 : errno;
  if (err == 0 || err == EEXIST) {
    fd = openat(parent, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) return fd;
    // What mkdir found in the way is no folder.
    if (err == 0) err = errno;
  }
  fprintf(stderr, "cannot create directory: %s: %s\n", shown, strerror(err));
  return -1;
}

bool is_standard_output(const char* path) {
  struct stat out, named;
  return fstat(STDOUT_FILENO, &out) == 0 && stat(path, &named) == 0 && same_file(out, named);
}

void install_output_cleanup() {
  // A write past the file-size limit then fails like one to a full disk,
  // and one to a pipe whose reader has gone (a FIFO output, or standard
  // output piped into head) with EPIPE: that output fails, or the line
  // printed is lost, and the program goes on with the next file.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  for (int sig : kCleanupSignals) {
    struct sigaction old;
    // A signal the caller ignores (nohup, a background job) stays ignored.
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = removeTempAndDie;
    sigemptyset(&sa.sa_mask);
    for (int other : kCleanupSignals) sigaddset(&sa.sa_mask, other);
    sigaction(sig, &sa, nullptr);
  }
}

// An existing output is replaced only by a complete one, and a failed or
// interrupted write leaves no file.  The path is looked at again when what
// was looked at changed before the write could begin.
int write_output(const PathAt& path, const uint8_t* data, size_t size,
                 void (*afterPiece)(const char* tempPath, size_t written), struct stat* written) {
  for (int look = 0; look < kMaxLooks; ++look) {
    OutputTarget target;
    if (!find_output_target(path.dir, path.name, &target)) return reportWriteFailure(path.shown, errno);
    const bool existingFile = target.kind == OutputTarget::Regular || target.kind == OutputTarget::Descriptor;
    int result = existingFile ? checkExisting(path.shown, target) : ENCODE_OK;
    if (result == ENCODE_OK) {
      result = target.kind == OutputTarget::Other || target.kind == OutputTarget::Descriptor
                   ? writeInPlace(path.shown, target, data, size, written)
                   : writeReplacing(path.shown, target, data, size, afterPiece, written);
    }
    if (result != kLookAgain) return result;
  }
  return reportWriteFailure(path.shown, EAGAIN);
}
