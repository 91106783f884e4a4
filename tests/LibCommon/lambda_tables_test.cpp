// The encoder's quantiser-step and lambda tables against their rules.
#include <gtest/gtest.h>

#include <cmath>

#include "lambdaTables.h"

using namespace h265_codec;

TEST(LambdaTables, QuantiserStepFollowsItsRule) {
    for (int qp = 0; qp < kQpNum; qp++) {
        // The step is 2^((qp - 4) / 6) with 7 fraction bits, rounded to nearest, so QP 10 gives
        // 128 * 2 = 256.
        EXPECT_EQ(g_qp2qstep[qp], static_cast<int>(std::floor(128 * std::pow(2.0, (qp - 4) / 6.0) + 0.5)))
            << "QP " << qp;
    }
    EXPECT_EQ(g_qp2qstep[4], 128);  // step 1.0
    EXPECT_EQ(g_qp2qstep[0], 81);
    EXPECT_EQ(g_qp2qstep[51], 29193);
    // Six QPs double the step, but each entry is rounded on its own, so the pair can be off by
    // one. QP 6 holds 161 against 2 * 81 = 162.
    for (int qp = 6; qp < kQpNum; qp++) {
        EXPECT_LE(std::abs(g_qp2qstep[qp] - 2 * g_qp2qstep[qp - 6]), 1) << "QP " << qp;
    }
}

TEST(LambdaTables, SadLambdaFollowsItsRule) {
    for (int qp = 0; qp < kQpNum; qp++) {
        // QPs whose value rounds to 0 are lifted to 1. The first 2 appears at QP 16, where 2^(4/6)
        // ≈ 1.59 rounds up.
        const int rule = std::max(1, static_cast<int>(std::floor(std::pow(2.0, (qp - 12) / 6.0) + 0.5)));
        EXPECT_EQ(g_lambdaSAD[qp], rule) << "QP " << qp;
    }
    EXPECT_EQ(g_lambdaSAD[15], 1);
    EXPECT_EQ(g_lambdaSAD[16], 2);
    EXPECT_EQ(g_lambdaSAD[51], 91);
}

TEST(LambdaTables, SsdLambdaTracksItsCurve) {
    for (int qp = 0; qp < kQpNum; qp++) {
        EXPECT_GE(g_lambdaSSD[qp], 1) << "QP " << qp;
        // At QP 15 the curve is only 0.7 * 2 = 1.4, and the table holds 1 for every QP below 16.
        if (qp < 16) {
            EXPECT_EQ(g_lambdaSSD[qp], 1) << "QP " << qp;
        } else {
            // From QP 16 the entries need only lie within 1 of the curve, so the spot values below
            // pin the exact numbers.
            EXPECT_LE(std::fabs(g_lambdaSSD[qp] - 0.7 * std::pow(2.0, (qp - 12) / 3.0)), 1.0) << "QP " << qp;
        }
        if (qp > 0) {
            EXPECT_GE(g_lambdaSSD[qp], g_lambdaSSD[qp - 1]);
        }
    }
    const struct { int qp; int value; } spots[] = {{16, 2}, {18, 3}, {28, 28}, {31, 57}, {40, 451}, {51, 5734}};
    for (const auto& s : spots) EXPECT_EQ(g_lambdaSSD[s.qp], s.value) << "QP " << s.qp;
}

TEST(LambdaTables, SaoLambdaExceedsSsdOnlyFrom14To32) {
    for (int qp = 0; qp < kQpNum; qp++) {
        // Outside QPs 14 to 32 the two tables agree, so QP 51 holds 5734 in both.
        if (qp >= 14 && qp <= 32) {
            EXPECT_GT(g_lambdaSSDforSAO[qp], g_lambdaSSD[qp]) << "QP " << qp;
        } else {
            EXPECT_EQ(g_lambdaSSDforSAO[qp], g_lambdaSSD[qp]) << "QP " << qp;
        }
        if (qp > 0) {
            EXPECT_GE(g_lambdaSSDforSAO[qp], g_lambdaSSDforSAO[qp - 1]);
        }
    }
    const struct { int qp; int value; } spots[] = {{13, 1}, {14, 2}, {28, 54}, {29, 68}, {30, 69}, {31, 72}, {32, 80}, {51, 5734}};
    for (const auto& s : spots) EXPECT_EQ(g_lambdaSSDforSAO[s.qp], s.value) << "QP " << s.qp;
}

TEST(LambdaTables, KeptTablesAreConsistent) {
    for (int qp = 0; qp < kQpNum; qp++) {
        // The low 7 bits of the step are dropped here. QP 3, whose step is below 128, gives 0, and
        // QP 51 gives 29193 >> 7 = 228.
        EXPECT_EQ(g_qp2qstep2[qp], g_qp2qstep[qp] >> 7) << "QP " << qp;
        EXPECT_LE(g_lambdaSADforRDO[qp], g_lambdaSAD[qp]) << "QP " << qp;
    }
    EXPECT_EQ(g_qp2qstep2[3], 0);
    EXPECT_EQ(g_qp2qstep2[51], 228);
    EXPECT_EQ(g_lambdaSADforRDO[20], 0);
    EXPECT_EQ(g_lambdaSADforRDO[21], 1);
    EXPECT_EQ(g_lambdaSADforRDO[51], 28);
    // g_qstep2qp: the smallest QP whose step reaches the index.
    EXPECT_EQ(g_qstep2qp[0], 0);
    EXPECT_EQ(g_qstep2qp[kQstepNum - 1], 51);
    // For s = 1, QP 3 has step 0 and QP 4 has step 1, so entry 1 must be 4.
    for (int s = 0; s < kQstepNum; s++) {
        const int qp = g_qstep2qp[s];
        // This stops the loop before an out-of-range QP indexes g_qp2qstep2.
        ASSERT_LT(qp, kQpNum);
        EXPECT_GE(g_qp2qstep2[qp], s) << "step " << s;
        if (qp > 0) {
            EXPECT_LT(g_qp2qstep2[qp - 1], s) << "step " << s;
        }
    }
    // The combined merge candidate pairs: every ordered pair of distinct
    // candidates 0..3, in the standard's order.
    const int8_t l0[12] = {0, 1, 0, 2, 1, 2, 0, 3, 1, 3, 2, 3};
    const int8_t l1[12] = {1, 0, 2, 0, 2, 1, 3, 0, 3, 1, 3, 2};
    for (int i = 0; i < 12; i++) {
        EXPECT_EQ(g_iMergeCombineList0[i], l0[i]);
        EXPECT_EQ(g_iMergeCombineList1[i], l1[i]);
    }
}
