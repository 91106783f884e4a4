// Quantisation with dead-zone rounding, the flat dequantiser of the decoder's
// scaling process, and the 4x4 transform-skip path.
#pragma once

#include <cstdint>

#include "cpuDetect.h"

namespace h265_codec {

// Quantiser parameters of one QP and slice type.
struct QuantParam {
    int32_t iQuantScale;          // forward scale of QP % 6
    int32_t iQuantShift;          // 21 + QP / 6, before the block-size adjustment
    int32_t iRoundFactor;         // dead-zone offset in 1/512 of a step: 171 (I), 85 (P)
    int32_t iDeQuantScale;        // levelScale[QP % 6] << (QP / 6)
    int32_t iDeQuantShiftOffset;  // -1; plus log2 of the block size gives the shift
};

// qp 0..51; sliceType 2 is an I slice.
void H265_GetBaseQuantParam(int qp, int sliceType, QuantParam* out);
void H265_GetBaseDeQuantParam(int qp, int& shiftOffset, int& scale);

// (coef, out, stride, scale, add, shift) -> number of nonzero levels.
// out = sign(c) * ((|c| * scale + add) >> shift); coef and out may alias.
typedef int32_t (*H265QuantFunc)(int16_t* coef, int16_t* out, int stride, int16_t scale, int add,
                                 int shift);
// (levels, out, stride, scale, add, shift): out = Clip16((l * scale + add) >> shift).
typedef void (*H265DeQuantFunc)(int16_t* levels, int16_t* out, int stride, int16_t scale, int add,
                                int shift);

// Indexed by log2(size) - 2 for sizes 4..32.
extern H265QuantFunc g_QuantFuncs[4];
extern H265DeQuantFunc g_DeQuantFuncs[4];

void InitQuantFunction(const CPU_INFO_ALTER& cpu);
void InitDeQuantFunction(const CPU_INFO_ALTER& cpu);

int32_t H265QuantBlock_c(int16_t* coef, int16_t* out, int stride, int16_t scale, int add, int shift, int size);
int32_t H265Quant4x4_c(int16_t* coef, int16_t* out, int stride, int16_t scale, int add, int shift);
int32_t H265Quant8x8_c(int16_t* coef, int16_t* out, int stride, int16_t scale, int add, int shift);
int32_t H265Quant16x16_c(int16_t* coef, int16_t* out, int stride, int16_t scale, int add, int shift);
int32_t H265Quant32x32_c(int16_t* coef, int16_t* out, int stride, int16_t scale, int add, int shift);
int32_t H265Quant4x4_ssse3(int16_t* coef, int16_t* out, int stride, int16_t scale, int add, int shift);
int32_t H265Quant8x8_ssse3(int16_t* coef, int16_t* out, int stride, int16_t scale, int add, int shift);
int32_t H265Quant16x16_ssse3(int16_t* coef, int16_t* out, int stride, int16_t scale, int add, int shift);
int32_t H265Quant32x32_ssse3(int16_t* coef, int16_t* out, int stride, int16_t scale, int add, int shift);

void H265DeQuantBlock_c(int16_t* levels, int16_t* out, int stride, int scale, int add, int shift, int size);
void H265DeQuant4x4_c(int16_t* levels, int16_t* out, int stride, int16_t scale, int add, int shift);
void H265DeQuant8x8_c(int16_t* levels, int16_t* out, int stride, int16_t scale, int add, int shift);
void H265DeQuant16x16_c(int16_t* levels, int16_t* out, int stride, int16_t scale, int add, int shift);
void H265DeQuant32x32_c(int16_t* levels, int16_t* out, int stride, int16_t scale, int add, int shift);
void H265DeQuant4x4_ssse3(int16_t* levels, int16_t* out, int stride, int16_t scale, int add, int shift);
void H265DeQuant8x8_ssse3(int16_t* levels, int16_t* out, int stride, int16_t scale, int add, int shift);
void H265DeQuant16x16_ssse3(int16_t* levels, int16_t* out, int stride, int16_t scale, int add, int shift);
void H265DeQuant32x32_ssse3(int16_t* levels, int16_t* out, int stride, int16_t scale, int add, int shift);

// 4x4 transform skip: the residual buffer is scaled by 32 in place, then
// quantised like a transformed 4x4 block.  Called with iQuantScale,
// iQuantShift and iRoundFactor; returns the nonzero count.
int32_t H265TransSkipQuant4x4_c(int16_t* residual, int16_t* out, int stride, int scale, int quantShift,
                                int roundFactor);
// Dequantises into tmp (four rows at levelStride), scales back by 1/32 with
// rounding and reconstructs dst = Clip8(pred + x).  Called with
// iDeQuantScale and iDeQuantShiftOffset; dst may equal pred.
void H265DeQuantITransSkip4x4_c(int16_t* levels, uint8_t* dst, uint8_t* pred, int levelStride, int dstStride,
                                int predStride, int16_t* tmp, int scale, int shiftOffset);

}  // namespace h265_codec
