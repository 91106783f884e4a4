/*
 * Maps a JPEG's estimated compression quality to a QP and extracts its Exif segment, working from
 * a memory buffer or from a whole file. The file forms load the file with readWholeFile, pass the
 * buffer to the data forms, and then free it.
 */
#include "imageUtil.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "jpegHeaderParser.h"
#include "jpeg_common.h"

namespace {

// QP of the quality bands above 75, 70, 65, 60, 55 and 0, at level 2.
const int kCoarseQp[6] = {29, 30, 31, 32, 33, 34};
const int kCoarseQpNoTables = 30;

// The first band the quality exceeds picks the QP, minus the level's shift. Quality 72 at level 1
// is not above 75 but is above 70, giving 30 - 2 = 28. Quality 0 gives 30 - 2 = 28 as well.
int qpForQuality(float quality, int level) {
  if (quality < 0 || quality > 100) return 28;
  const int shift = level == 2 ? 0 : level == 0 ? 4 : 2;
  if (quality == 0) return kCoarseQpNoTables - shift;
  const float bands[6] = {75, 70, 65, 60, 55, 0};
  for (int i = 0; i < 6; ++i)
    if (quality > bands[i]) return kCoarseQp[i] - shift;
  return 28;  // not reached: quality is above 0 here
}

// Reads a whole file into a malloc'ed buffer; -1 after printing why not.
int readWholeFile(const char* path, unsigned char** data, int* length) {
  struct stat st;
  if (stat(path, &st) != 0) {
    printf("can't find the %s file.\n", path);
    return -1;
  }
  if (st.st_size > kMaxInputBytes) {
    printf("read the %s fail ", path);
    return -1;
  }
  FILE* file = fopen(path, "rb");
  // The extra byte keeps the request nonzero for an empty file, so a null result can only mean the
  // allocation failed.
  unsigned char* buf = static_cast<unsigned char*>(malloc(size_t(st.st_size) + 1));
  const size_t got = (file && buf) ? fread(buf, 1, size_t(st.st_size), file) : 0;
  if (file) fclose(file);
  if (!buf || got != size_t(st.st_size)) {
    printf("read the %s fail ", path);
    free(buf);
    return -1;
  }
  *data = buf;
  *length = int(st.st_size);
  return 0;
}

}  // namespace

int GetJpegDataBestQP(unsigned char* data, int length) {
  // A missing or empty buffer is treated as quality 0, which gives 28.
  if (!data || length <= 0) return qpForQuality(0, 1);
  return qpForQuality(jpeg_parser_get_quality_factor(data, unsigned(length)), 1);
}

int GetJpegDataBestQP(const unsigned char* data, unsigned length, QUALITY_LEVEL level) {
  // The level keeps its integer value only for HIGH and LOW; any other value is handled as level
  // 1.
  const int l = (level == QUALITY_LEVEL_HIGH || level == QUALITY_LEVEL_LOW) ? int(level) : 1;
  if (!data || !length) return qpForQuality(0, l);
  return qpForQuality(jpeg_parser_get_quality_factor(data, length), l);
}

int GetJpegDataExif(unsigned char* data, int length, char* out) {
  if (!data || length <= 0 || !out) return 0;
  return jpeg_parser_get_exif(data, unsigned(length), reinterpret_cast<unsigned char*>(out));
}

int GetJpegFileBestQP(const char* path) {
  if (!path) return -1;
  unsigned char* data = nullptr;
  int length = 0;
  if (readWholeFile(path, &data, &length) != 0) return -1;
  const int qp = GetJpegDataBestQP(data, length);
  free(data);
  return qp;
}

int GetJpegFileExif(const char* path, char* out) {
  if (!path || !out) return -1;
  unsigned char* data = nullptr;
  int length = 0;
  if (readWholeFile(path, &data, &length) != 0) return -1;
  const int exif = GetJpegDataExif(data, length, out);
  free(data);
  return exif;
}
