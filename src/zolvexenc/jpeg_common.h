// Shared records of the JPEG helpers: the decoded picture and the colour
// space codes (libjpeg-turbo's own numbering, handed to it unchanged).
#ifndef ZOLVEX_JPEG_COMMON_H
#define ZOLVEX_JPEG_COMMON_H

#include <stdint.h>

enum JPEG_COLOR_SPACE : int32_t {
  JPEG_CS_RGB = 2,      // JCS_RGB
  JPEG_CS_YCBCR = 3,    // JCS_YCbCr
  JPEG_CS_CMYK = 4,     // JCS_CMYK
  JPEG_CS_EXT_RGB = 6,  // JCS_EXT_RGB: R, G, B bytes (what the tool asks for)
};

// Strength of the QP chosen from a JPEG's quality: 0 finest, 2 coarsest.
enum QUALITY_LEVEL : int32_t {
  QUALITY_LEVEL_HIGH = 0,
  QUALITY_LEVEL_MEDIUM = 1,
  QUALITY_LEVEL_LOW = 2,
};

// A decoded (or to-be-encoded) picture: rows top first, uStride bytes each.
// pPixels comes from malloc; the caller frees it (or calls destroyBitmap).
struct BitmapData {
  unsigned char* pPixels;
  uint64_t uWidth;
  uint64_t uHeight;
  int32_t iComponents;
  int32_t iBytesPerPixel;
  uint64_t uStride;
  JPEG_COLOR_SPACE eColorSpace;
};

#endif
