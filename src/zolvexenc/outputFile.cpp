#include "outputFile.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "fileDescriptor.h"
#include "inputFile.h"

namespace {

// The temporary file of the output being written, for the signal handler:
// the path sits in a static buffer and the flag says whether it names a
// file to remove.  Both change only while the handled signals are blocked
// (sigprocmask is enough: outputs are written when the encoders' threads
// have ended with their writer, so the program runs on one thread).
char g_tempPath[PATH_MAX + 32];
volatile sig_atomic_t g_tempActive = 0;
const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Outputs are written in pieces; a caller can step in between them.
const size_t kWritePiece = 64 * 1024;
// Links followed from an output path before giving up (the kernel's own
// limit on a path's links).
const int kMaxLinkHops = 40;

// Async-signal-safe: unlink, signal and raise only.  The signal stays
// blocked until the handler returns, then ends the process by the default
// action.
void removeTempAndDie(int sig) {
  if (g_tempActive) unlink(g_tempPath);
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

// Devices, pipes and the like are written in place, as they are.  The open
// does not block, so a FIFO without a reader fails (ENXIO) instead of
// waiting for one for ever; the writes then block as usual, so a slow
// reader gets every byte.  Nothing is created: what stood at the path has
// to be there still.
int writeInPlace(const char* path, const uint8_t* data, size_t size, struct stat* written) {
  FileDescriptor out(open(path, O_WRONLY | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (out.fd < 0) return reportWriteFailure(path, errno);
  const int flags = fcntl(out.fd, F_GETFL);
  if (flags < 0 || fcntl(out.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return reportWriteFailure(path, errno);
  int err = 0;
  if (!writeAll(out.fd, data, size, nullptr, &err)) return reportWriteFailure(path, err);
  if (written && fstat(out.fd, written) != 0) return reportWriteFailure(path, errno);
  if (!out.closeNow()) return reportWriteFailure(path, errno);
  return ENCODE_OK;
}

// Follows by hand the chain of symbolic links that starts at path, so
// that relative names work however deep the working folder lies (realpath
// does not, past PATH_MAX or below a folder that may not be searched).  A
// relative link counts from the folder of the link.  target receives the
// name the chain ends in and endExists whether anything is there: a link
// may lead to a file not made yet, and a descriptor of a removed file
// (/proc/self/fd/N) leads to a name like "x (deleted)" that does not
// exist.  False with errno set when the chain does not end or a name on it
// cannot be looked at.
bool followLinks(const char* path, std::string* target, bool* endExists) {
  std::string at = path;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat st;
    if (lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT) return false;
      *target = at;
      *endExists = false;
      return true;
    }
    if (!S_ISLNK(st.st_mode)) {
      *target = at;
      *endExists = true;
      return true;
    }
    char next[PATH_MAX];
    const ssize_t n = readlink(at.c_str(), next, sizeof next);
    if (n < 0) return false;
    if (size_t(n) >= sizeof next) {
      errno = ENAMETOOLONG;
      return false;
    }
    const std::string link(next, size_t(n));
    const size_t slash = at.rfind('/');
    at = (!link.empty() && link[0] == '/') || slash == std::string::npos ? link : at.substr(0, slash + 1) + link;
  }
  errno = ELOOP;
  return false;
}

}  // namespace

bool ensure_output_dir(const char* path) {
  struct stat st;
  if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return true;
  if (mkdir(path, 0775) == 0) return true;
  const int err = errno;
  // Another run may have made it between the look and the mkdir.
  if (err == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return true;
  fprintf(stderr, "cannot create directory: %s: %s\n", path, strerror(err));
  return false;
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
// interrupted write leaves no file.
int write_output(const char* path, const uint8_t* data, size_t size,
                 void (*afterPiece)(const char* tempPath, size_t written), struct stat* written) {
  struct stat st;
  bool exists = stat(path, &st) == 0;
  if (!exists && errno != ENOENT) return reportWriteFailure(path, errno);
  if (exists && !S_ISREG(st.st_mode)) return writeInPlace(path, data, size, written);
  // A picture that happens to carry the output's name is not an older
  // output.
  if (exists && file_is_image(path)) {
    fprintf(stderr, "cannot write %s: it is an image file\n", path);
    return ENCODE_WRITE_FAILED;
  }
  // An output that could not be opened for writing is not replaced either.
  if (exists && access(path, W_OK) != 0) return reportWriteFailure(path, errno);
  // The temporary file goes beside the file the path names.  A link stays a
  // link: the file it leads to is written, also when that file does not
  // exist yet.  What stands at the end of the chain is replaced, whatever
  // another run renamed there since the look above.
  std::string target;
  bool endExists = false;
  if (!followLinks(path, &target, &endExists)) return reportWriteFailure(path, errno);
  if (exists && !endExists) {
    // The path still names a file but its links end where nothing is: a
    // descriptor of a removed file, which is written where it is, since a
    // new file of the dead name must not appear.  A file removed since
    // the look is a new output.
    if (stat(path, &st) == 0) return writeInPlace(path, data, size, written);
    exists = false;
  }
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  // The name stays within NAME_MAX with its prefix and suffix.
  const std::string base = target.substr(slash == std::string::npos ? 0 : slash + 1).substr(0, 200);
  const std::string temp = dir + "." + base + ".XXXXXX";
  if (temp.size() >= sizeof g_tempPath) return reportWriteFailure(path, ENAMETOOLONG);

  int fd;
  {
    SignalBlock block;
    memcpy(g_tempPath, temp.c_str(), temp.size() + 1);
    fd = mkstemp(g_tempPath);
    if (fd < 0) return reportWriteFailure(path, errno);
    g_tempActive = 1;
  }
  // The mode the output would have had when written in place.
  mode_t mode = st.st_mode & 07777;
  if (!exists) {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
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
  if (ok && rename(g_tempPath, target.c_str()) != 0) {
    err = errno;
    ok = false;
  }
  if (!ok) unlink(g_tempPath);
  g_tempActive = 0;
  if (ok && written && fstat(kept.fd, written) != 0) return reportWriteFailure(path, errno);
  return ok ? ENCODE_OK : reportWriteFailure(path, err);
}
