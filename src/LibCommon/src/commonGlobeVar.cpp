// Filling of the common kernel dispatch tables from a processor feature record.
#include "commonGlobeVar.h"

#include <mutex>

#include "interpolation.h"
#include "intraPred.h"
#include "pixel.h"
#include "quant.h"
#include "saoApply.h"
#include "transform.h"

namespace h265_codec {

// Band-offset kernels indexed by width class. Entry 0 is width 8, followed by 16, 32 and 64.
SaoApplyOffsetBoFunc g_fSaoApplyOffsetBo[4];
// Kernels for the vertical edge-offset class, indexed by width class.
SaoApplyOffsetEo1Func g_fSaoApplyOffsetEo1[4];
// Kernels for class-0 edge offset. The first index picks the plain, picture-left or saved-left
// variant, and the second is the width class.
SaoApplyOffsetEo0Func g_fSaoApplyOffsetEo0[3][4];

// SAO application: entry 0 (width 8) of every table and group stays null.
void InitSaoApplyOffsetFunc_c() {
    // The width-8 slot is null in every table, so a call through index 0 would jump to a null
    // pointer.
    const SaoApplyOffsetBoFunc bo[4] = {nullptr, SaoOffsetBo_w16_c, SaoOffsetBo_w32_c, SaoOffsetBo_w64_c};
    const SaoApplyOffsetEo0Func eo0[3][4] = {
        {nullptr, SaoOffsetEo0_w16_c, SaoOffsetEo0_w32_c, SaoOffsetEo0_w64_c},
        {nullptr, SaoOffsetEo0_w16_picL_c, SaoOffsetEo0_w32_picL_c, SaoOffsetEo0_w64_picL_c},
        {nullptr, SaoOffsetEo0_w16_reservL_c, SaoOffsetEo0_w32_reservL_c, SaoOffsetEo0_w64_reservL_c}};
    const SaoApplyOffsetEo1Func eo1[4] = {nullptr, SaoOffsetEo1_w16_c, SaoOffsetEo1_w32_c, SaoOffsetEo1_w64_c};
    // Sets every slot to the portable kernel first, so the SIMD pass afterwards only overwrites
    // slots it has a kernel for.
    for (int w = 0; w < 4; ++w) {
        g_fSaoApplyOffsetBo[w] = bo[w];
        g_fSaoApplyOffsetEo1[w] = eo1[w];
        for (int v = 0; v < 3; ++v) g_fSaoApplyOffsetEo0[v][w] = eo0[v][w];
    }
}

// SSSE3: band, plain class 0 and class 1; SSE4.1 (independently): the
// picture-left and saved-left class-0 members.
void InitSaoApplyOffsetFunc_sse(const CPU_INFO_ALTER& cpu) {
    // SSSE3 replaces the band kernels and only the plain class-0 variant; the other class-0
    // variants wait for the SSE4.1 check.
    if (cpu.bSSSE3) {
        const SaoApplyOffsetBoFunc bo[4] = {nullptr, SaoOffsetBo_w16_ssse3, SaoOffsetBo_w32_ssse3,
                                            SaoOffsetBo_w64_ssse3};
        const SaoApplyOffsetEo0Func eo0[4] = {nullptr, SaoOffsetEo0_w16_ssse3, SaoOffsetEo0_w32_ssse3,
                                              SaoOffsetEo0_w64_ssse3};
        for (int w = 0; w < 4; ++w) {
            g_fSaoApplyOffsetBo[w] = bo[w];
            g_fSaoApplyOffsetEo0[0][w] = eo0[w];
        }
    }
    // Checked on its own, so a processor with SSSE3 but no SSE4.1 ends up with SSSE3 plain class-0
    // kernels next to portable picture-left and saved-left ones.
    if (cpu.bSSE41) {
        const SaoApplyOffsetEo0Func picL[4] = {nullptr, SaoOffsetEo0_w16_picL_sse41, SaoOffsetEo0_w32_picL_sse41,
                                               SaoOffsetEo0_w64_picL_sse41};
        const SaoApplyOffsetEo0Func reservL[4] = {nullptr, SaoOffsetEo0_w16_reservL_sse41,
                                                  SaoOffsetEo0_w32_reservL_sse41, SaoOffsetEo0_w64_reservL_sse41};
        for (int w = 0; w < 4; ++w) {
            g_fSaoApplyOffsetEo0[1][w] = picL[w];
            g_fSaoApplyOffsetEo0[2][w] = reservL[w];
        }
    }
    // The class-1 kernels depend on SSSE3 only.
    if (cpu.bSSSE3) {
        const SaoApplyOffsetEo1Func eo1[4] = {nullptr, SaoOffsetEo1_w16_ssse3, SaoOffsetEo1_w32_ssse3,
                                              SaoOffsetEo1_w64_ssse3};
        for (int w = 0; w < 4; ++w) g_fSaoApplyOffsetEo1[w] = eo1[w];
    }
}

// Empty, so on every processor the tables keep what the portable and SSE steps put in them.
void InitSaoApplyOffsetFunc_neon(const CPU_INFO_ALTER&) {}

// The portable step must run first: if it ran after the SSE step, it would overwrite the SIMD
// pointers.
void InitSaoApplyOffsetFunc(const CPU_INFO_ALTER& cpu) {
    InitSaoApplyOffsetFunc_c();
    InitSaoApplyOffsetFunc_sse(cpu);
    InitSaoApplyOffsetFunc_neon(cpu);
}

namespace {

// Assigns all twelve portable kernels, then replaces all twelve with SSSE3 kernels when SSSE3 is
// present. No pointer stays null, whatever the processor.
void initInterpolationFunctions(const CPU_INFO_ALTER& cpu) {
    g_InterpolateLumaHor8to8_func = InterpolateLumaHor8to8_c;
    g_InterpolateLumaHor8to16_func = InterpolateLumaHor8to16_c;
    g_InterpolateLumaVer8to8_func = InterpolateLumaVer8to8_c;
    g_InterpolateLumaVer8to16_func = InterpolateLumaVer8to16_c;
    g_InterpolateLumaVer16to8_func = InterpolateLumaVer16to8_c;
    g_InterpolateLumaVer16to16_func = InterpolateLumaVer16to16_c;
    g_InterpolateChromaHor8to8_func = InterpolateChromaHor8to8_c;
    g_InterpolateChromaHor8to16_func = InterpolateChromaHor8to16_c;
    g_InterpolateChromaVer8to8_func = InterpolateChromaVer8to8_c;
    g_InterpolateChromaVer8to16_func = InterpolateChromaVer8to16_c;
    g_InterpolateChromaVer16to8_func = InterpolateChromaVer16to8_c;
    g_InterpolateChromaVer16to16_func = InterpolateChromaVer16to16_c;
    if (cpu.bSSSE3) {
        g_InterpolateLumaHor8to8_func = InterpolateLumaHor8to8_ssse3;
        g_InterpolateLumaHor8to16_func = InterpolateLumaHor8to16_ssse3;
        g_InterpolateLumaVer8to8_func = InterpolateLumaVer8to8_ssse3;
        g_InterpolateLumaVer8to16_func = InterpolateLumaVer8to16_ssse3;
        g_InterpolateLumaVer16to8_func = InterpolateLumaVer16to8_ssse3;
        g_InterpolateLumaVer16to16_func = InterpolateLumaVer16to16_ssse3;
        g_InterpolateChromaHor8to8_func = InterpolateChromaHor8to8_ssse3;
        g_InterpolateChromaHor8to16_func = InterpolateChromaHor8to16_ssse3;
        g_InterpolateChromaVer8to8_func = InterpolateChromaVer8to8_ssse3;
        g_InterpolateChromaVer8to16_func = InterpolateChromaVer8to16_ssse3;
        g_InterpolateChromaVer16to8_func = InterpolateChromaVer16to8_ssse3;
        g_InterpolateChromaVer16to16_func = InterpolateChromaVer16to16_ssse3;
    }
}

// 8-to-16 conversion and bi-prediction average; width 2 stays portable.
void initBiPredictionFunctions(const CPU_INFO_ALTER& cpu) {
    // Index i serves width 2 << i, so indices 0..5 cover widths 2, 4, 8, 16, 32 and 64.
    const InterpCopy8to16Func copyC[6] = {InterpolateCopy8to16_c<2>,  InterpolateCopy8to16_c<4>,
                                          InterpolateCopy8to16_c<8>,  InterpolateCopy8to16_c<16>,
                                          InterpolateCopy8to16_c<32>, InterpolateCopy8to16_c<64>};
    const DefaultWeightedBiFunc biC[6] = {DefaultWeightedBi_c<2>,  DefaultWeightedBi_c<4>,  DefaultWeightedBi_c<8>,
                                          DefaultWeightedBi_c<16>, DefaultWeightedBi_c<32>, DefaultWeightedBi_c<64>};
    for (int i = 0; i < 6; ++i) {
        g_InterpCopy8to16_funcs[i] = copyC[i];
        g_defaultWeightedBiFuncs[i] = biC[i];
    }
    // SSE2 fills indices 1..5, with the arrays shifted by one. For example, i = 1 takes
    // copySse2[0], the width-4 kernel. Width 2 always keeps the portable template.
    if (cpu.bSSE2) {
        const InterpCopy8to16Func copySse2[5] = {InterpolateCopy8to16_w4_sse2, InterpolateCopy8to16_w8_sse2,
                                                 InterpolateCopy8to16_w16_sse2, InterpolateCopy8to16_w32_sse2,
                                                 InterpolateCopy8to16_w64_sse2};
        const DefaultWeightedBiFunc biSse2[5] = {DefaultWeightedBi_w4_sse2, DefaultWeightedBi_w8_sse2,
                                                 DefaultWeightedBi_w16_sse2, DefaultWeightedBi_w32_sse2,
                                                 DefaultWeightedBi_w64_sse2};
        for (int i = 1; i < 6; ++i) {
            g_InterpCopy8to16_funcs[i] = copySse2[i - 1];
            g_defaultWeightedBiFuncs[i] = biSse2[i - 1];
        }
    }
}

// In the unaligned byte table, index 0 is 2x4, index 1 is width 4 and indices 2..5 are widths 8 to
// 64. The aligned-byte, int16 and residual tables go from 4 to 64.
void initCopyAndResidualFunctions(const CPU_INFO_ALTER& cpu) {
    g_blkcpy_u8_funcs[0] = blockcpy_u8_2x4_align_c;
    g_blkcpy_u8_funcs[1] = blockcpy_u8_w4_align_c;
    g_blkcpy_u8_funcs[2] = blockcpy_u8_unalign_c<8>;
    g_blkcpy_u8_funcs[3] = blockcpy_u8_unalign_c<16>;
    g_blkcpy_u8_funcs[4] = blockcpy_u8_unalign_c<32>;
    g_blkcpy_u8_funcs[5] = blockcpy_u8_unalign_c<64>;

    g_blkcpy_u8_align_funcs[0] = blockcpy_u8_4x4_align_c;
    g_blkcpy_u8_align_funcs[1] = blockcpy_u8_8xn_c<8>;
    g_blkcpy_u8_align_funcs[2] = blockcpy_c<unsigned char, 16, 16>;
    g_blkcpy_u8_align_funcs[3] = blockcpy_c<unsigned char, 32, 32>;
    g_blkcpy_u8_align_funcs[4] = blockcpy_c<unsigned char, 64, 64>;

    g_blkcpy_i16_funcs[0] = blockcpy_continu_c<short, 4, 4>;
    g_blkcpy_i16_funcs[1] = blockcpy_continu_c<short, 8, 8>;
    g_blkcpy_i16_funcs[2] = blockcpy_continu_c<short, 16, 16>;
    g_blkcpy_i16_funcs[3] = blockcpy_continu_c<short, 32, 32>;
    g_blkcpy_i16_funcs[4] = blockcpy_continu_c<short, 64, 64>;

    g_calc_residual_funcs[0] = H265_CalResidual<4>;
    g_calc_residual_funcs[1] = H265_CalResidual<8>;
    g_calc_residual_funcs[2] = H265_CalResidual<16>;
    g_calc_residual_funcs[3] = H265_CalResidual<32>;
    g_calc_residual_funcs[4] = H265_CalResidual<64>;

    // SSE2 leaves the first two unaligned-byte slots, the first two aligned-byte slots and the 4x4
    // residual slot portable. It replaces every int16 copy slot.
    if (cpu.bSSE2) {
        g_blkcpy_u8_funcs[2] = blockcpy_w8_u8_sse2;
        g_blkcpy_u8_funcs[3] = blockcpy_w16_u8_sse2;
        g_blkcpy_u8_funcs[4] = blockcpy_w32_u8_sse2;
        g_blkcpy_u8_funcs[5] = blockcpy_w64_u8_sse2;

        g_blkcpy_u8_align_funcs[2] = blockcpy_16x16_u8_sse2_T;
        g_blkcpy_u8_align_funcs[3] = blockcpy_32x32_u8_sse2_T;
        g_blkcpy_u8_align_funcs[4] = blockcpy_64x64_u8_sse2_T;

        g_blkcpy_i16_funcs[0] = blockcpy_4x4_i16_sse2;
        g_blkcpy_i16_funcs[1] = blockcpy_NxN_i16_sse2_T<1>;
        g_blkcpy_i16_funcs[2] = blockcpy_NxN_i16_sse2_T<4>;
        g_blkcpy_i16_funcs[3] = blockcpy_NxN_i16_sse2_T<16>;
        g_blkcpy_i16_funcs[4] = blockcpy_NxN_i16_sse2_T<64>;

        g_calc_residual_funcs[1] = calc_residual_8x8_sse2;
        g_calc_residual_funcs[2] = calc_residual_16x16_sse2;
        g_calc_residual_funcs[3] = calc_residual_32x32_sse2;
        g_calc_residual_funcs[4] = calc_residual_64x64_sse2;
    }
}

}  // namespace

// Fills every common dispatch table from one feature record. A nonzero result from the DCT setup
// is returned at once, so the interpolation, copy, dequantisation and SAO tables are then left
// unfilled. Returns 0 when every step has run.
uint32_t initCommonGlobeVar(const CPU_INFO_ALTER& cpu) {
    InitIntraPredFunction(cpu);
    const uint32_t result = InitDCT_Function(cpu);
    if (result != 0) return result;
    initInterpolationFunctions(cpu);
    initBiPredictionFunctions(cpu);
    initCopyAndResidualFunctions(cpu);
    InitDeQuantFunction(cpu);
    InitSaoApplyOffsetFunc(cpu);
    return 0;
}

// Detects the processor and fills the tables only on the first call. The stored result, zero or
// not, is returned to that caller and every later one. Concurrent first callers block in call_once
// until the fill ends.
uint32_t initDecGlobeVar() {
    static std::once_flag once;
    static uint32_t result = 0;
    std::call_once(once, [] {
        const CPU_INFO_ALTER cpu = cpu_feature_detect_alter();
        result = initCommonGlobeVar(cpu);
    });
    return result;
}

}  // namespace h265_codec
