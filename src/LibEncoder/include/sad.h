// Block-matching distortion kernels on 8-bit blocks: SAD of a W-wide block,
// the four SADs against the reference moved one sample up, down, left and
// right, and the SSE of a square block.  Reached through the tables of
// encGlobeVar.h.
#pragma once

#include <cstdint>

namespace h265_codec {

// SAD of a W x rows block; rows <= 0 gives 0.
typedef uint32_t (*SadFunc)(const uint8_t* cur, const uint8_t* ref, int32_t curStride, int32_t refStride,
                            int32_t rows);
// out[0..3] = SAD at ref - refStride, ref + refStride, ref - 1, ref + 1, each
// shifted left by 4 (the low bits are free for the caller's direction code).
// Reads one row above, one row below, one column left and right of `ref`.
typedef void (*Sad4Func)(const uint8_t* cur, const uint8_t* ref, int32_t curStride, int32_t refStride, int32_t rows,
                         uint32_t* out);
// Sum of squared differences of an N x N block.
typedef uint32_t (*SseFunc)(const uint8_t* a, const uint8_t* b, int32_t strideA, int32_t strideB);

template <int W> uint32_t sad_c(const uint8_t* cur, const uint8_t* ref, int32_t curStride, int32_t refStride, int32_t rows);
template <int W>
void sad4_c(const uint8_t* cur, const uint8_t* ref, int32_t curStride, int32_t refStride, int32_t rows, uint32_t* out);
template <int N> uint32_t sse_c(const uint8_t* a, const uint8_t* b, int32_t strideA, int32_t strideB);

// SIMD members.  They accept any row count, stride and alignment and equal
// the portable members for all of them.
uint32_t sad_4xn_intrin_SSE2(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t);
uint32_t sad_8xn_intrin_SSE2(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t);
uint32_t sad_16xn_intrin_SSE2(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t);
uint32_t sad_32xn_intrin_SSE2(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t);
uint32_t sad_64xn_intrin_SSE2(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t);
void sad4_4xn_sse2(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, uint32_t*);
void sad4_8xn_sse2(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, uint32_t*);
void sad4_16xn_sse2(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, uint32_t*);
void sad4_32xn_sse2(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, uint32_t*);
void sad4_64xn_sse2(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, uint32_t*);
uint32_t sse_4x4_intrin_SSSE3(const uint8_t*, const uint8_t*, int32_t, int32_t);
uint32_t sse_8x8_intrin_SSSE3(const uint8_t*, const uint8_t*, int32_t, int32_t);
uint32_t sse_16x16_intrin_SSSE3(const uint8_t*, const uint8_t*, int32_t, int32_t);
uint32_t sse_32x32_intrin_SSSE3(const uint8_t*, const uint8_t*, int32_t, int32_t);
uint32_t sse_64x64_intrin_SSSE3(const uint8_t*, const uint8_t*, int32_t, int32_t);

}  // namespace h265_codec
