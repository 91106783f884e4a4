// Early-skip kernels: the verdict against a model built from the 2x2 means
// and the portable transforms (threshold equal to the largest coefficient
// passes, one below fails), the SSSE3 kernels against their portable twins
// on random, smooth and extreme blocks with guarded scratch, and the means.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "KernelHarness.h"
#include "commonGlobeVar.h"
#include "earlySkip.h"
#include "transform.h"

using namespace h265_codec;
using kernel_test::GuardedBuffer;
using kernel_test::KernelRng;

namespace {

struct KernelCase {
    const char* name;
    int B;  // block size
    EarlySkipCheckFunc portable;
    EarlySkipCheckFunc simd;
};

const KernelCase kKernels[] = {
    {"4x4", 4, EarlySkipCheck4x4_c, EarlySkipCheck4x4_ssse3},
    {"8x8", 8, EarlySkipCheck8x8_c, EarlySkipCheck8x8_ssse3},
    {"16x16", 16, EarlySkipCheck16x16_c, EarlySkipCheck16x16_ssse3},
    {"32x32", 32, EarlySkipCheck32x32_c, EarlySkipCheck32x32_ssse3},
};

// Returns how many int16_t values of scratch each kernel may use: 48 for B = 4, otherwise three
// (B/2)x(B/2) arrays. For example, B = 8 also gives 48 and B = 32 gives 3 * 16 * 16 = 768; the
// tests check that guards around exactly this many values stay intact.
size_t scratchValues(int B) { return B == 4 ? 48 : 3 * size_t(B / 2) * (B / 2); }

// Largest coefficient magnitude of the block's test transform, computed from
// the definition: plain residual and 4-point DCT for B = 4, else residual of
// the rounded 2x2 means and the (B/2)-point DCT.
int modelMaxCoefficient(const uint8_t* src, const uint8_t* pred, int srcStride, int predStride, int B) {
    // H is the side of the block that gets transformed: 4 when B = 4, otherwise B/2 (8 gives 4, 16
    // gives 8, 32 gives 16).
    const int H = B == 4 ? 4 : B / 2;
    std::vector<int16_t> resi(H * H), coef(H * H), tmp(H * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < H; ++x) {
            if (B == 4) {
                resi[y * H + x] = int16_t(src[y * srcStride + x] - pred[y * predStride + x]);
                continue;
            }
            int s = 0, p = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    s += src[(2 * y + dy) * srcStride + 2 * x + dx];
                    p += pred[(2 * y + dy) * predStride + 2 * x + dx];
                }
            // Takes the difference of the two rounded means, not the mean of the differences. For
            // example, src 1, 2, 3, 4 gives (10 + 2) / 4 = 3.
            resi[y * H + x] = int16_t(((s + 2) / 4) - ((p + 2) / 4));
        }
    // Both B = 4 and B = 8 give H = 4, so the first two entries are the same 4-point transform.
    const H265DctFunc dct[4] = {H265_2dDct4x4_c, H265_2dDct4x4_c, H265_2dDct8x8_c, H265_2dDct16x16_c};
    const int idx = B == 4 ? 0 : (B == 8 ? 1 : (B == 16 ? 2 : 3));
    dct[idx](resi.data(), coef.data(), H, H, tmp.data());
    int m = 0;
    // The verdict model: any threshold at or above this largest magnitude should pass.
    for (int16_t c : coef) m = std::max(m, std::abs(int(c)));
    return m;
}

// fillPair chooses the content from seed % 4, so each kind appears in turn across the seeds.
enum class Content { Noise, Smooth, Extreme, NearlyEqual };

void fillPair(KernelRng& rng, Content kind, uint8_t* src, uint8_t* pred, size_t n) {
    switch (kind) {
        case Content::Noise: rng.pixels(src, n); rng.pixels(pred, n); break;
        case Content::Smooth: rng.smoothPixels(src, n); rng.smoothPixels(pred, n); break;
        case Content::Extreme: rng.extremePixels(src, n); rng.extremePixels(pred, n); break;
        case Content::NearlyEqual:
            rng.smoothPixels(src, n);
            // Keeps the prediction within 3 of the source, clamped to 0..255, so the largest
            // coefficient stays small.
            for (size_t i = 0; i < n; ++i) pred[i] = uint8_t(std::clamp(src[i] + rng.uniform(-3, 3), 0, 255));
            break;
    }
}

class EarlySkipKernels : public ::testing::TestWithParam<KernelCase> {
protected:
    // Each test starts from the common tables set for the detected CPU features, and set-up must
    // report 0.
    void SetUp() override { ASSERT_EQ(initCommonGlobeVar(cpu_feature_detect_alter()), 0u); }
};

TEST_P(EarlySkipKernels, VerdictFollowsTheLargestCoefficient) {
    const KernelCase& k = GetParam();
    const int stride = 64;
    // Both kernels read the blocks with stride 64, so fillPair fills the whole buffer, including
    // the columns past B.
    GuardedBuffer<uint8_t> src(stride * k.B), pred(stride * k.B);
    GuardedBuffer<int16_t> scratch(scratchValues(k.B));
    for (int seed = 0; seed < 60; ++seed) {
        KernelRng rng(seed);
        fillPair(rng, Content(seed % 4), src.data(), pred.data(), src.size());
        const int m = modelMaxCoefficient(src.data(), pred.data(), stride, stride, k.B);
        for (EarlySkipCheckFunc f : {k.portable, k.simd}) {
            EXPECT_EQ(f(src.data(), pred.data(), stride, stride, m, scratch.data()), 1) << seed;
            // When m is 0 there is no smaller threshold that could fail, so the check for m - 1 is
            // skipped.
            if (m > 0) {
                EXPECT_EQ(f(src.data(), pred.data(), stride, stride, m - 1, scratch.data()), 0) << seed;
            }
            ASSERT_TRUE(scratch.guardsIntact()) << seed;
        }
    }
}

TEST_P(EarlySkipKernels, SimdEqualsPortable) {
    const KernelCase& k = GetParam();
    // The 16x16 and 32x32 SIMD kernels need aligned rows; the smaller ones are
    // also tried on rows that start one byte past a 16-byte boundary.
    const int misalign = k.B <= 8 ? 1 : 0;
    // For B <= 8 the strides 17 and 21 are odd and move each row's alignment. The larger sizes
    // keep multiples of 16 (32 and 48) for their aligned rows.
    const int strides[2] = {64, k.B <= 8 ? k.B + 13 : k.B + 16};
    for (int stride : strides) {
        GuardedBuffer<uint8_t> src(size_t(stride) * k.B, misalign), pred(size_t(stride) * k.B, misalign);
        GuardedBuffer<int16_t> scratchC(scratchValues(k.B)), scratchS(scratchValues(k.B));
        int passes = 0, fails = 0;
        for (int seed = 0; seed < 300; ++seed) {
            KernelRng rng(seed + 1000);
            fillPair(rng, Content(seed % 4), src.data(), pred.data(), src.size());
            // Usually picks a threshold from 0..300. When the first draw is -2 it picks from
            // -5..40000 instead, so negative and very large thresholds are also compared.
            const int thr = rng.uniform(-2, 3) == -2 ? rng.uniform(-5, 40000) : rng.uniform(0, 300);
            const int32_t c = k.portable(src.data(), pred.data(), stride, stride, thr, scratchC.data());
            const int32_t s = k.simd(src.data(), pred.data(), stride, stride, thr, scratchS.data());
            // The portable and SIMD kernels use separate scratch buffers, so the SIMD kernel
            // cannot depend on values left behind by the portable one.
            ASSERT_EQ(c, s) << "seed " << seed << " threshold " << thr << " stride " << stride;
            ASSERT_TRUE(scratchC.guardsIntact());
            ASSERT_TRUE(scratchS.guardsIntact());
            ASSERT_TRUE(src.guardsIntact() && pred.guardsIntact());
            (c ? passes : fails)++;
        }
        // Both verdicts were exercised.
        EXPECT_GT(passes, 10);
        // If fewer than about 10 verdicts go each way, the threshold range no longer tests the
        // boundary.
        EXPECT_GT(fails, 10);
        kernel_test::benchmarkPair(std::string("EarlySkipCheck") + k.name,
                                   [&] { k.portable(src.data(), pred.data(), stride, stride, 100, scratchC.data()); },
                                   [&] { k.simd(src.data(), pred.data(), stride, stride, 100, scratchS.data()); });
    }
}

// Names the instances B4, B8, B16 and B32 after each case's block size.
INSTANTIATE_TEST_SUITE_P(Sizes, EarlySkipKernels, ::testing::ValuesIn(kKernels),
                         [](const auto& info) { return std::string("B") + std::to_string(info.param.B); });

TEST(EarlySkipKernels, EqualBlocksAlwaysPassAndOneStrongDifferenceFails) {
    ASSERT_EQ(initCommonGlobeVar(cpu_feature_detect_alter()), 0u);
    for (const KernelCase& k : kKernels) {
        alignas(16) uint8_t src[32 * 32], pred[32 * 32];
        std::vector<int16_t> scratch(scratchValues(k.B));
        // The blocks are identical and the pattern i * 7 wraps modulo 256, so the residual is zero
        // everywhere and threshold 0 passes.
        for (int i = 0; i < 32 * 32; ++i) src[i] = pred[i] = uint8_t(i * 7);
        for (EarlySkipCheckFunc f : {k.portable, k.simd}) {
            EXPECT_EQ(f(src, pred, 32, 32, 0, scratch.data()), 1) << k.name;
            // A whole 2x2 group (one sample for 4x4) raised by 100 moves the
            // reduced residual by 100 at one position.
            pred[0] = uint8_t(pred[0] + 100);
            // With stride 32, samples 0, 1, 32 and 33 form the top-left 2x2 group, so its rounded
            // mean rises by 100.
            if (k.B > 4) pred[1] += 100, pred[32] += 100, pred[33] += 100;
            EXPECT_EQ(f(src, pred, 32, 32, 10, scratch.data()), 0) << k.name;
            EXPECT_EQ(f(src, pred, 32, 32, 20000, scratch.data()), 1) << k.name;
            // Restores pred before the next kernel of the pair, which expects identical blocks
            // again.
            std::copy(src, src + 32 * 32, pred);
        }
    }
}

// AveOnPel_c takes the samples, the stride and log2 of the side, and returns the rounded mean,
// (sum + half) >> (2 * log2n).
TEST(EarlySkipMeans, RoundedMeanOfSquareBlocks) {
    struct Case {
        std::vector<uint8_t> samples;  // row by row, n x n
        int log2n;
        int mean;
    };
    const Case cases[] = {
        {{1, 2, 3, 4}, 1, 3},           // (10 + 2) >> 2
        {{0, 0, 0, 1}, 1, 0},           // (1 + 2) >> 2
        {{0, 0, 1, 1}, 1, 1},           // (2 + 2) >> 2: halves round up
        {{255, 255, 255, 254}, 1, 255},
        {{9}, 0, 9},
        {std::vector<uint8_t>(16, 200), 2, 200},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8}, 2, 1},  // (8 + 8) >> 4
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}, 2, 0},
    };
    for (const Case& c : cases) {
        const int n = 1 << c.log2n;
        EXPECT_EQ(AveOnPel_c(c.samples.data(), n, c.log2n), c.mean) << int(c.samples.back());
    }
    // The stride is honoured: a 2x2 block inside a wider plane.
    const uint8_t plane[] = {10, 20, 99, 99, 30, 40, 99, 99};
    // With stride 4 the block is 10, 20, 30, 40, so (100 + 2) >> 2 = 25 and the 99s are not read.
    EXPECT_EQ(AveOnPel_c(plane, 4, 1), 25);
}

TEST(EarlySkipTables, BlockSizeByPlaneSize) {
    const int8_t expected[5] = {4, 8, 8, 16, 32};
    // Sizes 1 and 2 both map to 8, which matches the dispatch table where both use the 8x8 kernel.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(g_iEarlySkipBlockSize[i], expected[i]) << i;
}

}  // namespace
