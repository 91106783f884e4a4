// Pixel kernels around the transforms: residuals, 8-bit and 16-bit block
// copies, the 8-to-16-bit conversion into interpolation intermediates and the
// default bi-prediction average.  Portable members are size templates; SSE2
// members exist for most sizes.  Callers use the dispatch tables below.
#pragma once

#include <cstdint>

namespace h265_codec {

// residual (contiguous NxN) = picture - prediction; both inputs share `stride`.
typedef void (*CalcResidualFunc)(int16_t* residual, const uint8_t* picture, const uint8_t* prediction, int stride);
// NxN 8-bit copy.
typedef void (*BlockCopyU8AlignFunc)(uint8_t* dst, const uint8_t* src, int dstStride, int srcStride);
// NxN 16-bit copy between contiguous blocks.
typedef void (*BlockCopyI16Func)(int16_t* dst, const int16_t* src);
// W-wide 8-bit copy of `height` rows.
typedef void (*BlockCopyU8Func)(uint8_t* dst, const uint8_t* src, int dstStride, int srcStride, int height);
// dst = 64 * src - 8192 over W x height.
typedef void (*InterpCopy8to16Func)(int16_t* dst, const uint8_t* src, int dstStride, int srcStride, int height);
// dst = clip((src0 + src1 + 16448) >> 7) over W x height.
typedef void (*DefaultWeightedBiFunc)(uint8_t* dst, const int16_t* src0, const int16_t* src1, int dstStride,
                                      int srcStride, int height);

// Square tables: index log2(N) - 2 for N = 4..64.  Width tables: index
// log2(W) - 1 for W = 2..64.  Filled by initCommonGlobeVar.
extern CalcResidualFunc g_calc_residual_funcs[5];
extern BlockCopyU8AlignFunc g_blkcpy_u8_align_funcs[5];
extern BlockCopyI16Func g_blkcpy_i16_funcs[5];
extern BlockCopyU8Func g_blkcpy_u8_funcs[6];
extern InterpCopy8to16Func g_InterpCopy8to16_funcs[6];
extern DefaultWeightedBiFunc g_defaultWeightedBiFuncs[6];

// Portable members (instantiated in pixel.cpp for the sizes the tables use).
template <int N> void H265_CalResidual(int16_t* residual, const uint8_t* picture, const uint8_t* prediction, int stride);
void blockcpy_u8_4x4_align_c(uint8_t* dst, const uint8_t* src, int dstStride, int srcStride);
template <int N> void blockcpy_u8_8xn_c(uint8_t* dst, const uint8_t* src, int dstStride, int srcStride);
template <typename T, int W, int H> void blockcpy_c(T* dst, const T* src, int dstStride, int srcStride);
template <typename T, int W, int H> void blockcpy_continu_c(T* dst, const T* src);
// Copies 4 rows of 2 bytes whatever `height` says.
void blockcpy_u8_2x4_align_c(uint8_t* dst, const uint8_t* src, int dstStride, int srcStride, int height);
void blockcpy_u8_w4_align_c(uint8_t* dst, const uint8_t* src, int dstStride, int srcStride, int height);
template <int W> void blockcpy_u8_unalign_c(uint8_t* dst, const uint8_t* src, int dstStride, int srcStride, int height);
template <int W> void InterpolateCopy8to16_c(int16_t* dst, const uint8_t* src, int dstStride, int srcStride, int height);
template <int W>
void DefaultWeightedBi_c(uint8_t* dst, const int16_t* src0, const int16_t* src1, int dstStride, int srcStride,
                         int height);

// SSE2 members.  Height rules: blockcpy w8/w32 multiples of 4, w16 of 8, w64
// of 2; InterpolateCopy8to16 w64 any, w32 even, w4..w16 multiples of 4;
// DefaultWeightedBi w32/w64 any, w16 even, w4/w8 multiples of 4.  (The
// members below accept any height; the rules are what callers may rely on.)
void calc_residual_8x8_sse2(int16_t* residual, const uint8_t* picture, const uint8_t* prediction, int stride);
void calc_residual_16x16_sse2(int16_t* residual, const uint8_t* picture, const uint8_t* prediction, int stride);
void calc_residual_32x32_sse2(int16_t* residual, const uint8_t* picture, const uint8_t* prediction, int stride);
void calc_residual_64x64_sse2(int16_t* residual, const uint8_t* picture, const uint8_t* prediction, int stride);
void blockcpy_16x16_u8_sse2_T(uint8_t* dst, const uint8_t* src, int dstStride, int srcStride);
void blockcpy_32x32_u8_sse2_T(uint8_t* dst, const uint8_t* src, int dstStride, int srcStride);
void blockcpy_64x64_u8_sse2_T(uint8_t* dst, const uint8_t* src, int dstStride, int srcStride);
void blockcpy_4x4_i16_sse2(int16_t* dst, const int16_t* src);
// Copies `Blocks8x8` blocks of 64 int16 (N*N/64 for an NxN block).
template <int Blocks8x8> void blockcpy_NxN_i16_sse2_T(int16_t* dst, const int16_t* src);
void blockcpy_w8_u8_sse2(uint8_t* dst, const uint8_t* src, int dstStride, int srcStride, int height);
void blockcpy_w16_u8_sse2(uint8_t* dst, const uint8_t* src, int dstStride, int srcStride, int height);
void blockcpy_w32_u8_sse2(uint8_t* dst, const uint8_t* src, int dstStride, int srcStride, int height);
void blockcpy_w64_u8_sse2(uint8_t* dst, const uint8_t* src, int dstStride, int srcStride, int height);
void InterpolateCopy8to16_w4_sse2(int16_t* dst, const uint8_t* src, int dstStride, int srcStride, int height);
void InterpolateCopy8to16_w8_sse2(int16_t* dst, const uint8_t* src, int dstStride, int srcStride, int height);
void InterpolateCopy8to16_w16_sse2(int16_t* dst, const uint8_t* src, int dstStride, int srcStride, int height);
void InterpolateCopy8to16_w32_sse2(int16_t* dst, const uint8_t* src, int dstStride, int srcStride, int height);
void InterpolateCopy8to16_w64_sse2(int16_t* dst, const uint8_t* src, int dstStride, int srcStride, int height);
void DefaultWeightedBi_w4_sse2(uint8_t* dst, const int16_t* src0, const int16_t* src1, int dstStride, int srcStride,
                               int height);
void DefaultWeightedBi_w8_sse2(uint8_t* dst, const int16_t* src0, const int16_t* src1, int dstStride, int srcStride,
                               int height);
void DefaultWeightedBi_w16_sse2(uint8_t* dst, const int16_t* src0, const int16_t* src1, int dstStride, int srcStride,
                                int height);
void DefaultWeightedBi_w32_sse2(uint8_t* dst, const int16_t* src0, const int16_t* src1, int dstStride, int srcStride,
                                int height);
void DefaultWeightedBi_w64_sse2(uint8_t* dst, const int16_t* src0, const int16_t* src1, int dstStride, int srcStride,
                                int height);

}  // namespace h265_codec
