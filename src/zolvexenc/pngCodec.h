// PNG decoding to packed 8-bit RGB/RGBA and PNG writing, through libpng.
#ifndef ZOLVEX_PNG_CODEC_H
#define ZOLVEX_PNG_CODEC_H

#include <stdint.h>

#include <png.h>

// A picture: rows top to bottom without padding, 4 bytes R, G, B, A per
// pixel when iHasAlpha is 1, else 3 bytes R, G, B.  The decoders allocate
// pImageData with malloc; the caller frees it.
struct PngImageData {
  int32_t iImageWidth;
  int32_t iImageHeight;
  int32_t iBitDepth;  // decoders: bits per sample delivered (8); writers: written to IHDR
  int32_t iHasAlpha;
  unsigned char* pImageData;
};

// Read state of the memory decoder.
struct PngMemSource {
  const unsigned char* pData;
  int32_t iSize;
  int32_t iPos;
};

// Write state of the memory writer; iPos ends as the PNG's length.
struct PngMemDest {
  unsigned char* pBuffer;
  uint64_t uCapacity;
  uint64_t uPos;
};

// Decodes a PNG held in memory: 0 decoded, 1 failed.  Every colour type and
// bit depth comes out as 8-bit RGB or RGBA (16-bit samples are scaled).
int decode_png_mem(unsigned char* data, int size, PngImageData* out);
// The same from a file: 0, 1, or -1 when the file cannot be opened.  When
// the picture's buffers cannot be allocated it prints "error (png): could
// not allocate enough memory to store the picture" (standard output).
int decode_png(const char* path, PngImageData* out);
// libpng read callback over a PngMemSource.
void pngReadCallback(png_structp png, png_bytep dest, png_size_t length);

// Writers (8-bit RGB or RGBA): 0 written, -1 failed (message printed).
int encode_png_mem(PngImageData* picture, PngMemDest* dest);
int encode_png(const char* path, PngImageData* picture);
// libpng write callback over a PngMemDest.
void my_png_write_data(png_structp png, png_bytep data, png_size_t length);

#endif
