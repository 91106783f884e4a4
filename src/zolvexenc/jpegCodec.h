// JPEG decoding and encoding through libjpeg-turbo.  Every call sequence
// runs under a long-jump error handler, so a corrupt, truncated or
// oversized stream makes the call fail (0) instead of ending the program.
#ifndef ZOLVEX_JPEG_CODEC_H
#define ZOLVEX_JPEG_CODEC_H

#include <stdio.h>

#include <jpeglib.h>

#include "jpeg_common.h"

// Decodes a JPEG held in memory into bitmap (new malloc'ed pixels, which
// the caller frees): 1 decoded, 0 failed (nothing left allocated).
int decodeJpgData(unsigned char* data, unsigned long length, BitmapData* bitmap, int scaleNum,
                  int scaleDenom, JPEG_COLOR_SPACE colorSpace);
// The same for a file.
int decodeJpgFile(const char* path, BitmapData* bitmap, int scaleNum, int scaleDenom,
                  JPEG_COLOR_SPACE colorSpace);

// Reads the header and the pixels from a decompressor whose source is set.
int doDecode(j_decompress_ptr cinfo, BitmapData* bitmap, int scaleNum, int scaleDenom,
             JPEG_COLOR_SPACE colorSpace);
// Decodes to an I420 picture of the size rounded up to even (Cb and Cr from
// the top-left pixel of each 2x2 block).
int doDecode2YUV(j_decompress_ptr cinfo, BitmapData* bitmap, int scaleNum, int scaleDenom);
// libjpeg-turbo's error_exit: prints the message, then long-jumps back.
void defaultErrorHandleCallback(j_common_ptr cinfo);

// Output size of a JPEG (after jpeg_calc_output_dimensions); the result is
// jpeg_read_header's, 0 after an error.
int getJpegDimensionsInBuffer(unsigned char* data, unsigned long length, unsigned long* width,
                              unsigned long* height);
int getJpegDimensionsInFile(const char* path, unsigned long* width, unsigned long* height);

// Encoders: 1 written, 0 failed.  The buffer forms return a malloc'ed
// buffer in *out that the caller frees.
int doEncode(j_compress_ptr cinfo, BitmapData* bitmap, int quality, int progressive);
int encodeBitmapToBuffer(BitmapData* bitmap, unsigned char** out, unsigned long* outLength,
                         int quality, int progressive);
int encodeBitmapToBufferWithExif(BitmapData* bitmap, unsigned char** out, unsigned long* outLength,
                                 int quality, int progressive, const unsigned char* exif,
                                 unsigned exifLength);
int encodeBitmapToFile(BitmapData* bitmap, const char* path, int quality, int progressive);
int encodeBitmapToFileWithExif(BitmapData* bitmap, const char* path, int quality, int progressive,
                               const unsigned char* exif, unsigned exifLength);

// Frees the pixels and resets the record; returns 1.
int destroyBitmap(BitmapData* bitmap);

#endif
