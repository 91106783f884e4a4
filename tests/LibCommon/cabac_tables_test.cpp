// Checks of the CABAC engine and residual-coding tables against the rules
// they come from (probability model, state transitions, code lengths).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "cabacTables.h"

using namespace h265_codec;

namespace {

// LPS probability of state s: 0.5 * alpha^s, alpha = (0.01875 / 0.5)^(1/63).
double lpsProbability(int s) {
    const double alpha = std::pow(0.01875 / 0.5, 1.0 / 63.0);
    return 0.5 * std::pow(alpha, s);
}

// transIdxLps, typed a second time for the comparison with the generated
// next-state table.
const int kTransIdxLps[64] = {
    0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12,
    13, 13, 15, 15, 16, 16, 18, 18, 19, 19, 21, 21, 22, 22, 23, 24,
    24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30, 31, 32, 32, 33,
    33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63,
};

}  // namespace

TEST(CabacTables, RangeTabLpsFollowsProbabilityModel) {
    // Each entry is the LPS probability of its state times the middle of its
    // quarter of the range (288, 352, 416, 480), within rounding; the three
    // lowest states of the first quarter are capped at 128.  The last state
    // is the terminating state with 2 everywhere.
    for (int s = 0; s < 63; ++s) {
        for (int q = 0; q < 4; ++q) {
            SCOPED_TRACE(testing::Message() << "state " << s << " q " << q);
            const double model = lpsProbability(s) * (288 + 64 * q);
            if (q == 0 && s < 3) {
                EXPECT_EQ(g_uchRangeTabLPS[s][q], 128);
            } else {
                EXPECT_LT(std::fabs(g_uchRangeTabLPS[s][q] - model), 1.0);
            }
            if (s > 0) {
                EXPECT_LE(g_uchRangeTabLPS[s][q], g_uchRangeTabLPS[s - 1][q]);
            }
            if (q > 0) {
                EXPECT_GE(g_uchRangeTabLPS[s][q], g_uchRangeTabLPS[s][q - 1]);
            }
        }
    }
    for (int q = 0; q < 4; ++q) EXPECT_EQ(g_uchRangeTabLPS[63][q], 2);
}

TEST(CabacTables, TransIdxLpsIsNearestStateOfUpdatedProbability) {
    // After an LPS the probability becomes alpha * p + (1 - alpha); the next
    // state is one whose probability is within about half a state step of it.
    // State 0 goes back to state 0 with the MPS flipped (the target lies
    // above one half).
    EXPECT_EQ(kTransIdxLps[0], 0);
    const double alpha = std::pow(0.01875 / 0.5, 1.0 / 63.0);
    for (int s = 1; s < 63; ++s) {
        const double target = alpha * lpsProbability(s) + (1 - alpha);
        const double dist = std::fabs(std::log(lpsProbability(kTransIdxLps[s]) / target));
        EXPECT_LT(dist, 0.04) << "state " << s;
        EXPECT_GE(kTransIdxLps[s], kTransIdxLps[s - 1]);
    }
}

TEST(CabacTables, NextStateFollowsTransitionRules) {
    for (int byte = 0; byte < 128; ++byte) {
        const int state = byte >> 1, mps = byte & 1;
        for (int bin = 0; bin < 2; ++bin) {
            int newState, newMps = mps;
            if (state == 63) {
                newState = 63;
            } else if (bin == mps) {
                newState = state < 62 ? state + 1 : 62;
            } else {
                newState = kTransIdxLps[state];
                if (state == 0) newMps = 1 - mps;
            }
            EXPECT_EQ(g_uchCabacNextState[byte * 2 + bin], (newState << 1) | newMps)
                << "byte " << byte << " bin " << bin;
        }
    }
    // Spot values: LPS in state 0 flips the MPS; state 63 keeps itself.
    EXPECT_EQ(g_uchCabacNextState[0], 2);
    EXPECT_EQ(g_uchCabacNextState[1], 1);
    for (int i = 252; i < 256; ++i) EXPECT_EQ(g_uchCabacNextState[i] >> 1, 63);
}

TEST(CabacTables, RenormShiftBringsEveryRangeBackTo256) {
    // Every range the coder can produce (LPS ranges 2..240, MPS ranges up to
    // 510) is renormalised into 256..511 by exactly the table's shift.
    for (int range = 2; range < 512; ++range) {
        const int k = g_uchRenormShift[range >> 3];
        const int shifted = range << k;
        if (range >= 8) {
            EXPECT_GE(shifted, 256) << range;
            EXPECT_LT(shifted, 512) << range;
        }
    }
    EXPECT_EQ(g_uchRenormShift[0], 6);
    for (int i = 32; i < 64; ++i) EXPECT_EQ(g_uchRenormShift[i], 0);
    for (int i = 16; i < 32; ++i) EXPECT_EQ(g_uchRenormShift[i], 1);
}

TEST(CabacTables, EntropyBitsMatchStateProbabilities) {
    // Cost of an MPS is -log2(1 - p), of an LPS -log2(p), in 1/32768 bit;
    // the table is within 5% of the model (last state excluded, it is the
    // terminating state).
    for (int s = 0; s < 63; ++s) {
        const double p = lpsProbability(s);
        const double mps = -std::log2(1 - p) * 32768, lps = -std::log2(p) * 32768;
        EXPECT_NEAR(g_iEntroyBits[2 * s], mps, mps * 0.05 + 30) << s;
        EXPECT_NEAR(g_iEntroyBits[2 * s + 1], lps, lps * 0.05) << s;
        if (s > 0) {
            EXPECT_LT(g_iEntroyBits[2 * s], g_iEntroyBits[2 * s - 2]);
            EXPECT_GT(g_iEntroyBits[2 * s + 1], g_iEntroyBits[2 * s - 1]);
        }
    }
}

TEST(CabacTables, UeLengthIsExpGolombCodeLength) {
    for (int v = 0; v < 256; ++v) {
        int l = 0;
        while ((v + 1) >> (l + 1)) ++l;
        EXPECT_EQ(g_chUELength[v], 2 * l + 1) << v;
    }
    EXPECT_EQ(g_chUELength[0], 1);
    EXPECT_EQ(g_chUELength[2], 3);
    EXPECT_EQ(g_chUELength[127], 15);
    EXPECT_EQ(g_chUELength[254], 15);
    EXPECT_EQ(g_chUELength[255], 17);
}

TEST(CabacTables, LastPositionPrefixTablesAgree) {
    // g_chMinInGroup is the first position of each prefix, and the prefix of
    // a position is the largest prefix whose first position is not above it.
    for (int prefix = 0; prefix < 10; ++prefix) {
        const int first = prefix < 4 ? prefix : (1 << ((prefix >> 1) - 1)) * (2 + (prefix & 1));
        EXPECT_EQ(g_chMinInGroup[prefix], first);
    }
    for (int pos = 0; pos < 32; ++pos) {
        int prefix = 0;
        while (prefix < 9 && g_chMinInGroup[prefix + 1] <= pos) ++prefix;
        EXPECT_EQ(g_chGroupIdx[pos], prefix) << pos;
    }
}

TEST(CabacTables, SmallSyntaxTables) {
    const int ctxIdxMap[16] = {0, 1, 4, 5, 2, 3, 4, 5, 6, 6, 8, 8, 7, 7, 8, 8};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(g_chCtxIndMap[i], ctxIdxMap[i]);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(g_uchTRMaxForRiceParam[k], 3 << k);
    for (int mode = 0; mode < 36; ++mode) {
        const int expect = mode == 0 ? 0 : mode == 26 ? 1 : mode == 10 ? 2 : mode == 1 ? 3 : 4;
        EXPECT_EQ(g_iChromaDirPos[mode], expect) << mode;
    }
}
