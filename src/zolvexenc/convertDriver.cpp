#include "convertDriver.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "fileDescriptor.h"
#include "inputFile.h"
#include "memAlloc.h"
#include "outputFile.h"
#include "rawBytes.h"
#include "sameFile.h"
#include "zolvexDrivers.h"
#include "zolvexEnc.h"

namespace {

const int64_t kMinOutputCapacity = 1000000;
const int64_t kMaxOutputCapacity = 0x7FFFFFFF;  // the writer counts in int32
// Each retry at least doubles the buffer, so a handful always suffices for
// a container that fits the writer's count at all.
const int kMaxAttempts = 8;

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

// The output is the input file itself (the same device and inode).
bool sameFile(const PathAt& input, const PathAt& output) {
  struct stat in, out;
  return fstatat(input.dir, input.name, &in, 0) == 0 && fstatat(output.dir, output.name, &out, 0) == 0 &&
         same_file(in, out);
}

// The output buffer of one attempt; the writer fills every byte it counts,
// so it needs no zeroing.
struct OutputBuffer {
  uint8_t* data;
  explicit OutputBuffer(int64_t capacity) : data(static_cast<uint8_t*>(h265_codec::mallocLarge(size_t(capacity)))) {}
  ~OutputBuffer() { h265_codec::freeLarge(data); }
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;
};

// written, when given, receives the status of the output as written.
int encodeFile(const PathAt& input, const PathAt& output, int layers, int level, int* qps, float scale,
               struct stat* written) {
  RawBytes in;
  const int read = read_input(input, &in);
  if (read != ENCODE_OK) return read;
  const InputFormat format = sniff_format(in.data(), in.size());
  if (format == InputFormat::Unknown) {
    puts("input file format does not supported");
    return ENCODE_UNSUPPORTED;
  }
  if (sameFile(input, output)) {
    fprintf(stderr, "cannot write %s: it is the input file\n", output.shown);
    return ENCODE_WRITE_FAILED;
  }

  int64_t capacity = std::max<int64_t>(2 * int64_t(in.size()), kMinOutputCapacity);
  capacity = std::min(capacity, kMaxOutputCapacity);
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    OutputBuffer out(capacity);
    if (!out.data) {
      puts("out of memory for the output buffer");
      return ENCODE_FAILED;
    }
    const uint64_t result = runDriver(format, in, out.data, int(capacity), layers, level, qps, scale);
    const uint32_t status = ZolvexResultStatus(result);
    const int32_t count = int32_t(ZolvexResultCount(result));
    if (status == ZOLVEX_STATUS_OK)
      return count > 0 ? write_output(output, out.data, size_t(count), nullptr, written) : ENCODE_FAILED;
    capacity = next_output_capacity(capacity, result);
    if (capacity == 0) return ENCODE_FAILED;
  }
  puts("the output buffer kept growing; giving up");
  return ENCODE_FAILED;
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

namespace {

int encodeGuarded(const PathAt& input, const PathAt& output, int layers, int level, int* qps, float scale,
                  struct stat* written) {
  // The steps that can run out of memory report it themselves; this catches
  // the rest, so that one file's failure never ends the program.
  try {
    return encodeFile(input, output, layers, level, qps, scale, written);
  } catch (const std::bad_alloc&) {
    puts("out of memory");
    return ENCODE_FAILED;
  }
}

}  // namespace

int EncodeZolvex(const char* input, const char* output, int layers, int level, int* qps, float scale) {
  if (!input || !output) return ENCODE_BAD_INPUT;
  return encodeGuarded(path_at(input), path_at(output), layers, level, qps, scale, nullptr);
}

namespace {

// An output the walk wrote, as it stood right after the write.  Device and
// inode alone do not name it for long: when another run replaces it, its
// inode is freed and can come back with an unrelated file.  The change time
// and size, which any replacement or rewrite alters, tell the file the walk
// wrote from such a newcomer.
struct WrittenOutput {
  struct timespec ctime;
  off_t size;
  std::string input;  // the input it was converted from

  bool isStill(const struct stat& st) const {
    return st.st_ctim.tv_sec == ctime.tv_sec && st.st_ctim.tv_nsec == ctime.tv_nsec && st.st_size == size;
  }
};

// What one tree conversion remembers across its directories: the output
// root, which the walk must not enter, and every output it has written,
// by name and by device and inode, with the input that wrote it.  The
// name holds whatever another run does to the file meanwhile; the file
// catches two names of one file (a link in the output tree).
struct TreeWalk {
  bool haveOutputRoot = false;
  struct stat outputRoot = {};
  std::map<std::string, std::string> writtenNames;  // output path -> input
  std::map<std::pair<dev_t, ino_t>, WrittenOutput> written;
  int layers, level;
  int* qps;
  float scale;
};

// A folder of the walk: the input folder, opened for listing, and the
// output folder, each held by a descriptor, with the paths the messages
// give.
struct Folders {
  int in, out;
  const std::string &inPath, &outPath;
};

int walkTree(const Folders& folders, TreeWalk& walk);

// The input whose output this walk wrote at name in the output folder, or
// null.  Either the walk wrote that name, or the file there is one the
// walk wrote under another name and still as the write left it.  A file at
// the path that another run put there in place of an output of another
// name is not.
const std::string* earlierInput(const TreeWalk& walk, const PathAt& output) {
  const auto byName = walk.writtenNames.find(output.shown);
  if (byName != walk.writtenNames.end()) return &byName->second;
  struct stat out;
  if (fstatat(output.dir, output.name, &out, 0) != 0) return nullptr;
  const auto byFile = walk.written.find(std::make_pair(out.st_dev, out.st_ino));
  return byFile != walk.written.end() && byFile->second.isStill(out) ? &byFile->second.input : nullptr;
}

// What walkFolder returns when the entry is no folder any more.
const int kNoLongerAFolder = -1;

// A folder entry of the input tree: opened without following a link, so
// that a folder replaced by a link since the look is never entered, and
// walked into the output folder of the same name.  The number of failures,
// or kNoLongerAFolder.
int walkFolder(const Folders& folders, const std::string& name, TreeWalk& walk) {
  const std::string inPath = folders.inPath + "/" + name;
  FileDescriptor in(openat(folders.in, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (in.fd < 0) {
    // A link or a file now: the entry is looked at again.  Gone, it is no
    // failure, as a file removed since the listing is not.
    if (errno == ENOTDIR || errno == ELOOP) return kNoLongerAFolder;
    if (errno == ENOENT) {
      printf("skipping %s: no longer there\n", inPath.c_str());
      return 0;
    }
    fprintf(stderr, "cannot open directory: %s\n", inPath.c_str());
    return 1;
  }
  struct stat st;
  if (fstat(in.fd, &st) != 0) {
    fprintf(stderr, "cannot open directory: %s\n", inPath.c_str());
    return 1;
  }
  // The output tree inside the input tree is not input.
  if (walk.haveOutputRoot && same_file(st, walk.outputRoot)) {
    printf("skipping %s: the output directory\n", inPath.c_str());
    return 0;
  }
  const std::string outPath = folders.outPath + "/" + name;
  FileDescriptor out(open_output_dir(folders.out, name.c_str(), outPath.c_str()));
  if (out.fd < 0) return 1;
  return walkTree(Folders{in.fd, out.fd, inPath, outPath}, walk);
}

// One entry of a folder, looked at and opened relative to the folder's
// descriptor; the number of failures it adds.
int walkEntry(const Folders& folders, const std::string& name, TreeWalk& walk) {
  const std::string inPath = folders.inPath + "/" + name;
  const PathAt input{folders.in, name.c_str(), inPath.c_str()};
  struct stat st;
  // A folder that is something else by the time it is opened is looked at
  // once more, as what it has become.
  for (bool again = true;; again = false) {
    if (fstatat(folders.in, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Removed since the listing, as the temporary file of another run
      // writing into this folder is: nothing to convert, and no failure.
      if (errno == ENOENT) {
        printf("skipping %s: no longer there\n", inPath.c_str());
        return 0;
      }
      fprintf(stderr, "cannot read %s: %s\n", inPath.c_str(), strerror(errno));
      return 1;
    }
    if (!S_ISDIR(st.st_mode)) break;
    const int failures = walkFolder(folders, name, walk);
    if (failures != kNoLongerAFolder) return failures;
    if (!again) {
      printf("skipping %s: not a regular file\n", inPath.c_str());
      return 0;
    }
  }
  // Regular files, and symbolic links that lead to one; a link to a
  // directory is not followed, so the walk cannot loop.
  const bool regular = S_ISREG(st.st_mode) || (S_ISLNK(st.st_mode) &&
                                               fstatat(folders.in, name.c_str(), &st, 0) == 0 &&
                                               S_ISREG(st.st_mode));
  if (!regular) {
    printf("skipping %s: not a regular file\n", inPath.c_str());
    return 0;
  }
  std::vector<char> stem(name.begin(), name.end());
  stem.push_back('\0');
  const std::string outName = std::string(remove_suffix(stem.data())) + ".zvx";
  const std::string outPath = folders.outPath + "/" + outName;
  const PathAt output{folders.out, outName.c_str(), outPath.c_str()};
  // x.jpg and x.png both name x.zvx: the first image in the sorted walk
  // keeps it.  Files that are no images (an older x.zvx, a sidecar x.xmp)
  // write nothing, so they never count as the second.
  struct stat out;
  const std::string* earlier = earlierInput(walk, output);
  if (earlier && file_is_image(input)) {
    fprintf(stderr, "skipped %s: output %s already written from %s\n", inPath.c_str(), outPath.c_str(),
            earlier->c_str());
    return 1;
  }
  puts(name.c_str());
  // The output is remembered as the write left it, not as a look at its
  // path a moment later might find it.
  const int result = encodeGuarded(input, output, walk.layers, walk.level, walk.qps, walk.scale, &out);
  if (result == ENCODE_OK) {
    walk.writtenNames[outPath] = inPath;
    walk.written[std::make_pair(out.st_dev, out.st_ino)] = WrittenOutput{out.st_ctim, out.st_size, inPath};
  }
  // Files that are not images are reported and skipped, not failures;
  // nor is a file that was removed before it could be read.
  if (result == ENCODE_BAD_INPUT && fstatat(folders.in, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
      errno == ENOENT)
    return 0;
  return result != ENCODE_OK && result != ENCODE_UNSUPPORTED ? 1 : 0;
}

int walkTree(const Folders& folders, TreeWalk& walk) {
  // The listing reads a descriptor of its own; the folder's stays open for
  // the entries.
  DIR* dir = nullptr;
  const int listed = fcntl(folders.in, F_DUPFD_CLOEXEC, 0);
  if (listed >= 0 && !(dir = fdopendir(listed))) close(listed);
  if (!dir) {
    fprintf(stderr, "cannot open directory: %s\n", folders.inPath.c_str());
    return 1;
  }
  std::vector<std::string> names;
  // readdir ends both the listing and a failed read with null; only errno,
  // cleared before each call, tells them apart.  A folder that cannot be
  // read to its end (EIO on a failing disk) is a failure, and the entries
  // read before the error are still converted.
  int listError = 0;
  try {
    for (;;) {
      errno = 0;
      const dirent* entry = readdir(dir);
      if (!entry) {
        listError = errno;
        break;
      }
      if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
    }
  } catch (const std::bad_alloc&) {
    closedir(dir);
    fprintf(stderr, "cannot open directory: %s: %s\n", folders.inPath.c_str(), strerror(ENOMEM));
    return 1;
  }
  closedir(dir);
  std::sort(names.begin(), names.end());

  int failures = 0;
  if (listError != 0) {
    fprintf(stderr, "cannot read directory: %s: %s\n", folders.inPath.c_str(), strerror(listError));
    ++failures;
  }
  for (const std::string& name : names) {
    try {
      failures += walkEntry(folders, name, walk);
    } catch (const std::bad_alloc&) {
      // The walk's own bookkeeping ran out of memory: this entry fails.
      puts("out of memory");
      ++failures;
    }
  }
  return failures;
}

// The walk holds two descriptors per folder level (the input folder and
// its output folder), so the depth it reaches is bounded by the number of
// files the process may open.  The common soft limit of 1024 would stop it
// near 500 levels, short of trees whose paths still fit PATH_MAX; the soft
// limit is raised to the hard one, which the process may do on its own.
// Nothing in the program waits on descriptors with select(), the one
// reason to keep the soft limit low.
void allowAsManyOpenFilesAsPermitted() {
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
}

}  // namespace

int DoZolvexEncodeDir(const char* input, const char* output, int layers, int* qps, int level, float scale) {
  TreeWalk walk;
  walk.layers = layers;
  walk.level = level;
  walk.qps = qps;
  walk.scale = scale;
  allowAsManyOpenFilesAsPermitted();
  // The output folder is made first, so it is there even when the input
  // cannot be listed.
  FileDescriptor out(open_output_dir(AT_FDCWD, output, output));
  if (out.fd < 0) return 1;
  walk.haveOutputRoot = fstat(out.fd, &walk.outputRoot) == 0;
  // The input may be a link to a folder; inside the tree links to folders
  // are not followed.
  FileDescriptor in(open(input, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (in.fd < 0) {
    fprintf(stderr, "cannot open directory: %s\n", input);
    return 1;
  }
  const std::string inPath = input, outPath = output;
  return walkTree(Folders{in.fd, out.fd, inPath, outPath}, walk);
}
