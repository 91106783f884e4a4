// The common dispatch set-up: which kernel every table holds for chosen
// feature records, that a second run changes nothing, and that the
// once-only entry is safe when threads race to it.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "commonGlobeVar.h"
#include "dispatchTestSupport.h"
#include "interpolation.h"
#include "intraPred.h"
#include "pixel.h"
#include "quant.h"
#include "saoApply.h"
#include "transform.h"

using namespace h265_codec;

namespace {

// Forwards the three flags in the order SSE2, SSSE3, SSE4.1; the parameter table below depends on
// that order, so swapping arguments would silently test different records.
CPU_INFO_ALTER features(bool sse2, bool ssse3, bool sse41) {
    return kernel_test::featureRecord(sse2, ssse3, sse41);
}

// A byte copy of every table the common set-up fills.
struct Snapshot : kernel_test::TableBytes {
    // Adds every table in a fixed order, so two snapshots compare byte for byte; a table the
    // set-up fills but this list leaves out is not covered by any of the equality checks that use
    // snapshots.
    static Snapshot take() {
        Snapshot s;
        s.add(g_IntraPredFunction);
        s.add(g_H265_2dDct_Func);
        s.add(g_H265_2dIDct_Func);
        s.add(g_DeQuantFuncs);
        s.add(g_InterpolateLumaHor8to8_func);
        s.add(g_InterpolateLumaHor8to16_func);
        s.add(g_InterpolateLumaVer8to8_func);
        s.add(g_InterpolateLumaVer8to16_func);
        s.add(g_InterpolateLumaVer16to8_func);
        s.add(g_InterpolateLumaVer16to16_func);
        s.add(g_InterpolateChromaHor8to8_func);
        s.add(g_InterpolateChromaHor8to16_func);
        s.add(g_InterpolateChromaVer8to8_func);
        s.add(g_InterpolateChromaVer8to16_func);
        s.add(g_InterpolateChromaVer16to8_func);
        s.add(g_InterpolateChromaVer16to16_func);
        s.add(g_InterpCopy8to16_funcs);
        s.add(g_defaultWeightedBiFuncs);
        s.add(g_blkcpy_u8_funcs);
        s.add(g_blkcpy_u8_align_funcs);
        s.add(g_blkcpy_i16_funcs);
        s.add(g_calc_residual_funcs);
        s.add(g_fSaoApplyOffsetBo);
        s.add(g_fSaoApplyOffsetEo0);
        s.add(g_fSaoApplyOffsetEo1);
        return s;
    }
};

// Puts back what the processor itself selects, so later tests see the
// tables the once-only entry made.
struct RestoreDetected {
    // Being a destructor, it still runs when an ASSERT ends the test body early, so a failing
    // record does not leave its tables behind for the tests that follow.
    ~RestoreDetected() { initCommonGlobeVar(cpu_feature_detect_alter()); }
};

// Runs first: threads racing to the once-only entry all get 0, and the
// tables then hold exactly what the detected record selects.
TEST(CommonDispatch, OnceOnlyEntryIsRaceFree) {
    std::vector<std::thread> threads;
    // Results start at 1, so a thread that never stored its return value leaves a non-zero entry
    // and fails the check below.
    std::vector<uint32_t> results(4, 1);
    // Each thread writes only its own element of results, so the threads share the vector but
    // never the same slot.
    for (int i = 0; i < 4; ++i) threads.emplace_back([&results, i] { results[i] = initDecGlobeVar(); });
    // Joining before reading makes every thread's write visible to the checks that follow.
    for (auto& t : threads) t.join();
    for (uint32_t r : results) EXPECT_EQ(r, 0u);
    const Snapshot once = Snapshot::take();
    // A later call after the race must also return 0 and leave each table exactly as the racing
    // calls left it.
    EXPECT_EQ(initDecGlobeVar(), 0u);
    EXPECT_TRUE(Snapshot::take() == once);
    // Running the set-up directly with the detected record must reproduce the once-only result,
    // which ties that entry to cpu_feature_detect_alter.
    initCommonGlobeVar(cpu_feature_detect_alter());
    EXPECT_TRUE(Snapshot::take() == once);
}

// One row of the parameter table: name becomes the test's parameter suffix through the lambda of
// the instantiation, cpu is passed to initCommonGlobeVar, and the two flags give the expected
// family for each table group.
struct Expect {
    const char* name;
    CPU_INFO_ALTER cpu;
    bool simdInterp;  // SSSE3 interpolation, intra, dequantisation, inverse DCT 16/32
    bool sse2Pixel;   // SSE2 copies, residuals, conversions, forward DCTs, inverse DCT 4/8
};

class CommonDispatchContent : public ::testing::TestWithParam<Expect> {};

TEST_P(CommonDispatchContent, TablesHoldTheNamedKernels) {
    // Declared before the ASSERT so the detected tables come back even when the set-up call fails.
    RestoreDetected restore;
    const Expect& e = GetParam();
    // Stops the test on a non-zero status, since comparing tables after a failed set-up would only
    // add noise.
    ASSERT_EQ(initCommonGlobeVar(e.cpu), 0u);

    // Interpolation: all twelve follow bSSSE3.
    EXPECT_EQ(g_InterpolateLumaHor8to8_func, e.simdInterp ? InterpolateLumaHor8to8_ssse3 : InterpolateLumaHor8to8_c);
    EXPECT_EQ(g_InterpolateLumaHor8to16_func, e.simdInterp ? InterpolateLumaHor8to16_ssse3 : InterpolateLumaHor8to16_c);
    EXPECT_EQ(g_InterpolateLumaVer8to8_func, e.simdInterp ? InterpolateLumaVer8to8_ssse3 : InterpolateLumaVer8to8_c);
    EXPECT_EQ(g_InterpolateLumaVer8to16_func, e.simdInterp ? InterpolateLumaVer8to16_ssse3 : InterpolateLumaVer8to16_c);
    EXPECT_EQ(g_InterpolateLumaVer16to8_func, e.simdInterp ? InterpolateLumaVer16to8_ssse3 : InterpolateLumaVer16to8_c);
    EXPECT_EQ(g_InterpolateLumaVer16to16_func, e.simdInterp ? InterpolateLumaVer16to16_ssse3 : InterpolateLumaVer16to16_c);
    EXPECT_EQ(g_InterpolateChromaHor8to8_func, e.simdInterp ? InterpolateChromaHor8to8_ssse3 : InterpolateChromaHor8to8_c);
    EXPECT_EQ(g_InterpolateChromaHor8to16_func, e.simdInterp ? InterpolateChromaHor8to16_ssse3 : InterpolateChromaHor8to16_c);
    EXPECT_EQ(g_InterpolateChromaVer8to8_func, e.simdInterp ? InterpolateChromaVer8to8_ssse3 : InterpolateChromaVer8to8_c);
    EXPECT_EQ(g_InterpolateChromaVer8to16_func, e.simdInterp ? InterpolateChromaVer8to16_ssse3 : InterpolateChromaVer8to16_c);
    EXPECT_EQ(g_InterpolateChromaVer16to8_func, e.simdInterp ? InterpolateChromaVer16to8_ssse3 : InterpolateChromaVer16to8_c);
    EXPECT_EQ(g_InterpolateChromaVer16to16_func, e.simdInterp ? InterpolateChromaVer16to16_ssse3 : InterpolateChromaVer16to16_c);

    // Width tables: width 2 portable always, widths 4..64 SSE2 with bSSE2.
    const InterpCopy8to16Func copyC[6] = {InterpolateCopy8to16_c<2>, InterpolateCopy8to16_c<4>, InterpolateCopy8to16_c<8>,
                                          InterpolateCopy8to16_c<16>, InterpolateCopy8to16_c<32>, InterpolateCopy8to16_c<64>};
    const InterpCopy8to16Func copyS[6] = {InterpolateCopy8to16_c<2>, InterpolateCopy8to16_w4_sse2, InterpolateCopy8to16_w8_sse2,
                                          InterpolateCopy8to16_w16_sse2, InterpolateCopy8to16_w32_sse2, InterpolateCopy8to16_w64_sse2};
    const DefaultWeightedBiFunc biC[6] = {DefaultWeightedBi_c<2>, DefaultWeightedBi_c<4>, DefaultWeightedBi_c<8>,
                                          DefaultWeightedBi_c<16>, DefaultWeightedBi_c<32>, DefaultWeightedBi_c<64>};
    const DefaultWeightedBiFunc biS[6] = {DefaultWeightedBi_c<2>, DefaultWeightedBi_w4_sse2, DefaultWeightedBi_w8_sse2,
                                          DefaultWeightedBi_w16_sse2, DefaultWeightedBi_w32_sse2, DefaultWeightedBi_w64_sse2};
    const BlockCopyU8Func cpyC[6] = {blockcpy_u8_2x4_align_c, blockcpy_u8_w4_align_c, blockcpy_u8_unalign_c<8>,
                                     blockcpy_u8_unalign_c<16>, blockcpy_u8_unalign_c<32>, blockcpy_u8_unalign_c<64>};
    const BlockCopyU8Func cpyS[6] = {blockcpy_u8_2x4_align_c, blockcpy_u8_w4_align_c, blockcpy_w8_u8_sse2,
                                     blockcpy_w16_u8_sse2, blockcpy_w32_u8_sse2, blockcpy_w64_u8_sse2};
    // Index i of these width tables stands for widths 2, 4, 8, 16, 32, 64, matching the order of
    // the expected arrays above; for the u8 copy index 0 is the 2x4 kernel.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(g_InterpCopy8to16_funcs[i], e.sse2Pixel ? copyS[i] : copyC[i]) << i;
        EXPECT_EQ(g_defaultWeightedBiFuncs[i], e.sse2Pixel ? biS[i] : biC[i]) << i;
        EXPECT_EQ(g_blkcpy_u8_funcs[i], e.sse2Pixel ? cpyS[i] : cpyC[i]) << i;
    }

    // Square tables: sizes 4 and 8 of the aligned copy and size 4 of the
    // residual stay portable; 16-bit copies are all SSE2.
    const BlockCopyU8AlignFunc alC[5] = {blockcpy_u8_4x4_align_c, blockcpy_u8_8xn_c<8>, blockcpy_c<unsigned char, 16, 16>,
                                         blockcpy_c<unsigned char, 32, 32>, blockcpy_c<unsigned char, 64, 64>};
    const BlockCopyU8AlignFunc alS[5] = {blockcpy_u8_4x4_align_c, blockcpy_u8_8xn_c<8>, blockcpy_16x16_u8_sse2_T,
                                         blockcpy_32x32_u8_sse2_T, blockcpy_64x64_u8_sse2_T};
    const BlockCopyI16Func i16C[5] = {blockcpy_continu_c<short, 4, 4>, blockcpy_continu_c<short, 8, 8>,
                                      blockcpy_continu_c<short, 16, 16>, blockcpy_continu_c<short, 32, 32>,
                                      blockcpy_continu_c<short, 64, 64>};
    const BlockCopyI16Func i16S[5] = {blockcpy_4x4_i16_sse2, blockcpy_NxN_i16_sse2_T<1>, blockcpy_NxN_i16_sse2_T<4>,
                                      blockcpy_NxN_i16_sse2_T<16>, blockcpy_NxN_i16_sse2_T<64>};
    const CalcResidualFunc resC[5] = {H265_CalResidual<4>, H265_CalResidual<8>, H265_CalResidual<16>,
                                      H265_CalResidual<32>, H265_CalResidual<64>};
    const CalcResidualFunc resS[5] = {H265_CalResidual<4>, calc_residual_8x8_sse2, calc_residual_16x16_sse2,
                                      calc_residual_32x32_sse2, calc_residual_64x64_sse2};
    // Index i of these square tables stands for sizes 4, 8, 16, 32, 64.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(g_blkcpy_u8_align_funcs[i], e.sse2Pixel ? alS[i] : alC[i]) << i;
        EXPECT_EQ(g_blkcpy_i16_funcs[i], e.sse2Pixel ? i16S[i] : i16C[i]) << i;
        EXPECT_EQ(g_calc_residual_funcs[i], e.sse2Pixel ? resS[i] : resC[i]) << i;
    }

    // The families of the other kernel module, by their set-up order: DST
    // always portable, forward DCT by bSSE2, inverse DCT 16/32 by bSSSE3.
    EXPECT_EQ(g_H265_2dDct_Func[0], H265_2dDst4x4_c);
    // Entry 0 of both transform tables is the 4x4 DST, which has one portable kernel for every
    // record.
    EXPECT_EQ(g_H265_2dIDct_Func[0], H265_2dIDst4x4_c);
    // Only the ends of each transform table are compared; index 4 is 32x32 and index 1 of the
    // inverse table is the 4x4 DCT.
    EXPECT_EQ(g_H265_2dDct_Func[4], e.sse2Pixel ? H265_2dDct32x32_sse2 : H265_2dDct32x32_c);
    EXPECT_EQ(g_H265_2dIDct_Func[1], e.sse2Pixel ? H265_2dIDct4x4_sse2 : H265_2dIDct4x4_c);
    EXPECT_EQ(g_H265_2dIDct_Func[4], e.simdInterp ? H265_2dIDct32x32_ssse3 : H265_2dIDct32x32_c);
    // Dequantisation is checked by presence for all four entries and by identity only at entry 0:
    // portable exactly when simdInterp is false, so the ssse3_only record must not hold the
    // portable kernel there.
    for (int i = 0; i < 4; ++i) EXPECT_NE(g_DeQuantFuncs[i], nullptr);
    EXPECT_EQ(g_DeQuantFuncs[0] == H265DeQuant4x4_c, !e.simdInterp);
    // ASSERT rather than EXPECT, so the first null entry ends the test before its later
    // comparisons run; four sizes times 35 modes are checked for the first index only.
    for (int size = 0; size < 4; ++size)
        for (int mode = 0; mode < 35; ++mode) ASSERT_NE(g_IntraPredFunction[0][size][mode], nullptr);
    // Mode 1 of the smallest size stands in for the whole intra table: the portable DC kernel only
    // without SSSE3.
    EXPECT_EQ(g_IntraPredFunction[0][0][1] == IntraPredDC_1_c, !e.simdInterp);

    // SAO application: entry 0 null; band, plain class 0 and class 1 by
    // bSSSE3; picture-left and saved-left class 0 by bSSE41 alone.
    const bool sse41 = e.cpu.bSSE41;
    const SaoApplyOffsetBoFunc boC[4] = {nullptr, SaoOffsetBo_w16_c, SaoOffsetBo_w32_c, SaoOffsetBo_w64_c};
    const SaoApplyOffsetBoFunc boS[4] = {nullptr, SaoOffsetBo_w16_ssse3, SaoOffsetBo_w32_ssse3, SaoOffsetBo_w64_ssse3};
    const SaoApplyOffsetEo0Func eo0C[3][4] = {
        {nullptr, SaoOffsetEo0_w16_c, SaoOffsetEo0_w32_c, SaoOffsetEo0_w64_c},
        {nullptr, SaoOffsetEo0_w16_picL_c, SaoOffsetEo0_w32_picL_c, SaoOffsetEo0_w64_picL_c},
        {nullptr, SaoOffsetEo0_w16_reservL_c, SaoOffsetEo0_w32_reservL_c, SaoOffsetEo0_w64_reservL_c}};
    const SaoApplyOffsetEo0Func eo0S[3][4] = {
        {nullptr, SaoOffsetEo0_w16_ssse3, SaoOffsetEo0_w32_ssse3, SaoOffsetEo0_w64_ssse3},
        {nullptr, SaoOffsetEo0_w16_picL_sse41, SaoOffsetEo0_w32_picL_sse41, SaoOffsetEo0_w64_picL_sse41},
        {nullptr, SaoOffsetEo0_w16_reservL_sse41, SaoOffsetEo0_w32_reservL_sse41, SaoOffsetEo0_w64_reservL_sse41}};
    const SaoApplyOffsetEo1Func eo1C[4] = {nullptr, SaoOffsetEo1_w16_c, SaoOffsetEo1_w32_c, SaoOffsetEo1_w64_c};
    const SaoApplyOffsetEo1Func eo1S[4] = {nullptr, SaoOffsetEo1_w16_ssse3, SaoOffsetEo1_w32_ssse3,
                                           SaoOffsetEo1_w64_ssse3};
    // Entry 0 is null in both expected arrays, so the comparison also requires the set-up to leave
    // slot 0 null.
    for (int w = 0; w < 4; ++w) {
        EXPECT_EQ(g_fSaoApplyOffsetBo[w], e.simdInterp ? boS[w] : boC[w]) << w;
        EXPECT_EQ(g_fSaoApplyOffsetEo1[w], e.simdInterp ? eo1S[w] : eo1C[w]) << w;
        EXPECT_EQ(g_fSaoApplyOffsetEo0[0][w], e.simdInterp ? eo0S[0][w] : eo0C[0][w]) << w;
        // Rows 1 and 2 are the picture-left and saved-left variants; row 0 was compared against
        // simdInterp on the line above.
        for (int v = 1; v < 3; ++v) EXPECT_EQ(g_fSaoApplyOffsetEo0[v][w], sse41 ? eo0S[v][w] : eo0C[v][w]) << v << w;
    }

    // A second run stores the same values.
    const Snapshot first = Snapshot::take();
    // A second call with the same record must store identical bytes, so the set-up cannot depend
    // on what it stored before.
    ASSERT_EQ(initCommonGlobeVar(e.cpu), 0u);
    EXPECT_TRUE(Snapshot::take() == first);
}

// Flags are independent: SSSE3 without SSE2 gives SSSE3 interpolation with
// portable copies; SSE4.1 alone changes only the SAO left-edge kernels.
INSTANTIATE_TEST_SUITE_P(Records, CommonDispatchContent,
                         ::testing::Values(Expect{"none", features(false, false, false), false, false},
                                           Expect{"sse2", features(true, false, false), false, true},
                                           Expect{"sse2_ssse3", features(true, true, false), true, true},
                                           Expect{"sse2_ssse3_sse41", features(true, true, true), true, true},
                                           Expect{"ssse3_only", features(false, true, false), true, false},
                                           Expect{"sse41_only", features(false, false, true), false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The tables of one record do not depend on what an earlier record stored.
TEST(CommonDispatch, ContentDependsOnlyOnTheRecord) {
    RestoreDetected restore;
    // The all-portable record comes first so the return to it at the end must undo every SIMD
    // choice made in between.
    initCommonGlobeVar(features(false, false, false));
    const Snapshot portable = Snapshot::take();
    initCommonGlobeVar(features(true, true, true));
    const Snapshot simd = Snapshot::take();
    // The two snapshots must differ; otherwise the equality at the end would pass without showing
    // anything.
    EXPECT_FALSE(portable == simd);
    initCommonGlobeVar(features(false, false, false));
    // Returning to the portable record gives back the exact first snapshot, so no table keeps a
    // kernel chosen by the all-SIMD run.
    EXPECT_TRUE(Snapshot::take() == portable);
}

}  // namespace
