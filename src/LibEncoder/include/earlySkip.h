// Early-skip test kernels.  A skip prediction is good enough to stop the
// decision of a coding unit at once when the transform of its residual has no
// coefficient above a QP-dependent threshold.  Blocks of 8 and more are first
// reduced by 2x2 averaging (source and prediction each), so a B x B block is
// tested through a (B/2) x (B/2) forward DCT; 4x4 blocks take the plain
// residual through the 4x4 DCT.
//
// Every kernel takes (source, prediction, source stride, prediction stride,
// threshold, 16-bit scratch) and returns 1 when every coefficient magnitude is
// at most the threshold, else 0.  The scratch holds the reduced residual, its
// coefficients and the transform's temporary: 3 x (B/2)^2 values (48 for the
// 4x4 kernel), no alignment needed.  The SSSE3 16x16 and 32x32 kernels load
// source and prediction rows with aligned loads: rows must be 16-byte aligned.
// Thresholds are meant to stay below 2^15.
#pragma once

#include <cstdint>

#include "cpuDetect.h"

namespace h265_codec {

typedef int32_t (*EarlySkipCheckFunc)(const uint8_t* src, const uint8_t* pred, int32_t srcStride, int32_t predStride,
                                      int32_t threshold, int16_t* scratch);

// Indexed by log2 of the tested plane size - 2 (planes 4..64).
extern EarlySkipCheckFunc g_pfEarlySkipCheckFuncs[5];
// Block size in which a plane of the same index is tested: {4, 8, 8, 16, 32}.
extern const int8_t g_iEarlySkipBlockSize[5];

// Rounded mean of an n x n block, n = 1 << log2n.
int32_t AveOnPel_c(const uint8_t* blk, int32_t stride, int32_t log2n);

int32_t EarlySkipCheck4x4_c(const uint8_t* src, const uint8_t* pred, int32_t srcStride, int32_t predStride,
                            int32_t threshold, int16_t* scratch);
// B = 1 << Log2B, Log2B 3..5: 2x2 means, then the (B/2)-point DCT.
template <int Log2B>
int32_t EarlySkipCheck_c(const uint8_t* src, const uint8_t* pred, int32_t srcStride, int32_t predStride,
                         int32_t threshold, int16_t* scratch);
int32_t EarlySkipCheck8x8_c(const uint8_t* src, const uint8_t* pred, int32_t srcStride, int32_t predStride,
                            int32_t threshold, int16_t* scratch);
int32_t EarlySkipCheck16x16_c(const uint8_t* src, const uint8_t* pred, int32_t srcStride, int32_t predStride,
                              int32_t threshold, int16_t* scratch);
int32_t EarlySkipCheck32x32_c(const uint8_t* src, const uint8_t* pred, int32_t srcStride, int32_t predStride,
                              int32_t threshold, int16_t* scratch);

int32_t EarlySkipCheck4x4_ssse3(const uint8_t* src, const uint8_t* pred, int32_t srcStride, int32_t predStride,
                                int32_t threshold, int16_t* scratch);
int32_t EarlySkipCheck8x8_ssse3(const uint8_t* src, const uint8_t* pred, int32_t srcStride, int32_t predStride,
                                int32_t threshold, int16_t* scratch);
int32_t EarlySkipCheck16x16_ssse3(const uint8_t* src, const uint8_t* pred, int32_t srcStride, int32_t predStride,
                                  int32_t threshold, int16_t* scratch);
int32_t EarlySkipCheck32x32_ssse3(const uint8_t* src, const uint8_t* pred, int32_t srcStride, int32_t predStride,
                                  int32_t threshold, int16_t* scratch);

// Fills g_pfEarlySkipCheckFuncs: portable kernels, then the SSSE3 ones when
// the processor has SSSE3.  Run during encoder start-up only.
void InitEarlySkipCheckFuncs(const CPU_INFO_ALTER& cpu);

}  // namespace h265_codec
