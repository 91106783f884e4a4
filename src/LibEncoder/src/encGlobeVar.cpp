// The block-matching dispatch tables and the encoder's start-up table set-up.
#include "encGlobeVar.h"

#include <mutex>

#include "commonGlobeVar.h"
#include "earlySkip.h"
#include "quant.h"
#include "saoStats.h"

namespace h265_codec {

// Size tables hold five entries, from 4 wide (index 0) to 64 wide (index 4), in the order of the C
// templates below.
SadFunc g_sad_Function[5];
SadFunc g_sad_Function_A[5];
Sad4Func g_sad4_Function[5];
SseFunc g_sse_Function[5];
SubMeMultiSadFunc g_SubMeHpel_8Sad_w8_Func;
SubMeMultiSadFunc g_SubMeHpel_8Sad_w16_Func;
SubMeMultiSadFunc g_SubMeQpel_8Sad_w8_Func[4];
SubMeMultiSadFunc g_SubMeQpel_8Sad_w16_Func[4];
SubMeMultiSadFunc g_SubMeQpel_4Sad_w8_Func[4];
SubMeMultiSadFunc g_SubMeQpel_4Sad_w16_Func[4];
// Sixteen entries, one per sub-sample phase, laid out as in the tables filled below.
SubMeSadFunc g_SubMeSad_w8_funcs[16];
SubMeSadFunc g_SubMeSad_w16_funcs[16];

namespace {

// Fills every table with portable C versions first. It then overwrites entries with SSE2 and then
// SSSE3 versions when the CPU record reports them, so the fastest reported set wins. Each call
// rewrites every table entry, including the four-neighbour ones.
void initBlockMatchingFunctions(const CPU_INFO_ALTER& cpu) {
    const SadFunc sadC[5] = {sad_c<4>, sad_c<8>, sad_c<16>, sad_c<32>, sad_c<64>};
    const Sad4Func sad4C[5] = {sad4_c<4>, sad4_c<8>, sad4_c<16>, sad4_c<32>, sad4_c<64>};
    const SseFunc sseC[5] = {sse_c<4>, sse_c<8>, sse_c<16>, sse_c<32>, sse_c<64>};
    for (int i = 0; i < 5; ++i) {
        g_sad_Function[i] = sadC[i];
        // In both the C and SSE2 sets, the _A table gets the same functions as g_sad_Function.
        g_sad_Function_A[i] = sadC[i];
        g_sad4_Function[i] = sad4C[i];
        g_sse_Function[i] = sseC[i];
    }
    // Single-phase tables: entry v * 4 + h holds phase "vh"; entry 0 is null.
    const SubMeSadFunc single8C[16] = {
        nullptr,               SubMeSad_01_03_c<8, 0>, SubMeSad02_c<8>,        SubMeSad_01_03_c<8, 1>,
        SubMeSad_10_30_c<8, 0>, SubMeSad11_c<8, 0>,    SubMeSad12_c<8, 0, 1>,  SubMeSad11_c<8, 1>,
        SubMeSad20_c<8>,        SubMeSad12_c<8, 0, 2>, SubMeSad22_c<8>,        SubMeSad12_c<8, 1, 3>,
        SubMeSad_10_30_c<8, 1>, SubMeSad11_c<8, 2>,    SubMeSad12_c<8, 2, 3>,  SubMeSad11_c<8, 3>};
    const SubMeSadFunc single16C[16] = {
        nullptr,                SubMeSad_01_03_c<16, 0>, SubMeSad02_c<16>,        SubMeSad_01_03_c<16, 1>,
        SubMeSad_10_30_c<16, 0>, SubMeSad11_c<16, 0>,    SubMeSad12_c<16, 0, 1>,  SubMeSad11_c<16, 1>,
        SubMeSad20_c<16>,        SubMeSad12_c<16, 0, 2>, SubMeSad22_c<16>,        SubMeSad12_c<16, 1, 3>,
        SubMeSad_10_30_c<16, 1>, SubMeSad11_c<16, 2>,    SubMeSad12_c<16, 2, 3>,  SubMeSad11_c<16, 3>};
    for (int i = 0; i < 16; ++i) {
        g_SubMeSad_w8_funcs[i] = single8C[i];
        g_SubMeSad_w16_funcs[i] = single16C[i];
    }
    // The four-neighbour quarter-sample tables have no portable members:
    // null unless SSSE3 fills them (cleared here so that a refill with
    // another record leaves nothing of the previous one).
    for (int i = 0; i < 4; ++i) {
        g_SubMeQpel_4Sad_w8_Func[i] = nullptr;
        g_SubMeQpel_4Sad_w16_Func[i] = nullptr;
    }
    g_SubMeHpel_8Sad_w8_Func = SubMeHpel_8Sad_w8_c;
    g_SubMeHpel_8Sad_w16_Func = SubMeHpel_8Sad_w16_c;
    // The SSSE3 quarter-sample sets keep this entry order, so an index selects the same phase in
    // either set.
    const SubMeMultiSadFunc qpel8C[4] = {SubMeQpel_8Sad_w8_00_c, SubMeQpel_8Sad_w8_02_c, SubMeQpel_8Sad_w8_20_c,
                                         SubMeQpel_8Sad_w8_22_c};
    const SubMeMultiSadFunc qpel16C[4] = {SubMeQpel_8Sad_w16_00_c, SubMeQpel_8Sad_w16_02_c, SubMeQpel_8Sad_w16_20_c,
                                          SubMeQpel_8Sad_w16_22_c};
    for (int i = 0; i < 4; ++i) {
        g_SubMeQpel_8Sad_w8_Func[i] = qpel8C[i];
        g_SubMeQpel_8Sad_w16_Func[i] = qpel16C[i];
    }

    // SSE2 replaces only the SAD and four-way SAD tables; the SSE and sub-sample tables stay C
    // until SSSE3.
    if (cpu.bSSE2) {
        const SadFunc sadSse2[5] = {sad_4xn_intrin_SSE2, sad_8xn_intrin_SSE2, sad_16xn_intrin_SSE2,
                                    sad_32xn_intrin_SSE2, sad_64xn_intrin_SSE2};
        const Sad4Func sad4Sse2[5] = {sad4_4xn_sse2, sad4_8xn_sse2, sad4_16xn_sse2, sad4_32xn_sse2, sad4_64xn_sse2};
        for (int i = 0; i < 5; ++i) {
            g_sad_Function[i] = sadSse2[i];
            g_sad_Function_A[i] = sadSse2[i];
            g_sad4_Function[i] = sad4Sse2[i];
        }
    }

    // SSSE3 replaces the SSE, half- and quarter-sample multi-SAD and single-phase tables, and is
    // the only source for the four-neighbour tables.
    if (cpu.bSSSE3) {
        const SseFunc sseSsse3[5] = {sse_4x4_intrin_SSSE3, sse_8x8_intrin_SSSE3, sse_16x16_intrin_SSSE3,
                                     sse_32x32_intrin_SSSE3, sse_64x64_intrin_SSSE3};
        for (int i = 0; i < 5; ++i) g_sse_Function[i] = sseSsse3[i];
        g_SubMeHpel_8Sad_w8_Func = SubMeHpel_8Sad_w8_ssse3;
        g_SubMeHpel_8Sad_w16_Func = SubMeHpel_8Sad_w16_ssse3;
        const SubMeMultiSadFunc qpel8[4] = {SubMeQpel_8Sad_w8_00_ssse3, SubMeQpel_8Sad_w8_02_ssse3,
                                            SubMeQpel_8Sad_w8_20_ssse3, SubMeQpel_8Sad_w8_22_ssse3};
        const SubMeMultiSadFunc qpel16[4] = {SubMeQpel_8Sad_w16_00_ssse3, SubMeQpel_8Sad_w16_02_ssse3,
                                             SubMeQpel_8Sad_w16_20_ssse3, SubMeQpel_8Sad_w16_22_ssse3};
        const SubMeMultiSadFunc qpel4x8[4] = {SubMeQpel_4Sad_w8_00_ssse3, SubMeQpel_4Sad_w8_02_ssse3,
                                              SubMeQpel_4Sad_w8_20_ssse3, SubMeQpel_4Sad_w8_22_ssse3};
        const SubMeMultiSadFunc qpel4x16[4] = {SubMeQpel_4Sad_w16_00_ssse3, SubMeQpel_4Sad_w16_02_ssse3,
                                               SubMeQpel_4Sad_w16_20_ssse3, SubMeQpel_4Sad_w16_22_ssse3};
        for (int i = 0; i < 4; ++i) {
            g_SubMeQpel_8Sad_w8_Func[i] = qpel8[i];
            g_SubMeQpel_8Sad_w16_Func[i] = qpel16[i];
            g_SubMeQpel_4Sad_w8_Func[i] = qpel4x8[i];
            g_SubMeQpel_4Sad_w16_Func[i] = qpel4x16[i];
        }
        const SubMeSadFunc single8[16] = {
            nullptr,             SubMeSad01_w8_ssse3, SubMeSad02_w8_ssse3, SubMeSad03_w8_ssse3,
            SubMeSad10_w8_ssse3, SubMeSad11_w8_ssse3, SubMeSad12_w8_ssse3, SubMeSad13_w8_ssse3,
            SubMeSad20_w8_ssse3, SubMeSad21_w8_ssse3, SubMeSad22_w8_ssse3, SubMeSad23_w8_ssse3,
            SubMeSad30_w8_ssse3, SubMeSad31_w8_ssse3, SubMeSad32_w8_ssse3, SubMeSad33_w8_ssse3};
        const SubMeSadFunc single16[16] = {
            nullptr,              SubMeSad01_w16_ssse3, SubMeSad02_w16_ssse3, SubMeSad03_w16_ssse3,
            SubMeSad10_w16_ssse3, SubMeSad11_w16_ssse3, SubMeSad12_w16_ssse3, SubMeSad13_w16_ssse3,
            SubMeSad20_w16_ssse3, SubMeSad21_w16_ssse3, SubMeSad22_w16_ssse3, SubMeSad23_w16_ssse3,
            SubMeSad30_w16_ssse3, SubMeSad31_w16_ssse3, SubMeSad32_w16_ssse3, SubMeSad33_w16_ssse3};
        for (int i = 0; i < 16; ++i) {
            g_SubMeSad_w8_funcs[i] = single8[i];
            g_SubMeSad_w16_funcs[i] = single16[i];
        }
    }
}

}  // namespace

// The config is not used. Nothing guards this overload against repeated calls, so each call
// refills the tables from the given CPU record. A non-zero result from the common set-up stops it
// before any encoder table is touched.
uint32_t InitEncGlobeVar(const TEncConfigExt*, const CPU_INFO_ALTER& cpu) {
    const uint32_t result = initCommonGlobeVar(cpu);
    if (result != 0) return result;
    initBlockMatchingFunctions(cpu);
    InitQuantFunction(cpu);
    InitEarlySkipCheckFuncs(cpu);
    InitSaoEncFunction(cpu);
    return 0;
}

// Detects the CPU itself and runs the set-up once per process. result is static, so later calls
// return the first outcome, failures included; the lambda returns normally, so call_once does not
// retry.
uint32_t InitEncGlobeVar(const TEncConfigExt* cfg) {
    static std::once_flag once;
    static uint32_t result = 0;
    std::call_once(once, [cfg] {
        // The common tables go through their own once-only set-up, so a
        // concurrent initDecGlobeVar never writes them at the same time.
        result = initDecGlobeVar();
        if (result != 0) return;
        // CPU detection runs only after the common tables succeed.
        const CPU_INFO_ALTER cpu = cpu_feature_detect_alter();
        initBlockMatchingFunctions(cpu);
        InitQuantFunction(cpu);
        InitEarlySkipCheckFuncs(cpu);
        InitSaoEncFunction(cpu);
        (void)cfg;
    });
    return result;
}

}  // namespace h265_codec
