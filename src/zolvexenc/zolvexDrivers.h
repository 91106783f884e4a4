// Per-format drivers: one input file in memory to one complete Zolvex
// container in the caller's buffer.  Each decodes the picture, picks the
// QPs, and runs the container writer.
//
// Result: status in the high 32 bits (0 done, 1 buffer too small with the
// count of bytes needed, 2 or 5 writer or encoder failure), byte count in
// the low 32 bits; kDriverDecodeError when the input could not be decoded.
#ifndef ZOLVEX_DRIVERS_H
#define ZOLVEX_DRIVERS_H

#include <stdint.h>

constexpr uint64_t kDriverDecodeError = ~uint64_t(0);

// PNG: one layer at qps[0] (automatic: 23 with alpha, 26 without); layers
// is accepted and not used.
uint64_t encode_png_to_zolvex(const uint8_t* input, int inputSize, uint8_t* output, int capacity, int layers,
                              int* qps, float scale, int level);
// JPEG: 1 to 3 layers; layer i gets qps[i], or when that is 0 the QP that
// matches the JPEG's quality plus 6 per layer still to come.  The Exif
// block travels as user data with tag 0x1000.
uint64_t encode_jpeg_to_zolvex(const uint8_t* input, int inputSize, uint8_t* output, int capacity, int layers,
                               int* qps, float scale, int level);
// QPs of the JPEG layers: layer i gets qps[i] when not 0, else
// best + 6 x (layers - 1 - i), so the first layer is the coarsest.
void jpegLayerQps(int best, int layers, const int* qps, int out[3]);

// GIF: every frame on the full canvas at qps[0] (automatic: 27), never
// scaled.
uint64_t encode_gif_to_zolvex(const uint8_t* input, int inputSize, uint8_t* output, int capacity, int* qps,
                              int level);

#endif
