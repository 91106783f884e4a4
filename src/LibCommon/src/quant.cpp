// Portable quantisers and dequantisers, the 4x4 transform-skip path, the
// per-QP quantiser parameters and the two dispatch tables.
#include "quant.h"

#include <algorithm>
#include <cstdlib>

#include "quantTables.h"
#include "transform.h"

namespace h265_codec {

// Index 0 to 3 selects 4×4, 8×8, 16×16 and 32×32, in the order the Init functions fill the tables.
H265QuantFunc g_QuantFuncs[4];
H265DeQuantFunc g_DeQuantFuncs[4];

namespace {
// Clamps to -32768..32767 before narrowing, so out-of-range results saturate instead of wrapping.
inline int16_t saturate16(int64_t v) { return int16_t(std::min<int64_t>(32767, std::max<int64_t>(-32768, v))); }
}  // namespace

// With d = g_iQpDiv6Table[qp] and m = g_iQpMod6Table[qp], the quantiser uses g_quantScales[m] with
// shift 21 + d, and the dequantiser uses g_invQuantScales[m] << d. Example: d 5 gives shift 26 and
// a dequant scale 32 times the table entry. Slice type 2 selects round factor 171; any other type
// selects 85.
void H265_GetBaseQuantParam(int qp, int sliceType, QuantParam* out) {
    const int div6 = g_iQpDiv6Table[qp], mod6 = g_iQpMod6Table[qp];
    out->iQuantScale = g_quantScales[mod6];
    out->iQuantShift = 21 + div6;
    out->iRoundFactor = sliceType == 2 ? 171 : 85;
    out->iDeQuantScale = g_invQuantScales[mod6] << div6;
    out->iDeQuantShiftOffset = -1;
}

// Gives the same dequant scale and shift offset as H265_GetBaseQuantParam, returned through
// references.
void H265_GetBaseDeQuantParam(int qp, int& shiftOffset, int& scale) {
    shiftOffset = -1;
    scale = g_invQuantScales[g_iQpMod6Table[qp]] << g_iQpDiv6Table[qp];
}

// Quantises the magnitude, then restores the sign: level = (|c| * scale + add) >> shift. Example:
// c -100, scale 100, add 0, shift 4 gives 10000 >> 4 = 625, stored as -625. Coefficients and
// output share stride, and the return value counts nonzero levels.
int32_t H265QuantBlock_c(int16_t* coef, int16_t* out, int stride, int16_t scale, int add, int shift, int size) {
    int32_t count = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const int32_t c = coef[y * stride + x];
            const int32_t level = (std::abs(c) * scale + add) >> shift;
            out[y * stride + x] = saturate16(c < 0 ? -int64_t(level) : level);
            count += level != 0;
        }
    return count;
}

int32_t H265Quant4x4_c(int16_t* c, int16_t* o, int s, int16_t sc, int a, int sh) { return H265QuantBlock_c(c, o, s, sc, a, sh, 4); }
int32_t H265Quant8x8_c(int16_t* c, int16_t* o, int s, int16_t sc, int a, int sh) { return H265QuantBlock_c(c, o, s, sc, a, sh, 8); }
int32_t H265Quant16x16_c(int16_t* c, int16_t* o, int s, int16_t sc, int a, int sh) { return H265QuantBlock_c(c, o, s, sc, a, sh, 16); }
int32_t H265Quant32x32_c(int16_t* c, int16_t* o, int s, int16_t sc, int a, int sh) { return H265QuantBlock_c(c, o, s, sc, a, sh, 32); }

// Multiplies each level by scale, adds add, applies an arithmetic shift, then saturates to int16.
// Levels and output share one stride.
void H265DeQuantBlock_c(int16_t* levels, int16_t* out, int stride, int scale, int add, int shift, int size) {
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            out[y * stride + x] = saturate16((levels[y * stride + x] * scale + add) >> shift);
}

void H265DeQuant4x4_c(int16_t* l, int16_t* o, int s, int16_t sc, int a, int sh) { H265DeQuantBlock_c(l, o, s, sc, a, sh, 4); }
void H265DeQuant8x8_c(int16_t* l, int16_t* o, int s, int16_t sc, int a, int sh) { H265DeQuantBlock_c(l, o, s, sc, a, sh, 8); }
void H265DeQuant16x16_c(int16_t* l, int16_t* o, int s, int16_t sc, int a, int sh) { H265DeQuantBlock_c(l, o, s, sc, a, sh, 16); }
void H265DeQuant32x32_c(int16_t* l, int16_t* o, int s, int16_t sc, int a, int sh) { H265DeQuantBlock_c(l, o, s, sc, a, sh, 32); }

// Scales the residual by 32 in place, so the caller's block is changed, then quantises with shift
// quantShift - 2. The add roundFactor << (quantShift - 11) equals roundFactor / 512 of one step 1
// << shift, so quantShift must be at least 11.
int32_t H265TransSkipQuant4x4_c(int16_t* residual, int16_t* out, int stride, int scale, int quantShift,
                                int roundFactor) {
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) residual[y * stride + x] = int16_t(residual[y * stride + x] * 32);
    const int shift = quantShift - 2;
    const int add = roundFactor << (quantShift - 11);
    return H265QuantBlock_c(residual, out, stride, int16_t(scale), add, shift, 4);
}

// Dequantises into tmp with shift shiftOffset + 2 and an add of half of 1 << shift; an offset of
// -1 gives shift 1 and add 1. (v + 16) >> 5 then rounds away the factor of 32, and tmp goes with
// pred to H265_Construction_c, which writes dst.
void H265DeQuantITransSkip4x4_c(int16_t* levels, uint8_t* dst, uint8_t* pred, int levelStride, int dstStride,
                                int predStride, int16_t* tmp, int scale, int shiftOffset) {
    const int shift = shiftOffset + 2;
    const int add = 1 << (shiftOffset + 1);
    H265DeQuantBlock_c(levels, tmp, levelStride, scale, add, shift, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) tmp[y * levelStride + x] = int16_t((tmp[y * levelStride + x] + 16) >> 5);
    H265_Construction_c(tmp, dst, pred, 4, 4, levelStride, dstStride, predStride);
}

// Picks the SSSE3 quantisers when cpu.bSSSE3 is set, otherwise the portable ones. It must run
// before g_QuantFuncs is called, since the entries start null.
void InitQuantFunction(const CPU_INFO_ALTER& cpu) {
    if (cpu.bSSSE3) {
        g_QuantFuncs[0] = H265Quant4x4_ssse3;
        g_QuantFuncs[1] = H265Quant8x8_ssse3;
        g_QuantFuncs[2] = H265Quant16x16_ssse3;
        g_QuantFuncs[3] = H265Quant32x32_ssse3;
    } else {
        g_QuantFuncs[0] = H265Quant4x4_c;
        g_QuantFuncs[1] = H265Quant8x8_c;
        g_QuantFuncs[2] = H265Quant16x16_c;
        g_QuantFuncs[3] = H265Quant32x32_c;
    }
}

// Fills in the portable kernels first and overwrites them with SSSE3 ones when available, ending
// with the same selection rule as InitQuantFunction.
void InitDeQuantFunction(const CPU_INFO_ALTER& cpu) {
    g_DeQuantFuncs[0] = H265DeQuant4x4_c;
    g_DeQuantFuncs[1] = H265DeQuant8x8_c;
    g_DeQuantFuncs[2] = H265DeQuant16x16_c;
    g_DeQuantFuncs[3] = H265DeQuant32x32_c;
    if (cpu.bSSSE3) {
        g_DeQuantFuncs[0] = H265DeQuant4x4_ssse3;
        g_DeQuantFuncs[1] = H265DeQuant8x8_ssse3;
        g_DeQuantFuncs[2] = H265DeQuant16x16_ssse3;
        g_DeQuantFuncs[3] = H265DeQuant32x32_ssse3;
    }
}

}  // namespace h265_codec
