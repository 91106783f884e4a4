// Quantisation, chroma QP and intra-mode tables against their rules.
#include <gtest/gtest.h>

#include <cmath>

#include "hevcReference.h"
#include "intraTables.h"
#include "quantTables.h"

using namespace h265_codec;

// Each QP from 0 to 51 splits into qp / 6 and qp % 6; for example, QP 37 gives 6 and 1.
TEST(QuantTables, QpSplitAndScales) {
    for (int qp = 0; qp < 52; ++qp) {
        EXPECT_EQ(g_iQpDiv6Table[qp], qp / 6);
        EXPECT_EQ(g_iQpMod6Table[qp], qp % 6);
    }
    // At i = 4 the product is exact: 16384 * 64 = 2^20.
    const int scales[6] = {26214, 23302, 20560, 18396, 16384, 14564};
    const int levelScale[6] = {40, 45, 51, 57, 64, 72};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(g_quantScales[i], scales[i]);
        EXPECT_EQ(g_invQuantScales[i], levelScale[i]);
        // Forward and inverse scales are reciprocal: product close to 2^20.
        EXPECT_NEAR(double(g_quantScales[i]) * g_invQuantScales[i] / (1 << 20), 1.0, 0.001) << i;
    }
}

TEST(QuantTables, ChromaQpMapping) {
    const int mid[14] = {29, 30, 31, 32, 33, 33, 34, 34, 35, 35, 36, 36, 37, 37};
    for (int q = 0; q < 58; ++q) {
        // Below 30 the chroma QP equals the input. From 30 to 43 it is read from mid, so 35 reads
        // mid[5] = 33. Above 43 it is the input minus 6, so 57 gives 51.
        const int expect = q < 30 ? q : q <= 43 ? mid[q - 30] : q - 6;
        EXPECT_EQ(g_ucChromaScale[q], expect) << q;
    }
    struct Case { int qpi, qpc; };
    for (Case c : {Case{29, 29}, Case{30, 29}, Case{43, 37}, Case{44, 38}, Case{57, 51}})
        EXPECT_EQ(g_ucChromaScale[c.qpi], c.qpc) << c.qpi;
}

TEST(IntraTables, NeedFilterFollowsFilterFlagRule) {
    // Block sizes are 4 << s, so s = 0..3 covers 4, 8, 16 and 32 for each of the 35 modes.
    for (int s = 0; s < 4; ++s)
        for (int mode = 0; mode < 35; ++mode)
            EXPECT_EQ(g_intraNeedFilter[s][mode], hevc_ref::filterFlag(mode, 4 << s) ? 1 : 0) << (4 << s) << " " << mode;
}

TEST(IntraTables, ScanIdxByMode) {
    for (int mode = 0; mode < 36; ++mode) {
        // The table has 36 entries, and index 35 falls in the zero case.
        const int expect = (mode >= 6 && mode <= 14) ? 2 : (mode >= 22 && mode <= 30) ? 1 : 0;
        EXPECT_EQ(g_iIntraModeScanIdx[mode], expect) << mode;
    }
}
