#include "convertDriver.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "imageUtil.h"
#include "rawBytes.h"
#include "zolvexDrivers.h"
#include "zolvexEnc.h"

namespace {

const int kMinInputBytes = 30;
const int64_t kMinOutputCapacity = 1000000;
const int64_t kMaxOutputCapacity = 0x7FFFFFFF;  // the writer counts in int32
// Each retry at least doubles the buffer, so a handful always suffices for
// a container that fits the writer's count at all.
const int kMaxAttempts = 8;

enum class InputFormat { Png, Jpeg, Gif, Unknown };

InputFormat sniff(const unsigned char* data, size_t size) {
  static const unsigned char kPng[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (size >= 8 && memcmp(data, kPng, 8) == 0) return InputFormat::Png;
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return InputFormat::Jpeg;
  if (size >= 6 && (memcmp(data, "GIF87a", 6) == 0 || memcmp(data, "GIF89a", 6) == 0)) return InputFormat::Gif;
  return InputFormat::Unknown;
}

// Reads the whole input; a result other than ENCODE_OK has been reported.
int readInput(const char* path, RawBytes* data) {
  struct stat st;
  if (stat(path, &st) != 0) {
    printf("can't find the %s file.\n", path);
    return ENCODE_BAD_INPUT;
  }
  if (!S_ISREG(st.st_mode)) {
    printf("%s is not a regular file\n", path);
    return ENCODE_BAD_INPUT;
  }
  if (st.st_size < kMinInputBytes) {
    puts("the file size is too small");
    return ENCODE_BAD_INPUT;
  }
  if (st.st_size > kMaxInputBytes) {
    puts("the file size is too large");
    return ENCODE_BAD_INPUT;
  }
  FILE* file = fopen(path, "rb");
  if (!file) {
    printf("can't read the %s file.\n", path);
    return ENCODE_BAD_INPUT;
  }
  data->resize(size_t(st.st_size));
  const size_t got = fread(data->data(), 1, data->size(), file);
  fclose(file);
  if (got != data->size()) {
    printf("can't read the %s file.\n", path);
    return ENCODE_BAD_INPUT;
  }
  return ENCODE_OK;
}

uint64_t runDriver(InputFormat format, const RawBytes& in, uint8_t* out, int capacity, int layers,
                   int level, int* qps, float scale) {
  const int size = int(in.size());
  switch (format) {
    case InputFormat::Png:
      return encode_png_to_zolvex(in.data(), size, out, capacity, layers, qps, scale, level);
    case InputFormat::Jpeg:
      return encode_jpeg_to_zolvex(in.data(), size, out, capacity, layers, qps, scale, level);
    case InputFormat::Gif:
      return encode_gif_to_zolvex(in.data(), size, out, capacity, qps, level);
    default:
      return kDriverDecodeError;
  }
}

// The temporary file of the output being written, for the signal handler:
// the path sits in a static buffer and the flag says whether it names a
// file to remove.  Both change only while the handled signals are blocked
// (sigprocmask is enough: outputs are written when the encoders' threads
// have ended with their writer, so the program runs on one thread).
char g_tempPath[PATH_MAX + 32];
volatile sig_atomic_t g_tempActive = 0;
const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};
// Outputs are written in pieces; a caller can step in between them.
const size_t kWritePiece = 64 * 1024;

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

// Devices, pipes and the like are written in place, as they are.
int writeInPlace(const char* path, const uint8_t* data, size_t size) {
  FILE* file = fopen(path, "wb");
  if (!file) return reportWriteFailure(path, errno);
  const bool written = fwrite(data, 1, size, file) == size;
  const int err = errno;
  if (fclose(file) != 0 || !written) return reportWriteFailure(path, written ? errno : err);
  return ENCODE_OK;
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

}  // namespace

// An existing output is replaced only by a complete one, and a failed or
// interrupted write leaves no file.
int write_output(const char* path, const uint8_t* data, size_t size,
                 void (*afterPiece)(const char* tempPath, size_t written)) {
  struct stat st;
  const bool exists = stat(path, &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return writeInPlace(path, data, size);
  // An output that could not be opened for writing is not replaced either.
  if (exists && access(path, W_OK) != 0) return reportWriteFailure(path, errno);
  // A link to a file stays a link: the file it leads to is replaced.
  std::string target = path;
  struct stat link;
  if (lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
    char resolved[PATH_MAX];
    if (!realpath(path, resolved)) return writeInPlace(path, data, size);  // a dangling link
    target = resolved;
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
  return ok ? ENCODE_OK : reportWriteFailure(path, err);
}

namespace {

// The output is the input file itself (the same device and inode).
bool sameFile(const char* input, const char* output) {
  struct stat in, out;
  return stat(input, &in) == 0 && stat(output, &out) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

}  // namespace

int64_t next_output_capacity(int64_t capacity, uint64_t driverResult) {
  const int32_t count = int32_t(ZolvexResultCount(driverResult));
  // Retry only with a buffer larger than the one that was too small.
  if (driverResult == kDriverDecodeError || ZolvexResultStatus(driverResult) != ZOLVEX_STATUS_BUFFER_TOO_SMALL ||
      count <= capacity || capacity >= kMaxOutputCapacity)
    return 0;
  return std::min<int64_t>(2 * int64_t(count), kMaxOutputCapacity);
}

char* remove_suffix(char* name) {
  char* backslash = strrchr(name, '\\');
  char* dot = strrchr(name, '.');
  if (dot && (!backslash || dot > backslash)) *dot = '\0';
  return name;
}

void install_output_cleanup() {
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

int EncodeZolvex(const char* input, const char* output, int layers, int level, int* qps, float scale) {
  if (!input || !output) return ENCODE_BAD_INPUT;
  if (sameFile(input, output)) {
    fprintf(stderr, "cannot write %s: it is the input file\n", output);
    return ENCODE_WRITE_FAILED;
  }
  RawBytes in;
  const int read = readInput(input, &in);
  if (read != ENCODE_OK) return read;
  const InputFormat format = sniff(in.data(), in.size());
  if (format == InputFormat::Unknown) {
    puts("input file format does not supported");
    return ENCODE_UNSUPPORTED;
  }

  int64_t capacity = std::max<int64_t>(2 * int64_t(in.size()), kMinOutputCapacity);
  capacity = std::min(capacity, kMaxOutputCapacity);
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    // The writer fills every byte it counts, so the buffer needs no zeroing.
    uint8_t* out = static_cast<uint8_t*>(h265_codec::mallocLarge(size_t(capacity)));
    if (!out) {
      puts("out of memory for the output buffer");
      return ENCODE_FAILED;
    }
    const uint64_t result = runDriver(format, in, out, int(capacity), layers, level, qps, scale);
    const uint32_t status = ZolvexResultStatus(result);
    const int32_t count = int32_t(ZolvexResultCount(result));
    if (status == ZOLVEX_STATUS_OK) {
      const int written = count > 0 ? write_output(output, out, size_t(count)) : ENCODE_FAILED;
      h265_codec::freeLarge(out);
      return written;
    }
    h265_codec::freeLarge(out);
    capacity = next_output_capacity(capacity, result);
    if (capacity == 0) return ENCODE_FAILED;
  }
  puts("the output buffer kept growing; giving up");
  return ENCODE_FAILED;
}

bool ensure_output_dir(const char* path) {
  struct stat st;
  if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return true;
  if (mkdir(path, 0775) != 0) {
    fprintf(stderr, "cannot create directory: %s: %s\n", path, strerror(errno));
    return false;
  }
  return true;
}

namespace {

// What one tree conversion remembers across its directories: the output
// root, which the walk must not enter, and every output it has written
// (by device and inode) with the input that wrote it.
struct TreeWalk {
  bool haveOutputRoot = false;
  dev_t outputDev = 0;
  ino_t outputIno = 0;
  std::map<std::pair<dev_t, ino_t>, std::string> written;
  int layers, level;
  int* qps;
  float scale;
};

int walkTree(const std::string& inDir, const std::string& outDir, TreeWalk& walk) {
  DIR* dir = opendir(inDir.c_str());
  if (!dir) {
    fprintf(stderr, "cannot open directory: %s\n", inDir.c_str());
    return 1;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());

  int failures = 0;
  for (const std::string& name : names) {
    const std::string inPath = inDir + "/" + name;
    struct stat st;
    if (lstat(inPath.c_str(), &st) != 0) {
      fprintf(stderr, "cannot read %s: %s\n", inPath.c_str(), strerror(errno));
      ++failures;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // The output tree inside the input tree is not input.
      if (walk.haveOutputRoot && st.st_dev == walk.outputDev && st.st_ino == walk.outputIno) {
        printf("skipping %s: the output directory\n", inPath.c_str());
        continue;
      }
      const std::string outPath = outDir + "/" + name;
      if (!ensure_output_dir(outPath.c_str())) {
        ++failures;
        continue;
      }
      failures += walkTree(inPath, outPath, walk);
      continue;
    }
    // Regular files, and symbolic links that lead to one; a link to a
    // directory is not followed, so the walk cannot loop.
    const bool regular = S_ISREG(st.st_mode) || (S_ISLNK(st.st_mode) && stat(inPath.c_str(), &st) == 0 &&
                                                 S_ISREG(st.st_mode));
    if (!regular) {
      printf("skipping %s: not a regular file\n", inPath.c_str());
      continue;
    }
    std::vector<char> stem(name.begin(), name.end());
    stem.push_back('\0');
    const std::string outPath = outDir + "/" + remove_suffix(stem.data()) + ".zvx";
    // x.jpg and x.png both name x.zvx: the first in the sorted walk keeps it.
    struct stat out;
    if (stat(outPath.c_str(), &out) == 0) {
      const auto earlier = walk.written.find(std::make_pair(out.st_dev, out.st_ino));
      if (earlier != walk.written.end()) {
        fprintf(stderr, "skipped %s: output %s already written from %s\n", inPath.c_str(), outPath.c_str(),
                earlier->second.c_str());
        ++failures;
        continue;
      }
    }
    puts(name.c_str());
    const int result = EncodeZolvex(inPath.c_str(), outPath.c_str(), walk.layers, walk.level, walk.qps, walk.scale);
    if (result == ENCODE_OK && stat(outPath.c_str(), &out) == 0)
      walk.written[std::make_pair(out.st_dev, out.st_ino)] = inPath;
    // Files that are not images are reported and skipped, not failures.
    if (result != ENCODE_OK && result != ENCODE_UNSUPPORTED) ++failures;
  }
  return failures;
}

}  // namespace

int DoZolvexEncodeDir(const char* input, const char* output, int layers, int* qps, int level, float scale) {
  TreeWalk walk;
  walk.layers = layers;
  walk.level = level;
  walk.qps = qps;
  walk.scale = scale;
  struct stat st;
  if (stat(output, &st) == 0 && S_ISDIR(st.st_mode)) {
    walk.haveOutputRoot = true;
    walk.outputDev = st.st_dev;
    walk.outputIno = st.st_ino;
  }
  return walkTree(input, output, walk);
}
