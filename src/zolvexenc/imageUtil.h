// Limits on the pictures the converter accepts from outside files, the
// checks shared by the JPEG, PNG and GIF readers, and the JPEG helpers the
// drivers call: default QP from a JPEG's own quality, Exif extraction.
#ifndef ZOLVEX_IMAGE_UTIL_H
#define ZOLVEX_IMAGE_UTIL_H

#include <stddef.h>
#include <stdint.h>

#include "jpeg_common.h"

constexpr int64_t kMaxImageSide = 16384;             // pixels, width and height each
constexpr int64_t kMaxImagePixels = int64_t(1) << 27;  // width x height
constexpr int kMaxGifFrames = 4096;
constexpr int64_t kMaxInputBytes = int64_t(1) << 30;  // one input file

// True when a picture of w x h pixels lies inside the limits above.
inline bool imageSizeAllowed(int64_t w, int64_t h) {
  return w >= 1 && h >= 1 && w <= kMaxImageSide && h <= kMaxImageSide && w * h <= kMaxImagePixels;
}

// a * b into *out unless it overflows size_t.
inline bool mulSize(size_t a, size_t b, size_t* out) {
  return !__builtin_mul_overflow(a, b, out);
}

// QP matching the quality the JPEG was compressed with (27 for quality
// above 75 up to 32 above 0; 28 when the tables cannot be read).
int GetJpegDataBestQP(unsigned char* data, int length);
// The same bands, shifted by level: 2 gives 29..34, 1 the form above, 0
// two less again; 28 for a quality outside 0..100.
int GetJpegDataBestQP(const unsigned char* data, unsigned length, QUALITY_LEVEL level);
// Copies the Exif APP1 segment (from its length field on) into out, which
// must hold length bytes; returns its length, 0 when there is none.
int GetJpegDataExif(unsigned char* data, int length, char* out);
// File forms of the two above; -1 when the file cannot be read.
int GetJpegFileBestQP(const char* path);
int GetJpegFileExif(const char* path, char* out);

#endif
