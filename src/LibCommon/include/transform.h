// Forward and inverse integer transforms of the encoder: the 4x4 DST of intra
// luma blocks and the DCT at 4x4 to 32x32.  Inverse transforms are fused with
// reconstruction (prediction + residual, clipped to 8 bits).
//
// Strides are in elements.  tmp is caller-provided scratch for N x N int16.
// Forward kernels expect residuals within -255..255.
#pragma once

#include <cstdint>

#include "cpuDetect.h"

namespace h265_codec {

// (residual, coefficients, residualStride, coefficientStride, tmp)
typedef void (*H265DctFunc)(int16_t* residual, int16_t* coef, int residualStride, int coefStride,
                            int16_t* tmp);
// (coefficients, dst, pred, coefficientStride, dstStride, predStride, tmp);
// dst may equal pred.  The coefficient buffer is used as scratch.
typedef void (*H265IDctFunc)(int16_t* coef, uint8_t* dst, uint8_t* pred, int coefStride,
                             int dstStride, int predStride, int16_t* tmp);

// Index 0 the 4x4 DST, 1 the 4x4 DCT, 2 8x8, 3 16x16, 4 32x32.
extern H265DctFunc g_H265_2dDct_Func[5];
extern H265IDctFunc g_H265_2dIDct_Func[5];

// Fills both transform tables for the given processor; always returns 0.
uint32_t InitDCT_Function(const CPU_INFO_ALTER& cpu);

// One-dimensional stages: forward routines transform the N rows of src and
// write coefficient k of row i to dst[k * dstStride + i]; inverse routines
// transform the N columns of src (clipping to int16) and write column j's
// samples to row j of dst.
void H265_Dst4x4_c(int16_t* src, int16_t* dst, int srcStride, int dstStride, int shift);
void H265_Dct4x4_c(int16_t* src, int16_t* dst, int srcStride, int dstStride, int shift);
void H265_Dct8x8_c(int16_t* src, int16_t* dst, int srcStride, int dstStride, int shift);
void H265_Dct16x16_c(int16_t* src, int16_t* dst, int srcStride, int dstStride, int shift);
void H265_Dct32x32_c(int16_t* src, int16_t* dst, int srcStride, int dstStride, int shift);
void H265_IDst4x4_c(int16_t* src, int16_t* dst, int srcStride, int dstStride, int shift);
void H265_IDct4x4_c(int16_t* src, int16_t* dst, int srcStride, int dstStride, int shift);
void H265_IDct8x8_c(int16_t* src, int16_t* dst, int srcStride, int dstStride, int shift);
void H265_IDct16x16_c(int16_t* src, int16_t* dst, int srcStride, int dstStride, int shift);
void H265_IDct32x32_c(int16_t* src, int16_t* dst, int srcStride, int dstStride, int shift);

// dst = Clip(0, 255, pred + residual) over a width x height block.
void H265_Construction_c(int16_t* residual, uint8_t* dst, uint8_t* pred, int width, int height,
                         int residualStride, int dstStride, int predStride);

// Two-dimensional forward transforms (rows first, then columns).
void H265_2dDst4x4_c(int16_t* residual, int16_t* coef, int residualStride, int coefStride, int16_t* tmp);
void H265_2dDct4x4_c(int16_t* residual, int16_t* coef, int residualStride, int coefStride, int16_t* tmp);
void H265_2dDct8x8_c(int16_t* residual, int16_t* coef, int residualStride, int coefStride, int16_t* tmp);
void H265_2dDct16x16_c(int16_t* residual, int16_t* coef, int residualStride, int coefStride, int16_t* tmp);
void H265_2dDct32x32_c(int16_t* residual, int16_t* coef, int residualStride, int coefStride, int16_t* tmp);
void H265_2dDct4x4_sse2(int16_t* residual, int16_t* coef, int residualStride, int coefStride, int16_t* tmp);
void H265_2dDct8x8_sse2(int16_t* residual, int16_t* coef, int residualStride, int coefStride, int16_t* tmp);
void H265_2dDct16x16_sse2(int16_t* residual, int16_t* coef, int residualStride, int coefStride, int16_t* tmp);
void H265_2dDct32x32_sse2(int16_t* residual, int16_t* coef, int residualStride, int coefStride, int16_t* tmp);

// Two-dimensional inverse transforms with reconstruction.  The portable
// forms leave the residual in the coefficient buffer, the SIMD forms leave
// the coefficients unchanged.
void H265_2dIDst4x4_c(int16_t* coef, uint8_t* dst, uint8_t* pred, int coefStride, int dstStride, int predStride, int16_t* tmp);
void H265_2dIDct4x4_c(int16_t* coef, uint8_t* dst, uint8_t* pred, int coefStride, int dstStride, int predStride, int16_t* tmp);
void H265_2dIDct8x8_c(int16_t* coef, uint8_t* dst, uint8_t* pred, int coefStride, int dstStride, int predStride, int16_t* tmp);
void H265_2dIDct16x16_c(int16_t* coef, uint8_t* dst, uint8_t* pred, int coefStride, int dstStride, int predStride, int16_t* tmp);
void H265_2dIDct32x32_c(int16_t* coef, uint8_t* dst, uint8_t* pred, int coefStride, int dstStride, int predStride, int16_t* tmp);
void H265_2dIDct4x4_sse2(int16_t* coef, uint8_t* dst, uint8_t* pred, int coefStride, int dstStride, int predStride, int16_t* tmp);
void H265_2dIDct8x8_sse2(int16_t* coef, uint8_t* dst, uint8_t* pred, int coefStride, int dstStride, int predStride, int16_t* tmp);
void H265_2dIDct16x16_ssse3(int16_t* coef, uint8_t* dst, uint8_t* pred, int coefStride, int dstStride, int predStride, int16_t* tmp);
void H265_2dIDct32x32_ssse3(int16_t* coef, uint8_t* dst, uint8_t* pred, int coefStride, int dstStride, int predStride, int16_t* tmp);

}  // namespace h265_codec
