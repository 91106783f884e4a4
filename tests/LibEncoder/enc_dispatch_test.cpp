// The encoder's start-up set-up: which kernel every block-matching table and
// the quantiser table hold for chosen feature records, that a second run
// changes nothing, and that the once-only entry is safe when threads race to
// it (also against the common once-only entry).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "commonGlobeVar.h"
#include "dispatchTestSupport.h"
#include "earlySkip.h"
#include "encGlobeVar.h"
#include "interpolation.h"
#include "quant.h"
#include "saoStats.h"

using namespace h265_codec;

namespace {

// Builds a feature record with only the three given flags, for the parameterised cases.
CPU_INFO_ALTER features(bool sse2, bool ssse3, bool sse41) {
    return kernel_test::featureRecord(sse2, ssse3, sse41);
}

// Gathers the tables that the encoder and common set-ups fill. Comparing two snapshots with ==
// shows whether a later set-up changed any table.
struct Snapshot : kernel_test::TableBytes {
    static Snapshot take() {
        Snapshot s;
        s.add(g_sad_Function);
        s.add(g_sad_Function_A);
        s.add(g_sad4_Function);
        s.add(g_sse_Function);
        s.add(g_SubMeHpel_8Sad_w8_Func);
        s.add(g_SubMeHpel_8Sad_w16_Func);
        s.add(g_SubMeQpel_8Sad_w8_Func);
        s.add(g_SubMeQpel_8Sad_w16_Func);
        s.add(g_SubMeQpel_4Sad_w8_Func);
        s.add(g_SubMeQpel_4Sad_w16_Func);
        s.add(g_SubMeSad_w8_funcs);
        s.add(g_SubMeSad_w16_funcs);
        s.add(g_QuantFuncs);
        s.add(g_pfEarlySkipCheckFuncs);
        s.add(g_statBoEo01_funcs);
        s.add(g_InterpolateLumaHor8to8_func);  // one common table, to see the common set-up ran
        return s;
    }
};

// On scope exit, rebuilds the tables from the detected features, so later tests see the machine's
// kernels even after a failed ASSERT returns early.
struct RestoreDetected {
    ~RestoreDetected() { InitEncGlobeVar(nullptr, cpu_feature_detect_alter()); }
};

// Runs first: encoder and decoder set-ups racing on several threads all
// return 0 and leave the tables the detected record selects.
TEST(EncDispatch, OnceOnlyEntryIsRaceFree) {
    std::vector<std::thread> threads;
    // Starts every result at 1, so a thread that never stores a result makes the check for 0 fail.
    std::vector<uint32_t> results(6, 1);
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&results, i] { results[i] = i % 3 == 2 ? initDecGlobeVar() : InitEncGlobeVar(nullptr); });
    for (auto& t : threads) t.join();
    for (uint32_t r : results) EXPECT_EQ(r, 0u);
    const Snapshot once = Snapshot::take();
    EXPECT_NE(g_sad_Function[0], nullptr);
    // A repeat call after the race returns 0 and leaves every table as it was.
    EXPECT_EQ(InitEncGlobeVar(nullptr), 0u);
    EXPECT_TRUE(Snapshot::take() == once);
    // Passing the detected record explicitly gives the same tables as the one-argument form.
    InitEncGlobeVar(nullptr, cpu_feature_detect_alter());
    EXPECT_TRUE(Snapshot::take() == once);
}

// sse2 and ssse3 are the expected choices of the tables, not the record's flags. The SAO tables
// are checked against cpu.bSSE41 directly.
struct Expect {
    const char* name;
    CPU_INFO_ALTER cpu;
    bool sse2;
    bool ssse3;
};

class EncDispatchContent : public ::testing::TestWithParam<Expect> {};

TEST_P(EncDispatchContent, TablesHoldTheNamedKernels) {
    // Declared first so that its destructor runs after every assertion, including one that fails.
    RestoreDetected restore;
    const Expect& e = GetParam();
    ASSERT_EQ(InitEncGlobeVar(nullptr, e.cpu), 0u);

    const SadFunc sadC[5] = {sad_c<4>, sad_c<8>, sad_c<16>, sad_c<32>, sad_c<64>};
    const SadFunc sadS[5] = {sad_4xn_intrin_SSE2, sad_8xn_intrin_SSE2, sad_16xn_intrin_SSE2, sad_32xn_intrin_SSE2,
                             sad_64xn_intrin_SSE2};
    const Sad4Func sad4C[5] = {sad4_c<4>, sad4_c<8>, sad4_c<16>, sad4_c<32>, sad4_c<64>};
    const Sad4Func sad4S[5] = {sad4_4xn_sse2, sad4_8xn_sse2, sad4_16xn_sse2, sad4_32xn_sse2, sad4_64xn_sse2};
    const SseFunc sseC[5] = {sse_c<4>, sse_c<8>, sse_c<16>, sse_c<32>, sse_c<64>};
    const SseFunc sseS[5] = {sse_4x4_intrin_SSSE3, sse_8x8_intrin_SSSE3, sse_16x16_intrin_SSSE3, sse_32x32_intrin_SSSE3,
                             sse_64x64_intrin_SSSE3};
    for (int i = 0; i < 5; ++i) {
        // The SAD and four-way SAD tables follow SSE2, while the SSE table follows SSSE3.
        EXPECT_EQ(g_sad_Function[i], e.sse2 ? sadS[i] : sadC[i]) << i;
        // The second SAD table holds the same kernels as the first for every record.
        EXPECT_EQ(g_sad_Function_A[i], g_sad_Function[i]) << i;
        EXPECT_EQ(g_sad4_Function[i], e.sse2 ? sad4S[i] : sad4C[i]) << i;
        EXPECT_EQ(g_sse_Function[i], e.ssse3 ? sseS[i] : sseC[i]) << i;
    }

    EXPECT_EQ(g_SubMeHpel_8Sad_w8_Func, e.ssse3 ? SubMeHpel_8Sad_w8_ssse3 : SubMeHpel_8Sad_w8_c);
    EXPECT_EQ(g_SubMeHpel_8Sad_w16_Func, e.ssse3 ? SubMeHpel_8Sad_w16_ssse3 : SubMeHpel_8Sad_w16_c);
    const SubMeMultiSadFunc q8C[4] = {SubMeQpel_8Sad_w8_00_c, SubMeQpel_8Sad_w8_02_c, SubMeQpel_8Sad_w8_20_c,
                                      SubMeQpel_8Sad_w8_22_c};
    const SubMeMultiSadFunc q8S[4] = {SubMeQpel_8Sad_w8_00_ssse3, SubMeQpel_8Sad_w8_02_ssse3,
                                      SubMeQpel_8Sad_w8_20_ssse3, SubMeQpel_8Sad_w8_22_ssse3};
    const SubMeMultiSadFunc q16C[4] = {SubMeQpel_8Sad_w16_00_c, SubMeQpel_8Sad_w16_02_c, SubMeQpel_8Sad_w16_20_c,
                                       SubMeQpel_8Sad_w16_22_c};
    const SubMeMultiSadFunc q16S[4] = {SubMeQpel_8Sad_w16_00_ssse3, SubMeQpel_8Sad_w16_02_ssse3,
                                       SubMeQpel_8Sad_w16_20_ssse3, SubMeQpel_8Sad_w16_22_ssse3};
    // Four-neighbour tables: SSSE3 members or null (no portable filling).
    const SubMeMultiSadFunc q4x8S[4] = {SubMeQpel_4Sad_w8_00_ssse3, SubMeQpel_4Sad_w8_02_ssse3,
                                        SubMeQpel_4Sad_w8_20_ssse3, SubMeQpel_4Sad_w8_22_ssse3};
    const SubMeMultiSadFunc q4x16S[4] = {SubMeQpel_4Sad_w16_00_ssse3, SubMeQpel_4Sad_w16_02_ssse3,
                                         SubMeQpel_4Sad_w16_20_ssse3, SubMeQpel_4Sad_w16_22_ssse3};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(g_SubMeQpel_8Sad_w8_Func[i], e.ssse3 ? q8S[i] : q8C[i]) << i;
        EXPECT_EQ(g_SubMeQpel_8Sad_w16_Func[i], e.ssse3 ? q16S[i] : q16C[i]) << i;
        // Without SSSE3 the four-neighbour tables stay null, so callers must not use them on such
        // records.
        EXPECT_EQ(g_SubMeQpel_4Sad_w8_Func[i], e.ssse3 ? q4x8S[i] : nullptr) << i;
        EXPECT_EQ(g_SubMeQpel_4Sad_w16_Func[i], e.ssse3 ? q4x16S[i] : nullptr) << i;
    }

    // Single-phase tables: entry v * 4 + h, entry 0 null.
    const SubMeSadFunc s8C[16] = {
        nullptr,               SubMeSad_01_03_c<8, 0>, SubMeSad02_c<8>,       SubMeSad_01_03_c<8, 1>,
        SubMeSad_10_30_c<8, 0>, SubMeSad11_c<8, 0>,    SubMeSad12_c<8, 0, 1>, SubMeSad11_c<8, 1>,
        SubMeSad20_c<8>,        SubMeSad12_c<8, 0, 2>, SubMeSad22_c<8>,       SubMeSad12_c<8, 1, 3>,
        SubMeSad_10_30_c<8, 1>, SubMeSad11_c<8, 2>,    SubMeSad12_c<8, 2, 3>, SubMeSad11_c<8, 3>};
    // Entry v * 4 + h pairs vertical phase v with horizontal phase h. For example, entry 6 (v 1, h
    // 2) holds SubMeSad12_c<16, 0, 1>.
    const SubMeSadFunc s16C[16] = {
        nullptr,                SubMeSad_01_03_c<16, 0>, SubMeSad02_c<16>,       SubMeSad_01_03_c<16, 1>,
        SubMeSad_10_30_c<16, 0>, SubMeSad11_c<16, 0>,    SubMeSad12_c<16, 0, 1>, SubMeSad11_c<16, 1>,
        SubMeSad20_c<16>,        SubMeSad12_c<16, 0, 2>, SubMeSad22_c<16>,       SubMeSad12_c<16, 1, 3>,
        SubMeSad_10_30_c<16, 1>, SubMeSad11_c<16, 2>,    SubMeSad12_c<16, 2, 3>, SubMeSad11_c<16, 3>};
    const SubMeSadFunc s8S[16] = {
        nullptr,             SubMeSad01_w8_ssse3, SubMeSad02_w8_ssse3, SubMeSad03_w8_ssse3,
        SubMeSad10_w8_ssse3, SubMeSad11_w8_ssse3, SubMeSad12_w8_ssse3, SubMeSad13_w8_ssse3,
        SubMeSad20_w8_ssse3, SubMeSad21_w8_ssse3, SubMeSad22_w8_ssse3, SubMeSad23_w8_ssse3,
        SubMeSad30_w8_ssse3, SubMeSad31_w8_ssse3, SubMeSad32_w8_ssse3, SubMeSad33_w8_ssse3};
    const SubMeSadFunc s16S[16] = {
        nullptr,              SubMeSad01_w16_ssse3, SubMeSad02_w16_ssse3, SubMeSad03_w16_ssse3,
        SubMeSad10_w16_ssse3, SubMeSad11_w16_ssse3, SubMeSad12_w16_ssse3, SubMeSad13_w16_ssse3,
        SubMeSad20_w16_ssse3, SubMeSad21_w16_ssse3, SubMeSad22_w16_ssse3, SubMeSad23_w16_ssse3,
        SubMeSad30_w16_ssse3, SubMeSad31_w16_ssse3, SubMeSad32_w16_ssse3, SubMeSad33_w16_ssse3};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(g_SubMeSad_w8_funcs[i], e.ssse3 ? s8S[i] : s8C[i]) << i;
        EXPECT_EQ(g_SubMeSad_w16_funcs[i], e.ssse3 ? s16S[i] : s16C[i]) << i;
    }

    const H265QuantFunc quantC[4] = {H265Quant4x4_c, H265Quant8x8_c, H265Quant16x16_c, H265Quant32x32_c};
    const H265QuantFunc quantS[4] = {H265Quant4x4_ssse3, H265Quant8x8_ssse3, H265Quant16x16_ssse3,
                                     H265Quant32x32_ssse3};
    // The quantiser tables follow SSSE3 at all four sizes, 4x4 to 32x32.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g_QuantFuncs[i], e.ssse3 ? quantS[i] : quantC[i]) << i;

    // Early-skip kernels by tested plane size; 8x8 and 16x16 planes share the
    // 8x8 kernel.
    const EarlySkipCheckFunc skipC[5] = {EarlySkipCheck4x4_c, EarlySkipCheck8x8_c, EarlySkipCheck8x8_c,
                                         EarlySkipCheck16x16_c, EarlySkipCheck32x32_c};
    const EarlySkipCheckFunc skipS[5] = {EarlySkipCheck4x4_ssse3, EarlySkipCheck8x8_ssse3, EarlySkipCheck8x8_ssse3,
                                         EarlySkipCheck16x16_ssse3, EarlySkipCheck32x32_ssse3};
    // Index is the tested plane size. Indices 1 and 2 both hold the 8x8 kernel, matching the block
    // sizes 8 and 8 in g_iEarlySkipBlockSize.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(g_pfEarlySkipCheckFuncs[i], e.ssse3 ? skipS[i] : skipC[i]) << i;

    // The common set-up ran with the same record.
    EXPECT_EQ(g_InterpolateLumaHor8to8_func, e.ssse3 ? InterpolateLumaHor8to8_ssse3 : InterpolateLumaHor8to8_c);

    // SAO statistics follow bSSE41 alone.
    EXPECT_EQ(g_statBoEo01_funcs[0], e.cpu.bSSE41 ? statSaoBoEo01_luma_sse41 : statSaoBoEo01_luma_c);
    // The "sse41_only" record gets the SSE4.1 SAO kernels while every SAD, SSE and quantiser table
    // stays portable.
    EXPECT_EQ(g_statBoEo01_funcs[1], e.cpu.bSSE41 ? statSaoBoEo01_chroma_sse41 : statSaoBoEo01_chroma_c);

    const Snapshot first = Snapshot::take();
    ASSERT_EQ(InitEncGlobeVar(nullptr, e.cpu), 0u);
    // Repeating set-up with the same record changes no table.
    EXPECT_TRUE(Snapshot::take() == first);
}

// "ssse3_only" checks that the SSSE3 tables do not wait for SSE2: SAD stays portable while SSE,
// sub-pel, quantiser and early-skip use SSSE3.
INSTANTIATE_TEST_SUITE_P(Records, EncDispatchContent,
                         ::testing::Values(Expect{"none", features(false, false, false), false, false},
                                           Expect{"sse2", features(true, false, false), true, false},
                                           Expect{"sse2_ssse3", features(true, true, false), true, true},
                                           Expect{"sse2_ssse3_sse41", features(true, true, true), true, true},
                                           Expect{"ssse3_only", features(false, true, false), false, true},
                                           Expect{"sse41_only", features(false, false, true), false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
