// SAD, four-neighbour SAD and SSE kernels: portable members against the
// formulas and the extreme values, SIMD members against the portable ones
// over widths, row counts, strides and alignments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "KernelHarness.h"
#include "sad.h"

using namespace h265_codec;
using kernel_test::GuardedBuffer;
using kernel_test::KernelRng;

namespace {

// Pairs each width's portable SAD template with its SSE2 kernel, and likewise the four-neighbour
// SAD members.
struct SadCase { int w; SadFunc portable; SadFunc simd; Sad4Func portable4; Sad4Func simd4; };
const SadCase kSadCases[] = {
    {4, sad_c<4>, sad_4xn_intrin_SSE2, sad4_c<4>, sad4_4xn_sse2},
    {8, sad_c<8>, sad_8xn_intrin_SSE2, sad4_c<8>, sad4_8xn_sse2},
    {16, sad_c<16>, sad_16xn_intrin_SSE2, sad4_c<16>, sad4_16xn_sse2},
    {32, sad_c<32>, sad_32xn_intrin_SSE2, sad4_c<32>, sad4_32xn_sse2},
    {64, sad_c<64>, sad_64xn_intrin_SSE2, sad4_c<64>, sad4_64xn_sse2},
};

// Pairs each square size's portable SSE template with its SSSE3 kernel.
struct SseCase { int n; SseFunc portable; SseFunc simd; };
const SseCase kSseCases[] = {
    {4, sse_c<4>, sse_4x4_intrin_SSSE3},
    {8, sse_c<8>, sse_8x8_intrin_SSSE3},
    {16, sse_c<16>, sse_16x16_intrin_SSSE3},
    {32, sse_c<32>, sse_32x32_intrin_SSSE3},
    {64, sse_c<64>, sse_64x64_intrin_SSSE3},
};

// The reference formula: sum of absolute differences over w columns and rows rows, each buffer
// with its own stride, in unsigned 32 bits.
uint32_t plainSad(const uint8_t* a, const uint8_t* b, int sa, int sb, int w, int rows) {
    uint32_t s = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < w; ++x) s += uint32_t(std::abs(a[y * sa + x] - b[y * sb + x]));
    return s;
}

// A reference picture with a one-sample border around the block area, so the
// four-neighbour kernels can read one row and column beyond.
struct RefArea {
    std::vector<uint8_t> pixels;
    int stride;
    uint8_t* block;
    // The block starts one row and one column in, so a row above and a column left exist; rows + 2
    // rows give the row below, and the extra 64 bytes cover the misalignment and the right-hand
    // column on the last row.
    RefArea(int rows, int stride_, int misalign) : pixels(size_t(stride_) * (rows + 2) + 64), stride(stride_) {
        block = pixels.data() + stride + 1 + misalign;
    }
};

TEST(Sad, PortableMatchesFormulaAndExtremes) {
    for (const auto& c : kSadCases) {
        KernelRng rng(c.w);
        std::vector<uint8_t> cur(64 * 64), ref(80 * 66);
        rng.pixels(cur.data(), cur.size());
        rng.pixels(ref.data(), ref.size());
        // Offset 81 is one row and one column into the stride-80 reference, whose 66 rows leave
        // room for a 64-row block there.
        EXPECT_EQ(c.portable(cur.data(), ref.data() + 81, 64, 80, c.w), plainSad(cur.data(), ref.data() + 81, 64, 80, c.w, c.w));
        EXPECT_EQ(c.portable(cur.data(), cur.data(), 64, 64, c.w), 0u);
        // Zero and negative row counts must give 0 rather than reading anything.
        EXPECT_EQ(c.portable(cur.data(), ref.data(), 64, 80, 0), 0u);
        EXPECT_EQ(c.portable(cur.data(), ref.data(), 64, 80, -4), 0u);
        std::vector<uint8_t> zeros(64 * 64, 0), full(64 * 64, 255);
        // All-0 against all-255 gives w * w * 255, e.g. 4096 * 255 = 1044480 at width 64 and 256 *
        // 255 = 65280 at width 16.
        EXPECT_EQ(c.portable(zeros.data(), full.data(), 64, 64, c.w), uint32_t(c.w * c.w * 255));
    }
    std::vector<uint8_t> zeros(64 * 64, 0), full(64 * 64, 255);
    EXPECT_EQ(sad_c<64>(zeros.data(), full.data(), 64, 64, 64), 1044480u);
    EXPECT_EQ(sad_16xn_intrin_SSE2(zeros.data(), full.data(), 64, 64, 16), 65280u);
    EXPECT_EQ(sad_64xn_intrin_SSE2(zeros.data(), full.data(), 64, 64, 64), 1044480u);
}

// SIMD against portable: every width, row counts 1..64 (the encoder's square
// blocks are among them), CTB-cache stride 64 on the first block and several
// strides and offsets on the second.
TEST(Sad, Sse2MatchesPortable) {
    for (const auto& c : kSadCases) {
        // Row counts start at 0 so the empty case is compared too.
        for (int rows = 0; rows <= 64; ++rows) {
            for (int refStride : {64, 32 + c.w, 2 * c.w, 208}) {
                // Strides below w + 2 leave no column either side of the block and are skipped,
                // e.g. stride 64 at width 64.
                if (refStride < c.w + 2) continue;
                // The seed combines width, rows and stride so each combination gets different,
                // repeatable data.
                KernelRng rng(c.w * 1000 + rows * 10 + refStride);
                GuardedBuffer<uint8_t> cur(64 * 64);
                RefArea ref(rows, refStride, rng.uniform(0, 15));
                // Every fifth row count, 0 included, uses extreme pixels in both buffers; the rest
                // pair smooth source pixels with random reference pixels.
                if (rows % 5 == 0) {
                    rng.extremePixels(cur.data(), cur.size());
                    rng.extremePixels(ref.pixels.data(), ref.pixels.size());
                } else {
                    rng.smoothPixels(cur.data(), cur.size());
                    rng.pixels(ref.pixels.data(), ref.pixels.size());
                }
                ASSERT_EQ(c.simd(cur.data(), ref.block, 64, refStride, rows),
                          c.portable(cur.data(), ref.block, 64, refStride, rows))
                    << "w" << c.w << " rows " << rows << " stride " << refStride;
                uint32_t expected[4], actual[4];
                c.portable4(cur.data(), ref.block, 64, refStride, rows, expected);
                c.simd4(cur.data(), ref.block, 64, refStride, rows, actual);
                for (int i = 0; i < 4; ++i)
                    ASSERT_EQ(actual[i], expected[i]) << "sad4 w" << c.w << " rows " << rows << " entry " << i;
            }
        }
        // Timing on a square block: the CTB cache's source rows (stride 64)
        // against an unaligned position of a padded 1080p reference.
        GuardedBuffer<uint8_t> cur(64 * 64);
        // Stride 2080 with an offset of 5 puts the block at an unaligned position in a wide
        // reference.
        RefArea ref(64, 2080, 5);
        KernelRng(c.w).smoothPixels(cur.data(), cur.size());
        KernelRng(c.w + 1).smoothPixels(ref.pixels.data(), ref.pixels.size());
        const std::string size = std::to_string(c.w) + "x" + std::to_string(c.w);
        kernel_test::benchmarkPair("sad_" + size, [&] { c.portable(cur.data(), ref.block, 64, 2080, c.w); },
                                   [&] { c.simd(cur.data(), ref.block, 64, 2080, c.w); });
        uint32_t out[4];
        kernel_test::benchmarkPair("sad4_" + size, [&] { c.portable4(cur.data(), ref.block, 64, 2080, c.w, out); },
                                   [&] { c.simd4(cur.data(), ref.block, 64, 2080, c.w, out); });
    }
}

// Order up, down, left, right; each a multiple of 16; flat areas give zeros.
TEST(Sad, FourNeighbourOrderAndScaling) {
    for (const auto& c : kSadCases) {
        for (Sad4Func f : {c.portable4, c.simd4}) {
            // Reference rows: value 3 * row index, so only up/down differ, and
            // columns plus a step at the left edge distinguish left from right.
            const int stride = 80, rows = c.w;
            // Reference value 3 * y + 5 in column 0 and 3 * y elsewhere; the block at row 1,
            // column 1 is copied into cur, so the centre SAD is zero.
            std::vector<uint8_t> ref(stride * (rows + 2));
            for (int y = 0; y < rows + 2; ++y)
                for (int x = 0; x < stride; ++x) ref[y * stride + x] = uint8_t(3 * y + (x == 0 ? 5 : 0));
            const uint8_t* block = ref.data() + stride + 1;
            std::vector<uint8_t> cur(64 * rows);
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < c.w; ++x) cur[y * 64 + x] = block[y * stride + x];
            uint32_t out[4];
            f(cur.data(), block, 64, stride, rows, out);
            // Shifting up or down changes every sample by 3, e.g. width 4 with 4 rows gives 3 * 16
            // = 48, scaled by 16 to 768.
            EXPECT_EQ(out[0], uint32_t(3 * c.w * rows) << 4) << "up, w" << c.w;
            EXPECT_EQ(out[1], uint32_t(3 * c.w * rows) << 4) << "down, w" << c.w;
            // Only the left shift reaches column 0, so each row's first sample differs by 5: 5 *
            // rows, times 16; the right shift stays in columns of equal value.
            EXPECT_EQ(out[2], uint32_t(5 * rows) << 4) << "left, w" << c.w;
            EXPECT_EQ(out[3], 0u) << "right, w" << c.w;
            std::vector<uint8_t> flat(80 * 80, 99);
            // A flat area of 99 gives equal neighbours in every direction.
            f(flat.data() + 81, flat.data() + 81, 80, 80, rows, out);
            for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], 0u);
            // Zero rows must clear all four outputs instead of leaving them unset.
            f(cur.data(), block, 64, stride, 0, out);
            for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], 0u);
        }
    }
}

TEST(Sse, PortableMatchesFormulaAndExtremes) {
    std::vector<uint8_t> zeros(64 * 64, 0), full(64 * 64, 255);
    // All-0 against all-255 gives 4096 * 255 * 255 = 266342400, which still fits in 32 bits.
    EXPECT_EQ(sse_c<64>(zeros.data(), full.data(), 64, 64), 266342400u);
    EXPECT_EQ(sse_64x64_intrin_SSSE3(zeros.data(), full.data(), 64, 64), 266342400u);
    for (const auto& c : kSseCases) {
        KernelRng rng(c.n);
        // b has stride 96 so the two buffers are read with different strides.
        std::vector<uint8_t> a(64 * 64), b(96 * 64);
        rng.pixels(a.data(), a.size());
        rng.pixels(b.data(), b.size());
        uint32_t expected = 0;
        for (int y = 0; y < c.n; ++y)
            for (int x = 0; x < c.n; ++x) {
                const int d = a[y * 64 + x] - b[y * 96 + x];
                expected += uint32_t(d * d);
            }
        EXPECT_EQ(c.portable(a.data(), b.data(), 64, 96), expected);
        EXPECT_EQ(c.portable(a.data(), a.data(), 64, 64), 0u);
    }
}

TEST(Sse, Ssse3MatchesPortable) {
    for (const auto& c : kSseCases) {
        for (int seed = 0; seed < 40; ++seed) {
            KernelRng rng(seed * 5 + c.n);
            // The stride cycles through 64, 32 + n, 2 * n and 240 with the seed, so every size
            // meets each stride ten times.
            const int strideB = seed % 4 == 0 ? 64 : seed % 4 == 1 ? 32 + c.n : seed % 4 == 2 ? 2 * c.n : 1920 / 8;
            GuardedBuffer<uint8_t> a(64 * 64);
            // Room for n rows of the chosen stride plus 32 bytes for the random offset below.
            std::vector<uint8_t> b(size_t(strideB) * c.n + 32);
            if (seed % 3 == 0) {
                rng.extremePixels(a.data(), a.size());
                rng.extremePixels(b.data(), b.size());
            } else {
                rng.pixels(a.data(), a.size());
                rng.pixels(b.data(), b.size());
            }
            // A random offset taken from uniform(0, 15) moves the second block off alignment.
            const uint8_t* bBlock = b.data() + rng.uniform(0, 15);
            ASSERT_EQ(c.simd(a.data(), bBlock, 64, strideB), c.portable(a.data(), bBlock, 64, strideB))
                << c.n << " seed " << seed;
        }
        // Timing between two CTB-cache buffers of stride 64.
        GuardedBuffer<uint8_t> a(64 * 64), b(64 * 64);
        // Timing uses smooth data in two stride-64 buffers, as the CTB cache holds them.
        KernelRng(c.n).smoothPixels(a.data(), a.size());
        KernelRng(c.n + 1).smoothPixels(b.data(), b.size());
        kernel_test::benchmarkPair("sse_" + std::to_string(c.n) + "x" + std::to_string(c.n),
                                   [&] { c.portable(a.data(), b.data(), 64, 64); },
                                   [&] { c.simd(a.data(), b.data(), 64, 64); });
    }
}

}  // namespace
