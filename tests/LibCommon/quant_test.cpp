// Quantisation: per-QP parameters, the dead-zone quantisers, the flat
// dequantiser against the decoder's scaling process, the 4x4 transform-skip
// path, SSSE3 twins against the portable kernels, and the dispatch tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "KernelHarness.h"
#include "hevcReference.h"
#include "kernelInputs.h"
#include "quant.h"
#include "transform.h"

using namespace h265_codec;
using kernel_test::GuardedBlock;
using kernel_test::GuardedBuffer;
using kernel_test::KernelRng;

namespace {

// Kernel tables indexed by log2 size minus 2, from 4x4 at index 0 to 32x32 at index 3.
const H265QuantFunc kQuantC[4] = {H265Quant4x4_c, H265Quant8x8_c, H265Quant16x16_c, H265Quant32x32_c};
const H265QuantFunc kQuantSimd[4] = {H265Quant4x4_ssse3, H265Quant8x8_ssse3, H265Quant16x16_ssse3,
                                     H265Quant32x32_ssse3};
const H265DeQuantFunc kDeQuantC[4] = {H265DeQuant4x4_c, H265DeQuant8x8_c, H265DeQuant16x16_c, H265DeQuant32x32_c};
const H265DeQuantFunc kDeQuantSimd[4] = {H265DeQuant4x4_ssse3, H265DeQuant8x8_ssse3, H265DeQuant16x16_ssse3,
                                         H265DeQuant32x32_ssse3};

// The parameters the mode decision passes for a block of log2 size L.
struct KernelArgs {
    // Narrowed to int16 for the kernels; the parameter test checks that the dequantiser's scale
    // fits.
    int16_t scale;
    int add;
    int shift;
};
KernelArgs quantArgs(const QuantParam& p, int log2n) {
    const int shift = p.iQuantShift - log2n;
    return {int16_t(p.iQuantScale), p.iRoundFactor << (shift - 9), shift};
}
// Dequantiser arguments: shift = log2n + iDeQuantShiftOffset, and add is half of 1 << shift. With
// the offset of -1 the parameter test expects, 4x4 gives shift 1 and add 1; log2n >= 2 keeps shift
// - 1 from going negative.
KernelArgs dequantArgs(const QuantParam& p, int log2n) {
    const int shift = log2n + p.iDeQuantShiftOffset;
    return {int16_t(p.iDeQuantScale), 1 << (shift - 1), shift};
}

// Reference level: |c| times scale, plus add, shifted, with the sign restored and clipped to
// int16. For QP 0, 32x32 and c = 32767 this is scale 26214, shift 16, add 171 << 7 = 21888, so
// (858954138 + 21888) >> 16 = 13106.
int expectedLevel(int c, const KernelArgs& a) {
    const int level = (std::abs(c) * a.scale + a.add) >> a.shift;
    return hevc_ref::clip3(-32768, 32767, c < 0 ? -level : level);
}

}  // namespace

// Expected fields for chosen QPs and slice types, then a sweep that ties the quantiser record's
// dequant fields to the separate dequant getter.
TEST(QuantParamTest, DerivedFromQpAndSliceType) {
    struct Case { int qp, sliceType, scale, shift, round, deScale; };
    const Case cases[] = {
        {0, 2, 26214, 21, 171, 40},  {51, 1, 18396, 29, 85, 14592}, {51, 0, 18396, 29, 85, 14592},
        {22, 2, 16384, 24, 171, 512}, {27, 1, 18396, 25, 85, 912},  {37, 2, 23302, 27, 171, 2880},
    };
    for (const Case& c : cases) {
        QuantParam p{};
        // In these cases slice type 2 gives round factor 171 and types 0 and 1 give 85; at QP 51
        // types 0 and 1 agree on every field.
        H265_GetBaseQuantParam(c.qp, c.sliceType, &p);
        EXPECT_EQ(p.iQuantScale, c.scale) << c.qp;
        EXPECT_EQ(p.iQuantShift, c.shift) << c.qp;
        EXPECT_EQ(p.iRoundFactor, c.round) << c.qp;
        EXPECT_EQ(p.iDeQuantScale, c.deScale) << c.qp;
        EXPECT_EQ(p.iDeQuantShiftOffset, -1) << c.qp;
    }
    // For every QP 0..51 both getters must agree on the dequant scale and shift offset, and the
    // scale must fit the int16_t that KernelArgs stores.
    for (int qp = 0; qp <= 51; ++qp) {
        QuantParam p{};
        H265_GetBaseQuantParam(qp, 2, &p);
        int shiftOffset = 0, scale = 0;
        H265_GetBaseDeQuantParam(qp, shiftOffset, scale);
        EXPECT_EQ(shiftOffset, p.iDeQuantShiftOffset);
        EXPECT_EQ(scale, p.iDeQuantScale);
        EXPECT_LE(p.iDeQuantScale, 32767) << "passed to the kernels as int16";
    }
}

// Quantised levels by formula, on cases that matter.
TEST(QuantTest, PortableLevelsAndCount) {
    // Sparse blocks: listed positions carry values and all others are 0, with the expected nonzero
    // levels and their count.
    struct Case {
        const char* name;
        int qp, sliceType, log2n;
        std::vector<std::pair<int, int>> coefs;  // (position, value); the rest is 0
        std::vector<std::pair<int, int>> levels; // expected nonzero levels
        int count;
    };
    // For sign symmetry at QP 22, P slice, 4x4: (1000 * 16384 + (85 << 13)) >> 22 = 4, and -1000
    // mirrors it to -4.
    const Case cases[] = {
        {"all zero", 30, 2, 3, {}, {}, 0},
        {"qp0 32x32 max", 0, 2, 5, {{0, 32767}}, {{0, 13106}}, 1},
        {"sign symmetry", 22, 1, 2, {{0, 1000}, {5, -1000}}, {{0, 4}, {5, -4}}, 2},
        // (171 * 16384 + (171 << 13)) >> 22 = 1, with 85 << 13 it is 0.
        {"I slice rounds up", 22, 2, 2, {{3, 171}, {9, -171}}, {{3, 1}, {9, -1}}, 2},
        {"P slice dead zone", 22, 1, 2, {{3, 171}, {9, -171}}, {}, 0},
    };
    for (const Case& c : cases) {
        QuantParam p{};
        H265_GetBaseQuantParam(c.qp, c.sliceType, &p);
        const KernelArgs a = quantArgs(p, c.log2n);
        const int n = 1 << c.log2n;
        // The portable and SSSE3 members must both meet the same expectations.
        for (const H265QuantFunc fn : {kQuantC[c.log2n - 2], kQuantSimd[c.log2n - 2]}) {
            // Output is prefilled with 7, so every position, zeros included, must be written.
            std::vector<int16_t> coef(n * n, 0), out(n * n, 7);
            for (auto [pos, v] : c.coefs) coef[pos] = int16_t(v);
            // The return value is the number of nonzero levels.
            EXPECT_EQ(fn(coef.data(), out.data(), n, a.scale, a.add, a.shift), c.count) << c.name;
            std::vector<int16_t> expect(n * n, 0);
            for (auto [pos, v] : c.levels) expect[pos] = int16_t(v);
            EXPECT_EQ(out, expect) << c.name;
            // Each listed position is also checked against expectedLevel, tying the hand-written
            // levels to the formula.
            for (auto [pos, v] : c.coefs) EXPECT_EQ(out[pos], expectedLevel(v, a)) << c.name;
        }
    }
}

// Quantising a buffer onto itself must give the same levels and count as writing to a separate
// output.
TEST(QuantTest, InPlaceEqualsSeparateOutput) {
    for (int log2n = 2; log2n <= 5; ++log2n) {
        const int n = 1 << log2n;
        KernelRng rng(log2n);
        QuantParam p{};
        H265_GetBaseQuantParam(17, 2, &p);
        const KernelArgs a = quantArgs(p, log2n);
        for (const H265QuantFunc fn : {kQuantC[log2n - 2], kQuantSimd[log2n - 2]}) {
            // Blocks have n rows of stride 32, so for n < 32 the columns past n are left out of
            // the comparison.
            std::vector<int16_t> coef(n * 32), out(n * 32, 0);
            rng.coefficients(coef.data(), coef.size());
            std::vector<int16_t> inPlace = coef;
            const int c1 = fn(coef.data(), out.data(), 32, a.scale, a.add, a.shift);
            // The same pointer serves as input and output.
            const int c2 = fn(inPlace.data(), inPlace.data(), 32, a.scale, a.add, a.shift);
            EXPECT_EQ(c1, c2);
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) ASSERT_EQ(out[y * 32 + x], inPlace[y * 32 + x]);
        }
    }
}

// Dequantisation with the callers' parameters is the decoder's scaling
// process with flat scaling lists, at every QP and size.
TEST(DeQuantTest, PortableMatchesDecoderScaling) {
    // Every size and QP: random levels go through the portable dequantiser and are compared with
    // hevc_ref::scaleCoefficients using flat lists.
    for (int log2n = 2; log2n <= 5; ++log2n) {
        const int n = 1 << log2n;
        for (int qp = 0; qp <= 51; ++qp) {
            KernelRng rng(qp * 4 + log2n);
            QuantParam p{};
            // Slice type cycles 0, 1, 2 with the QP; the dequant arguments come from the same
            // record the callers use.
            H265_GetBaseQuantParam(qp, qp % 3, &p);
            const KernelArgs a = dequantArgs(p, log2n);
            GuardedBlock<int16_t> levels(n, n + 8), out(n, n + 8);
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    // Picks 0 and 1 force the int16 extremes to reach saturation; otherwise levels
                    // lie in -2000..2000.
                    const int pick = rng.uniform(0, 9);
                    levels.at(x, y) = int16_t(pick == 0 ? 32767 : pick == 1 ? -32768 : rng.uniform(-2000, 2000));
                }
            // The reference takes a packed int block, so levels are copied out of the strided
            // buffer.
            std::vector<int> lv(n * n);
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) lv[y * n + x] = levels.at(x, y);
            const auto expect = hevc_ref::scaleCoefficients(lv, n, qp);
            H265DeQuantFunc fn = kDeQuantC[log2n - 2];
            // Input and output share the stride.
            fn(levels.data(), out.data(), levels.stride, a.scale, a.add, a.shift);
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) ASSERT_EQ(out.at(x, y), expect[y * n + x]) << "qp " << qp << " N " << n;
            // Guards around the output block catch writes past its rows.
            ASSERT_TRUE(out.intact());
        }
    }
}

// 4x4 arguments with the QP 51 scale 14592, add 1 and shift 1. A level of 1 gives (14592 + 1) >> 1
// = 7296, while 32767 and -32768 overflow 16 bits and must saturate.
TEST(DeQuantTest, SaturatesToSixteenBits) {
    for (const H265DeQuantFunc fn : {kDeQuantC[0], kDeQuantSimd[0]}) {
        std::vector<int16_t> lv(16, 0), out(16, 0);
        lv[0] = 32767;
        lv[1] = -32768;
        lv[2] = 1;
        fn(lv.data(), out.data(), 4, 14592, 1, 1);
        EXPECT_EQ(out[0], 32767);
        EXPECT_EQ(out[1], -32768);
        EXPECT_EQ(out[2], 7296);
    }
}

// Transform-skip quantiser on 4 rows of stride 8: it multiplies the residual by 32 in place and
// writes the 4x4 quantiser's levels for those values.
TEST(TransformSkipTest, QuantisesThirtyTwoTimesResidualInPlace) {
    for (int qp : {0, 22, 37, 51}) {
        KernelRng rng(qp);
        QuantParam p{};
        H265_GetBaseQuantParam(qp, 2, &p);
        std::vector<int16_t> res(4 * 8), out(4 * 8, 0);
        rng.residuals(res.data(), res.size());
        const std::vector<int16_t> original = res;
        // Takes the raw iQuantShift and iRoundFactor, not the KernelArgs that quantArgs derives.
        const int count = H265TransSkipQuant4x4_c(res.data(), out.data(), 8, p.iQuantScale, p.iQuantShift, p.iRoundFactor);
        // Same levels as the 4x4 quantiser on 32 * residual.
        const KernelArgs a = quantArgs(p, 2);
        int expectCount = 0;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const int i = y * 8 + x;
                EXPECT_EQ(res[i], original[i] * 32);
                // expectedLevel with 4x4 arguments applies the same dead-zone quantisation as the
                // 4x4 kernel.
                const int level = expectedLevel(original[i] * 32, a);
                EXPECT_EQ(out[i], level);
                expectCount += level != 0;
            }
        EXPECT_EQ(count, expectCount);
        // Index 4 is column 4 of row 0, outside the 4-wide block, and must keep its value.
        EXPECT_EQ(res[4], original[4]) << "outside the 4x4 block";
    }
}

// Transform-skip reconstruction is the decoder's scaling plus the
// transform-skip residual (d << 7 + 2048) >> 12, then construction.
TEST(TransformSkipTest, ReconstructionMatchesDecoder) {
    // QPs 0, 3, ..., 51 with eight seeds each; seed 0 uses only the int16 extremes.
    for (int qp = 0; qp <= 51; qp += 3) {
        for (int seed = 0; seed < 8; ++seed) {
            KernelRng rng(qp * 16 + seed);
            QuantParam p{};
            H265_GetBaseQuantParam(qp, 2, &p);
            std::vector<int16_t> levels(4 * 8), tmp(4 * 8);
            for (auto& l : levels) l = int16_t(seed == 0 ? (rng.uniform(0, 1) ? 32767 : -32768) : rng.uniform(-300, 300));
            std::vector<uint8_t> pred(4 * 32), dst(4 * 32);
            rng.pixels(pred.data(), pred.size());
            std::vector<int> lv(16);
            std::vector<uint8_t> pr(16);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) {
                    lv[y * 4 + x] = levels[y * 8 + x];
                    pr[y * 4 + x] = pred[y * 32 + x];
                }
            // Reference chain: flat scaling, then the transform-skip residual, then prediction
            // plus residual.
            const auto expect = hevc_ref::reconstruct(pr, hevc_ref::transformSkipResidual(hevc_ref::scaleCoefficients(lv, 4, qp)));
            // In place, as the callers reconstruct.
            dst = pred;
            // Prediction and destination are the same buffer with stride 32, levels have stride 8,
            // and tmp is scratch of 4 rows by 8.
            H265DeQuantITransSkip4x4_c(levels.data(), dst.data(), dst.data(), 8, 32, 32, tmp.data(), p.iDeQuantScale,
                                       p.iDeQuantShiftOffset);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) ASSERT_EQ(dst[y * 32 + x], expect[y * 4 + x]) << "qp " << qp;
            // Row 0 past column 3 must keep the prediction.
            for (int x = 4; x < 32; ++x) ASSERT_EQ(dst[x], pred[x]);
        }
    }
}

// The SSSE3 quantisers and dequantisers equal their portable twins.
TEST(QuantSimd, EqualsPortable) {
    // For each size, QP and seed, SSSE3 is compared with portable for quantisation and then for
    // dequantisation of the portable levels.
    for (int log2n = 2; log2n <= 5; ++log2n) {
        const int n = 1 << log2n;
        for (int qp = 0; qp <= 51; ++qp)
            for (int seed = 0; seed < 6; ++seed) {
                KernelRng rng(qp * 64 + seed * 4 + log2n);
                QuantParam p{};
                // Odd seeds use slice type 2 and even seeds type 1, so both round factors are
                // exercised.
                H265_GetBaseQuantParam(qp, seed % 2 ? 2 : 1, &p);
                // Stride is n plus 8 times uniform(0, 2), so the SIMD members see both packed and
                // padded rows.
                const int stride = n + 8 * rng.uniform(0, 2);
                GuardedBlock<int16_t> in(n, stride), outC(n, stride), outS(n, stride);
                // Three input styles by seed: full coefficients, sparse large values, or
                // coefficients bounded by 400.
                if (seed % 3 == 0) rng.coefficients(in.data(), in.buf.size());
                else if (seed % 3 == 1) rng.sparseCoefficients(in.data(), in.buf.size(), 32767, 3);
                else rng.coefficients(in.data(), in.buf.size(), 400);
                KernelArgs a = quantArgs(p, log2n);
                const int cC = kQuantC[log2n - 2](in.data(), outC.data(), stride, a.scale, a.add, a.shift);
                const int cS = kQuantSimd[log2n - 2](in.data(), outS.data(), stride, a.scale, a.add, a.shift);
                ASSERT_EQ(cC, cS) << "qp " << qp << " N " << n;
                ASSERT_TRUE(outC.sameAs(outS)) << "qp " << qp << " N " << n;
                ASSERT_TRUE(outS.intact());
                // Dequantise the levels back (full int16 range inputs too).
                if (seed % 3 == 0) for (size_t i = 0; i < in.buf.size(); ++i) outC.buf[i] = int16_t(rng.uniform(-32768, 32767));
                GuardedBlock<int16_t> deC(n, stride), deS(n, stride);
                a = dequantArgs(p, log2n);
                kDeQuantC[log2n - 2](outC.data(), deC.data(), stride, a.scale, a.add, a.shift);
                kDeQuantSimd[log2n - 2](outC.data(), deS.data(), stride, a.scale, a.add, a.shift);
                ASSERT_TRUE(deC.sameAs(deS)) << "qp " << qp << " N " << n;
                ASSERT_TRUE(deS.intact());
            }
        // Timings at QP 30 on transform-like coefficients.
        QuantParam p{};
        H265_GetBaseQuantParam(30, 2, &p);
        GuardedBlock<int16_t> in(n, n), out(n, n);
        KernelRng(n).sparseCoefficients(in.data(), in.buf.size(), 2000, 3);
        // Timing inputs use QP 30 quantiser and dequantiser arguments for the same size.
        const KernelArgs q = quantArgs(p, log2n), d = dequantArgs(p, log2n);
        const std::string size = std::to_string(n) + "x" + std::to_string(n);
        kernel_test::benchmarkPair("quant_" + size,
                                   [&] { return kQuantC[log2n - 2](in.data(), out.data(), n, q.scale, q.add, q.shift); },
                                   [&] { return kQuantSimd[log2n - 2](in.data(), out.data(), n, q.scale, q.add, q.shift); });
        kernel_test::benchmarkPair("dequant_" + size,
                                   [&] { kDeQuantC[log2n - 2](in.data(), out.data(), n, d.scale, d.add, d.shift); },
                                   [&] { kDeQuantSimd[log2n - 2](in.data(), out.data(), n, d.scale, d.add, d.shift); });
    }
}

// A quantise / dequantise / inverse transform round trip through the
// tables reproduces a block closely at a low QP.
TEST(QuantSimd, RoundTripThroughTablesIsClose) {
    // Forces SSE2 and SSSE3, so the tables installed below hold the SIMD members.
    CPU_INFO_ALTER cpu{};
    cpu.bSSE2 = cpu.bSSSE3 = 1;
    InitDCT_Function(cpu);
    InitQuantFunction(cpu);
    InitDeQuantFunction(cpu);
    for (int log2n = 2; log2n <= 5; ++log2n) {
        const int n = 1 << log2n;
        KernelRng rng(log2n);
        std::vector<uint8_t> orig(n * n), pred(n * n, 128), rec(n * n);
        rng.smoothPixels(orig.data(), orig.size());
        std::vector<int16_t> res(n * n), coef(n * n), tmp(n * n);
        // The prediction is flat 128, so the residual is orig - 128.
        for (int i = 0; i < n * n; ++i) res[i] = int16_t(orig[i] - 128);
        QuantParam p{};
        // QP 4 keeps the quantisation error within the tolerance of 2.
        H265_GetBaseQuantParam(4, 2, &p);
        // DCT tables are indexed by log2n - 1, while the quant tables use log2n - 2.
        g_H265_2dDct_Func[log2n - 1](res.data(), coef.data(), n, n, tmp.data());
        KernelArgs a = quantArgs(p, log2n);
        // Quantised and then dequantised in place in coef.
        g_QuantFuncs[log2n - 2](coef.data(), coef.data(), n, a.scale, a.add, a.shift);
        a = dequantArgs(p, log2n);
        g_DeQuantFuncs[log2n - 2](coef.data(), coef.data(), n, a.scale, a.add, a.shift);
        // The inverse transform adds the residual to the prediction and writes rec.
        g_H265_2dIDct_Func[log2n - 1](coef.data(), rec.data(), pred.data(), n, n, n, tmp.data());
        for (int i = 0; i < n * n; ++i) ASSERT_NEAR(rec[i], orig[i], 2) << n;
    }
}

// SSE4.1 is set in both passes, so the tables must switch only on the SSSE3 flag.
TEST(QuantDispatch, TablesFollowSsse3Flag) {
    for (int ssse3 = 0; ssse3 <= 1; ++ssse3) {
        CPU_INFO_ALTER cpu{};
        cpu.bSSE2 = 1;
        cpu.bSSE41 = 1;
        cpu.bSSSE3 = uint8_t(ssse3);
        InitQuantFunction(cpu);
        InitDeQuantFunction(cpu);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(g_QuantFuncs[i], ssse3 ? kQuantSimd[i] : kQuantC[i]);
            EXPECT_EQ(g_DeQuantFuncs[i], ssse3 ? kDeQuantSimd[i] : kDeQuantC[i]);
        }
    }
}
