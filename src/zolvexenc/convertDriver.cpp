#include "convertDriver.h"

#include <dirent.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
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

// Writes the container in one go; a file that cannot be written completely
// is removed.
int writeOutput(const char* path, const uint8_t* data, size_t size) {
  FILE* file = fopen(path, "wb");
  if (!file) {
    fprintf(stderr, "cannot write %s: %s\n", path, strerror(errno));
    return ENCODE_WRITE_FAILED;
  }
  const bool written = fwrite(data, 1, size, file) == size;
  const int err = errno;
  if (fclose(file) != 0 || !written) {
    fprintf(stderr, "cannot write %s: %s\n", path, strerror(written ? errno : err));
    // Remove the partial file, but never a device or anything else that
    // the conversion did not create as a plain file.
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISREG(st.st_mode)) remove(path);
    return ENCODE_WRITE_FAILED;
  }
  return ENCODE_OK;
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

int EncodeZolvex(const char* input, const char* output, int layers, int level, int* qps, float scale) {
  if (!input || !output) return ENCODE_BAD_INPUT;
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
      const int written = count > 0 ? writeOutput(output, out, size_t(count)) : ENCODE_FAILED;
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

int DoZolvexEncodeDir(const char* input, const char* output, int layers, int* qps, int level, float scale) {
  DIR* dir = opendir(input);
  if (!dir) {
    fprintf(stderr, "cannot open directory: %s\n", input);
    return 1;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());

  int failures = 0;
  const std::string inDir = input, outDir = output;
  for (const std::string& name : names) {
    const std::string inPath = inDir + "/" + name;
    struct stat st;
    if (lstat(inPath.c_str(), &st) != 0) {
      fprintf(stderr, "cannot read %s: %s\n", inPath.c_str(), strerror(errno));
      ++failures;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      const std::string outPath = outDir + "/" + name;
      if (!ensure_output_dir(outPath.c_str())) {
        ++failures;
        continue;
      }
      failures += DoZolvexEncodeDir(inPath.c_str(), outPath.c_str(), layers, qps, level, scale);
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
    puts(name.c_str());
    const int result = EncodeZolvex(inPath.c_str(), outPath.c_str(), layers, level, qps, scale);
    // Files that are not images are reported and skipped, not failures.
    if (result != ENCODE_OK && result != ENCODE_UNSUPPORTED) ++failures;
  }
  return failures;
}
