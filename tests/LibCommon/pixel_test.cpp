// Pixel kernels: residuals, block copies, 8-to-16 conversion and the
// bi-prediction average.  Portable members against the formulas, SSE2
// members against their portable twins with guarded destinations.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "H265InterpolationModel.h"
#include "KernelHarness.h"
#include "pixel.h"

using namespace h265_codec;
using kernel_test::GuardedBuffer;
using kernel_test::KernelRng;

namespace {

constexpr size_t kCap = 64 * 80 + 64;  // every destination fits in this many elements

// Benchmark label for a square block, e.g. 16 gives "16x16".
std::string sizeName(int n) { return std::to_string(n) + "x" + std::to_string(n); }

// ---- residual ---------------------------------------------------------------

struct ResidualCase { int n; CalcResidualFunc portable; CalcResidualFunc simd; };
// One row per block size, holding the portable template and its SSE2 twin. The 4x4 row has no
// twin, so the SSE2 test skips it while the portable test still covers it.
const ResidualCase kResidualCases[] = {
    {4, H265_CalResidual<4>, nullptr},
    {8, H265_CalResidual<8>, calc_residual_8x8_sse2},
    {16, H265_CalResidual<16>, calc_residual_16x16_sse2},
    {32, H265_CalResidual<32>, calc_residual_32x32_sse2},
    {64, H265_CalResidual<64>, calc_residual_64x64_sse2},
};

// Portable residuals against pic - pred, with input strides equal to the block width, 64 and 96,
// so that both packed and padded source rows are read. The output is always packed with stride n.
TEST(PixelResidual, PortableIsPictureMinusPrediction) {
    for (const auto& c : kResidualCases) {
        for (int stride : {c.n, 64, 96}) {
            // Seed from size and stride, so each pair gets its own repeatable data, e.g. n = 8 and
            // stride 64 give seed 120.
            KernelRng rng(c.n * 7 + stride);
            // Inputs hold n rows of stride bytes; only the first n bytes of each row belong to the
            // block.
            std::vector<uint8_t> pic(stride * c.n), pred(stride * c.n);
            rng.pixels(pic.data(), pic.size());
            rng.pixels(pred.data(), pred.size());
            // Pin the extremes into the first row.
            pic[0] = 255, pred[0] = 0, pic[1] = 0, pred[1] = 255, pic[2] = pred[2] = 77;
            // Output has exactly n * n elements, so a write past the block reaches the guards
            // checked at the end.
            GuardedBuffer<int16_t> out(c.n * c.n);
            c.portable(out.data(), pic.data(), pred.data(), stride);
            // The pinned samples show the output is signed 16-bit: 255 - 0 = 255 and 0 - 255 =
            // -255 would not survive an 8-bit or unsigned result, and equal samples give 0.
            EXPECT_EQ(out[0], 255);
            EXPECT_EQ(out[1], -255);
            EXPECT_EQ(out[2], 0);
            // Output index y * n + x against input index y * stride + x: the kernel must compact
            // strided rows into a packed block.
            for (int y = 0; y < c.n; ++y)
                for (int x = 0; x < c.n; ++x)
                    ASSERT_EQ(out[y * c.n + x], pic[y * stride + x] - pred[y * stride + x]) << c.n;
            EXPECT_TRUE(out.guardsIntact());
        }
    }
}

// SSE2 residuals against their portable twins on 20 seeds per size, then a timing at stride 64.
TEST(PixelResidual, Sse2MatchesPortable) {
    for (const auto& c : kResidualCases) {
        if (!c.simd) continue;
        for (int seed = 0; seed < 20; ++seed) {
            KernelRng rng(seed);
            // Odd seeds use stride 64. Even seeds use 32, 64 or 96, plus 64 for the 64x64 block so
            // the stride never drops below the width; e.g. n = 64, seed 4 gives 32 * 2 + 64 = 128.
            const int stride = seed % 2 ? 64 : 32 * (1 + seed % 3) + (c.n <= 32 ? 0 : 64);
            GuardedBuffer<uint8_t> pic(stride * c.n), pred(stride * c.n);
            // Seeds 0, 3, 6, ... fill the picture with extremePixels and the rest with pixels; the
            // prediction always uses pixels.
            if (seed % 3 == 0) rng.extremePixels(pic.data(), pic.size());
            else rng.pixels(pic.data(), pic.size());
            rng.pixels(pred.data(), pred.size());
            GuardedBuffer<int16_t> expected(c.n * c.n), actual(c.n * c.n);
            c.portable(expected.data(), pic.data(), pred.data(), stride);
            c.simd(actual.data(), pic.data(), pred.data(), stride);
            // Both outputs come from the same inputs; on failure the size and seed are printed
            // with the first differing index.
            ASSERT_EQ(actual.firstDifference(expected), -1) << c.n << " seed " << seed;
            ASSERT_TRUE(actual.guardsIntact()) << c.n;
        }
        // Timing at the CTB cache's luma stride.
        GuardedBuffer<uint8_t> pic(64 * c.n), pred(64 * c.n);
        // Both timed members use the same smooth data at stride 64 and write into the same packed
        // output.
        GuardedBuffer<int16_t> out(c.n * c.n);
        KernelRng(c.n).smoothPixels(pic.data(), pic.size());
        KernelRng(c.n + 1).smoothPixels(pred.data(), pred.size());
        // benchmarkPair gets a name and two callables, portable first.
        kernel_test::benchmarkPair("residual_" + sizeName(c.n),
                                   [&] { c.portable(out.data(), pic.data(), pred.data(), 64); },
                                   [&] { c.simd(out.data(), pic.data(), pred.data(), 64); });
    }
}

// ---- block copies ------------------------------------------------------------

struct SquareCopyCase { int n; BlockCopyU8AlignFunc portable; BlockCopyU8AlignFunc simd; };
// Square 8-bit copies. The 4x4 and 8x8 rows have no SIMD twin and are exercised only in their
// portable form.
const SquareCopyCase kSquareCopyCases[] = {
    {4, blockcpy_u8_4x4_align_c, nullptr},
    {8, blockcpy_u8_8xn_c<8>, nullptr},
    {16, blockcpy_c<unsigned char, 16, 16>, blockcpy_16x16_u8_sse2_T},
    {32, blockcpy_c<unsigned char, 32, 32>, blockcpy_32x32_u8_sse2_T},
    {64, blockcpy_c<unsigned char, 64, 64>, blockcpy_64x64_u8_sse2_T},
};

// Copies exactly the N x N block: the rest of the destination keeps its
// sentinel and the guards stay intact.  Strides differ on both sides.
TEST(PixelBlockCopy, SquareU8CopiesExactlyTheBlock) {
    // Both members of a row run the same check; a null twin is skipped.
    for (const auto& c : kSquareCopyCases) {
        for (BlockCopyU8AlignFunc f : {c.portable, c.simd}) {
            if (!f) continue;
            KernelRng rng(c.n);
            // Source stride 72 and destination stride 80 both exceed the widest block and differ
            // from each other, so a kernel that used one stride for both sides would misplace
            // rows.
            const int srcStride = 64 + 8, dstStride = 64 + 16;
            std::vector<uint8_t> src(srcStride * c.n);
            rng.pixels(src.data(), src.size());
            GuardedBuffer<uint8_t> dst(dstStride * c.n);
            // Sentinel 0xCC marks bytes the copy must not touch.
            dst.fill(0xCC);
            f(dst.data(), src.data(), dstStride, srcStride);
            // Every byte of each destination row is checked, including the 80 - n padding bytes:
            // block bytes equal the source, and the rest keep 0xCC.
            for (int y = 0; y < c.n; ++y)
                for (int x = 0; x < dstStride; ++x)
                    ASSERT_EQ(dst[y * dstStride + x], x < c.n ? src[y * srcStride + x] : 0xCC) << c.n;
            EXPECT_TRUE(dst.guardsIntact()) << c.n;
        }
        // Timing only where an SSE2 member exists.
        if (!c.simd) continue;
        // Timing between two CTB-cache buffers of stride 64.
        GuardedBuffer<uint8_t> src(64 * 64), dst(64 * 64);
        KernelRng(c.n).pixels(src.data(), src.size());
        kernel_test::benchmarkPair("blockcpy_u8_" + sizeName(c.n), [&] { c.portable(dst.data(), src.data(), 64, 64); },
                                   [&] { c.simd(dst.data(), src.data(), 64, 64); });
    }
}

// Contiguous 16-bit copies with no stride: n * n elements from one packed buffer to another. In
// every row the SSE2 template argument equals n * n / 64.
struct I16CopyCase { int n; BlockCopyI16Func portable; BlockCopyI16Func simd; };
const I16CopyCase kI16CopyCases[] = {
    {4, blockcpy_continu_c<short, 4, 4>, blockcpy_4x4_i16_sse2},
    {8, blockcpy_continu_c<short, 8, 8>, blockcpy_NxN_i16_sse2_T<1>},
    {16, blockcpy_continu_c<short, 16, 16>, blockcpy_NxN_i16_sse2_T<4>},
    {32, blockcpy_continu_c<short, 32, 32>, blockcpy_NxN_i16_sse2_T<16>},
    {64, blockcpy_continu_c<short, 64, 64>, blockcpy_NxN_i16_sse2_T<64>},
};

// Every row of the table has both members, so no null check is needed before calling.
TEST(PixelBlockCopy, I16CopiesNxNElements) {
    for (const auto& c : kI16CopyCases) {
        for (BlockCopyI16Func f : {c.portable, c.simd}) {
            KernelRng rng(c.n);
            GuardedBuffer<int16_t> src(c.n * c.n), dst(c.n * c.n);
            rng.coefficients(src.data(), src.size());
            f(dst.data(), src.data());
            // Content equality over all n * n elements, then the guards confirm nothing past them
            // was written.
            EXPECT_TRUE(dst.sameAs(src)) << c.n;
            EXPECT_TRUE(dst.guardsIntact()) << c.n;
        }
        // Timing buffers are packed n * n, as the copy expects.
        GuardedBuffer<int16_t> src(c.n * c.n), dst(c.n * c.n);
        kernel_test::benchmarkPair("blockcpy_i16_" + sizeName(c.n), [&] { c.portable(dst.data(), src.data()); },
                                   [&] { c.simd(dst.data(), src.data()); });
    }
}

// Width copies take a height; rowsPerStep is the height step the sweep uses, and the 4-wide row
// has no SIMD twin.
struct WidthCopyCase { int w; int rowsPerStep; BlockCopyU8Func portable; BlockCopyU8Func simd; };
const WidthCopyCase kWidthCopyCases[] = {
    {4, 2, blockcpy_u8_w4_align_c, nullptr},
    {8, 4, blockcpy_u8_unalign_c<8>, blockcpy_w8_u8_sse2},
    {16, 8, blockcpy_u8_unalign_c<16>, blockcpy_w16_u8_sse2},
    {32, 4, blockcpy_u8_unalign_c<32>, blockcpy_w32_u8_sse2},
    {64, 2, blockcpy_u8_unalign_c<64>, blockcpy_w64_u8_sse2},
};

TEST(PixelBlockCopy, WidthCopiesCopyHeightRows) {
    for (const auto& c : kWidthCopyCases) {
        for (BlockCopyU8Func f : {c.portable, c.simd}) {
            if (!f) continue;
            // Heights 0 to 64 in steps of rowsPerStep, e.g. width 16 sweeps 0, 8, ..., 64; h = 0
            // must leave the destination untouched.
            for (int h = 0; h <= 64; h += c.rowsPerStep) {
                KernelRng rng(c.w + h);
                const int srcStride = 100, dstStride = 64 + 16;
                // One extra byte, so that a source read from offset 1 still has 64 full rows of
                // stride 100.
                std::vector<uint8_t> src(srcStride * 64 + 1);
                rng.pixels(src.data(), src.size());
                GuardedBuffer<uint8_t> dst(dstStride * 64);
                dst.fill(0xCC);
                // Source starts one byte past the buffer's start, so the kernel cannot count on
                // aligned loads.
                f(dst.data(), src.data() + 1, dstStride, srcStride, h);  // unaligned source
                // All 64 rows are checked, not just h, so rows below the copied height must keep
                // the sentinel.
                for (int y = 0; y < 64; ++y)
                    for (int x = 0; x < dstStride; ++x)
                        ASSERT_EQ(dst[y * dstStride + x], (y < h && x < c.w) ? src[1 + y * srcStride + x] : 0xCC)
                            << "w" << c.w << " h" << h;
                EXPECT_TRUE(dst.guardsIntact());
            }
        }
        if (!c.simd) continue;
        // Timing as motion compensation calls it: a square block from an
        // unaligned position of a padded 1080p reference into the prediction
        // buffer (stride 64).
        const int refStride = 1920 + 160;
        std::vector<uint8_t> ref(size_t(refStride) * 66);
        KernelRng(c.w).smoothPixels(ref.data(), ref.size());
        GuardedBuffer<uint8_t> dst(64 * 64);
        // Block starts at row 1, column 37: the odd column gives unaligned source rows.
        const uint8_t* block = ref.data() + refStride + 37;
        // Height equals width, so each timing copies a square block.
        kernel_test::benchmarkPair("blockcpy_w" + std::to_string(c.w) + "_h" + std::to_string(c.w),
                                   [&] { c.portable(dst.data(), block, 64, refStride, c.w); },
                                   [&] { c.simd(dst.data(), block, 64, refStride, c.w); });
    }
}

// Entry 0 of the width table copies 4 rows of 2 bytes whatever the height.
TEST(PixelBlockCopy, Width2CopiesFourRowsWhateverTheHeight) {
    // Heights 0, 1, 4 and 8 share one expectation, so the result must not depend on h.
    for (int h : {0, 1, 4, 8}) {
        uint8_t src[4 * 8];
        // Source bytes 1..32 are all nonzero, so a copied byte can be told apart from an untouched
        // destination byte.
        for (int i = 0; i < 32; ++i) src[i] = uint8_t(i + 1);
        GuardedBuffer<uint8_t> dst(8 * 8);
        // Both strides are 8, so rows of the 4x8 source map one to one onto destination rows.
        blockcpy_u8_2x4_align_c(dst.data(), src, 8, 8, h);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) ASSERT_EQ(dst[y * 8 + x], (y < 4 && x < 2) ? src[y * 8 + x] : 0) << h;
        EXPECT_TRUE(dst.guardsIntact());
    }
}

// ---- 8-to-16 conversion and bi-prediction average --------------------------

struct Copy8to16Case { int w; int rowsPerStep; InterpCopy8to16Func portable; InterpCopy8to16Func simd; };
// 8-bit to 16-bit conversions; rowsPerStep sets the small heights tried, and the 2-wide row has no
// SIMD twin.
const Copy8to16Case kCopy8to16Cases[] = {
    {2, 1, InterpolateCopy8to16_c<2>, nullptr},
    {4, 4, InterpolateCopy8to16_c<4>, InterpolateCopy8to16_w4_sse2},
    {8, 4, InterpolateCopy8to16_c<8>, InterpolateCopy8to16_w8_sse2},
    {16, 4, InterpolateCopy8to16_c<16>, InterpolateCopy8to16_w16_sse2},
    {32, 2, InterpolateCopy8to16_c<32>, InterpolateCopy8to16_w32_sse2},
    {64, 1, InterpolateCopy8to16_c<64>, InterpolateCopy8to16_w64_sse2},
};

// Each sample maps to v * 64 - 8192, so 0 gives -8192 and 255 gives 16320 - 8192 = 8128. Source
// stride 67 is odd, and destination stride 80 leaves 80 - w sentinel columns per row.
TEST(PixelConvert8to16, MapsToOffsetIntermediates) {
    for (const auto& c : kCopy8to16Cases) {
        for (InterpCopy8to16Func f : {c.portable, c.simd}) {
            if (!f) continue;
            // Three heights per width, e.g. width 32 tries 2, 8 and 64.
            for (int h : {c.rowsPerStep, 4 * c.rowsPerStep, 64}) {
                KernelRng rng(c.w * 100 + h);
                const int srcStride = 67;
                std::vector<uint8_t> src(srcStride * 64);
                rng.pixels(src.data(), src.size());
                src[0] = 0, src[1] = 255;
                GuardedBuffer<int16_t> dst(80 * 64);
                // Sentinel 0x1234 must survive in every element outside the w x h block.
                dst.fill(0x1234);
                f(dst.data(), src.data(), 80, srcStride, h);
                EXPECT_EQ(dst[0], -8192);
                EXPECT_EQ(dst[1], 8128);
                for (int y = 0; y < 64; ++y)
                    for (int x = 0; x < 80; ++x)
                        ASSERT_EQ(dst[y * 80 + x], (y < h && x < c.w) ? src[y * srcStride + x] * 64 - 8192 : 0x1234)
                            << "w" << c.w << " h" << h;
                EXPECT_TRUE(dst.guardsIntact());
            }
        }
        if (!c.simd) continue;
        // A 2080-byte stride as in the copy timing. Reading from offset 5 keeps rows unaligned,
        // and w rows of w samples fit within the 64 rows.
        std::vector<uint8_t> src(size_t(2080) * 64);
        KernelRng(c.w).smoothPixels(src.data(), src.size());
        GuardedBuffer<int16_t> dst(64 * 64);
        kernel_test::benchmarkPair("copy8to16_w" + std::to_string(c.w) + "_h" + std::to_string(c.w),
                                   [&] { c.portable(dst.data(), src.data() + 5, 64, 2080, c.w); },
                                   [&] { c.simd(dst.data(), src.data() + 5, 64, 2080, c.w); });
    }
}

// Bi-prediction averages two 16-bit sources into 8-bit output; the 2-wide row has no SIMD twin.
struct BiCase { int w; int rowsPerStep; DefaultWeightedBiFunc portable; DefaultWeightedBiFunc simd; };
const BiCase kBiCases[] = {
    {2, 1, DefaultWeightedBi_c<2>, nullptr},
    {4, 4, DefaultWeightedBi_c<4>, DefaultWeightedBi_w4_sse2},
    {8, 4, DefaultWeightedBi_c<8>, DefaultWeightedBi_w8_sse2},
    {16, 2, DefaultWeightedBi_c<16>, DefaultWeightedBi_w16_sse2},
    {32, 1, DefaultWeightedBi_c<32>, DefaultWeightedBi_w32_sse2},
    {64, 1, DefaultWeightedBi_c<64>, DefaultWeightedBi_w64_sse2},
};

// Portable against the standard's default weighted bi-prediction (the
// intermediates here carry the -8192 offset), SSE2 against portable, over the
// whole intermediate range and beyond (to reach the clipping on both sides).
TEST(PixelBiAverage, MatchesStandardAndTwins) {
    // For each width the heights are rowsPerStep, 8 and 64. The portable member is checked against
    // the model at every height and the SIMD twin against the portable one.
    for (const auto& c : kBiCases) {
        for (int h : {c.rowsPerStep, 8, 64}) {
            KernelRng rng(c.w * 31 + h);
            GuardedBuffer<int16_t> s0(80 * 64), s1(80 * 64);
            for (size_t i = 0; i < s0.size(); ++i) {
                // After adding back the 8192 offset, s0 spans -6120 to 22440.
                s0[i] = int16_t(rng.uniform(-14312, 14248));
                // When uniform(0, 7) returns 0, s1 takes any int16 value, which drives sums past
                // both clipping limits; otherwise it stays in the range s0 uses.
                s1[i] = int16_t(rng.uniform(0, 7) == 0 ? rng.uniform(-32768, 32767) : rng.uniform(-14312, 14248));
            }
            // Destinations have stride 72 and sources stride 80; the strides differ, so mixing
            // them up would misplace rows.
            GuardedBuffer<uint8_t> expected(72 * 64), actual(72 * 64);
            expected.fill(0xCC);
            actual.fill(0xCC);
            // Argument order is dst, src0, src1, dst stride, src stride, height.
            c.portable(expected.data(), s0.data(), s1.data(), 72, 80, h);
            // biPrediction takes intermediates without the offset, hence the + 8192 on each
            // operand.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < c.w; ++x)
                    ASSERT_EQ(expected[y * 72 + x],
                              h265_model::biPrediction(s0[y * 80 + x] + 8192, s1[y * 80 + x] + 8192));
            // Without a twin only the portable check runs; the continue moves on to the next
            // height.
            if (!c.simd) continue;
            c.simd(actual.data(), s0.data(), s1.data(), 72, 80, h);
            ASSERT_EQ(actual.firstDifference(expected), -1) << "w" << c.w << " h" << h;
            EXPECT_TRUE(actual.guardsIntact());
            // The timing runs once per width, on the 64-row pass, with both strides 64 and a
            // square height, which fits the buffers allocated above.
            if (h != 64) continue;
            kernel_test::benchmarkPair("bi_average_w" + std::to_string(c.w) + "_h" + std::to_string(c.w),
                                       [&] { c.portable(expected.data(), s0.data(), s1.data(), 64, 64, c.w); },
                                       [&] { c.simd(actual.data(), s0.data(), s1.data(), 64, 64, c.w); });
        }
    }
}

// The cases fit (a + b + 16448) >> 7 clipped to 0..255. For example, -64 + 0 gives 16384 >> 7 =
// 128, 16320 + 0 gives 256 and clips to 255, and 8128 + 8128 gives 32704 >> 7 = 255.
TEST(PixelBiAverage, ClipBoundariesAndRoundTrip) {
    struct Case { int16_t a, b; uint8_t out; };
    // 32767 + 32767 and -32768 + -32768 need more than 16 bits before the shift, yet must still
    // clip to 255 and 0.
    const Case cases[] = {
        {-16448, 0, 0}, {-16449, 0, 0}, {-8224, -8225, 0}, {16319, 0, 255}, {16320, 0, 255}, {32767, 32767, 255},
        {-32768, -32768, 0}, {8128, 8128, 255}, {-8192, -8192, 0}, {-64, 0, 128},
    };
    for (const auto& bc : kBiCases) {
        for (DefaultWeightedBiFunc f : {bc.portable, bc.simd}) {
            if (!f) continue;
            for (const Case& c : cases) {
                // Every element of both sources holds the case value, and the call uses strides 64
                // with 4 rows. Only out[0] is compared.
                std::vector<int16_t> wideA(64 * 4, c.a), wideB(64 * 4, c.b);
                uint8_t out[64 * 4];
                f(out, wideA.data(), wideB.data(), 64, 64, 4);
                ASSERT_EQ(out[0], c.out) << "w" << bc.w << " " << c.a << "+" << c.b;
            }
            // Averaging two conversions of the same block gives the block back.
            for (int s = 0; s < 256; s += 64) {
                uint8_t src[64 * 4];
                for (int i = 0; i < 64 * 4; ++i) src[i] = uint8_t(s + i % 64);
                int16_t mid[64 * 4];
                // Converted with the 64-wide portable kernel for every width. Each v becomes v *
                // 64 - 8192, and averaging two copies gives (2 * (v * 64 - 8192) + 16448) >> 7 =
                // (128 v + 64) >> 7 = v.
                InterpolateCopy8to16_c<64>(mid, src, 64, 64, 4);
                uint8_t out[64 * 4];
                f(out, mid, mid, 64, 64, 4);
                // A w-wide kernel writes only the first w columns of each row, so only those are
                // compared.
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < bc.w; ++x) ASSERT_EQ(out[y * 64 + x], src[y * 64 + x]);
            }
        }
    }
}

}  // namespace
