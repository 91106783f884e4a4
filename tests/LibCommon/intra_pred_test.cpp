// Intra predictors: the portable table against the decoder's intra sample
// prediction for all modes, sizes, planes and plain / smoothed references;
// the SSSE3 table against the portable one; the table layout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KernelHarness.h"
#include "hevcReference.h"
#include "intraPred.h"
#include "kernelInputs.h"

using namespace h265_codec;
using kernel_test::GuardedBlock;
using kernel_test::KernelRng;
using kernel_test::RefArray;
using kernel_test::RefStyle;

namespace {

using Table = IntraPredFunc[2][4][35];

void fillTable(bool ssse3, Table& out) {
    CPU_INFO_ALTER cpu{};
    cpu.bSSE2 = 1;
    cpu.bSSSE3 = uint8_t(ssse3);
    InitIntraPredFunction(cpu);
    std::memcpy(out, g_IntraPredFunction, sizeof(Table));
}

std::string where(int plane, int n, int mode, int seed) {
    return std::string(plane ? "chroma" : "luma") + " N=" + std::to_string(n) + " mode " + std::to_string(mode) +
           " seed " + std::to_string(seed);
}

constexpr uint8_t kMarker = 0xE7;

// Runs a predictor into an N x N block of a destination with the callers'
// stride (64 luma, 32 chroma) prefilled with a marker.
void predictInto(IntraPredFunc fn, GuardedBlock<uint8_t>& dst, uint8_t* centre, int mode, int log2n, bool filter) {
    dst.buf.fill(kMarker);
    fn(dst.data(), dst.stride, centre, mode, log2n, filter);
}

bool onlyBlockWritten(GuardedBlock<uint8_t>& dst, int n) {
    for (int y = 0; y < n; ++y)
        for (int x = n; x < dst.stride; ++x)
            if (dst.at(x, y) != kMarker) return false;
    return dst.intact();
}

}  // namespace

// Every portable table entry equals the standard's prediction: luma with the
// boundary filters, chroma without; plain and smoothed reference arrays.
TEST(IntraPredPortable, MatchesDecoderPrediction) {
    Table table;
    fillTable(false, table);
    for (int log2n = 2; log2n <= 5; ++log2n) {
        const int n = 1 << log2n;
        for (int plane = 0; plane < 2; ++plane) {
            const int stride = plane ? 32 : 64;
            for (int seed = 0; seed < 12; ++seed) {
                KernelRng rng(seed * 97 + log2n * 5 + plane);
                RefArray plain(n), smooth(n);
                kernel_test::fillReference(rng, plain, kernel_test::kAllRefStyles[seed % 6]);
                kernel_test::smoothReference(plain, smooth);
                for (int mode = 0; mode < 35; ++mode)
                    for (RefArray* ref : {&plain, &smooth}) {
                        GuardedBlock<uint8_t> dst(n, stride);
                        // Exactly sized heap copy: reads outside c[-2N .. 2N] trip the sanitizer.
                        std::vector<uint8_t> exact(ref->centre() - 2 * n, ref->centre() + 2 * n + 1);
                        predictInto(table[plane][log2n - 2][mode], dst, exact.data() + 2 * n, mode, log2n, plane == 0);
                        const auto expect = hevc_ref::predict(ref->neighbours(), mode, plane);
                        for (int y = 0; y < n; ++y)
                            for (int x = 0; x < n; ++x)
                                ASSERT_EQ(dst.at(x, y), expect[y * n + x]) << where(plane, n, mode, seed) << " x" << x << " y" << y;
                        ASSERT_TRUE(onlyBlockWritten(dst, n)) << where(plane, n, mode, seed);
                        ASSERT_TRUE(ref->intact());
                    }
            }
        }
    }
}

// The boundary filters of modes 10 and 26 clip to 0 and 255.
TEST(IntraPredPortable, EdgeFiltersClip) {
    struct Case { int top0, left, corner, expect; };
    const Case cases[] = {{0, 0, 255, 0}, {255, 255, 0, 255}, {100, 50, 60, 95}, {100, 61, 60, 100}};
    for (const Case& c : cases) {
        const int n = 8;
        RefArray ref(n);
        std::memset(ref.centre() - 2 * n, c.left, size_t(2 * n));
        std::memset(ref.centre() + 1, c.top0, size_t(2 * n));
        ref.centre()[0] = uint8_t(c.corner);
        std::vector<uint8_t> out(n * n);
        IntraPredAngVer0_26_c(out.data(), n, ref.centre(), 26, 3, true);
        for (int y = 0; y < n; ++y) EXPECT_EQ(out[y * n], c.expect) << "mode 26 row " << y;
        // Mode 10 mirrors it: the left sample plays the top's role.
        std::memset(ref.centre() - 2 * n, c.top0, size_t(2 * n));
        std::memset(ref.centre() + 1, c.left, size_t(2 * n));
        IntraPredAngHor0_10_c(out.data(), n, ref.centre(), 10, 3, true);
        for (int x = 0; x < n; ++x) EXPECT_EQ(out[x], c.expect) << "mode 10 column " << x;
    }
}

// Mode 18 puts the corner on the diagonal; 32x32 never filters.
TEST(IntraPredPortable, DiagonalAndUnfilteredLargeBlocks) {
    KernelRng rng(3);
    for (int log2n = 2; log2n <= 5; ++log2n) {
        const int n = 1 << log2n;
        RefArray ref(n);
        rng.pixels(ref.centre() - 2 * n, size_t(4 * n + 1));
        std::vector<uint8_t> out(n * n), out2(n * n);
        IntraPredAngVerMinus_18_c(out.data(), n, ref.centre(), 18, log2n, true);
        for (int y = 0; y < n; ++y) EXPECT_EQ(out[y * n + y], ref.centre()[0]);
        if (n == 32)
            for (auto fn : {IntraPredDC_1_c, IntraPredAngHor0_10_c, IntraPredAngVer0_26_c}) {
                const int mode = fn == IntraPredDC_1_c ? 1 : fn == IntraPredAngHor0_10_c ? 10 : 26;
                fn(out.data(), n, ref.centre(), mode, log2n, true);
                fn(out2.data(), n, ref.centre(), mode, log2n, false);
                EXPECT_EQ(out, out2) << mode;
            }
    }
}

// Every SSSE3 table entry writes the portable block for the way the table is
// called, for every kind of reference array; the filter argument is ignored.
TEST(IntraPredSimd, EveryEntryEqualsPortable) {
    Table portable, simd;
    fillTable(false, portable);
    fillTable(true, simd);
    for (int log2n = 2; log2n <= 5; ++log2n) {
        const int n = 1 << log2n;
        for (int plane = 0; plane < 2; ++plane) {
            const int stride = plane ? 32 : 64;
            for (int seed = 0; seed < 36; ++seed) {
                KernelRng rng(seed * 131 + log2n * 7 + plane);
                RefArray ref(n);
                kernel_test::fillReference(rng, ref, kernel_test::kAllRefStyles[seed % 6]);
                for (int mode = 0; mode < 35; ++mode) {
                    GuardedBlock<uint8_t> expect(n, stride), got(n, stride), flipped(n, stride);
                    predictInto(portable[plane][log2n - 2][mode], expect, ref.centre(), mode, log2n, plane == 0);
                    predictInto(simd[plane][log2n - 2][mode], got, ref.centre(), mode, log2n, plane == 0);
                    ASSERT_TRUE(expect.sameAs(got)) << where(plane, n, mode, seed) << " first diff at "
                                                    << expect.buf.firstDifference(got.buf);
                    ASSERT_TRUE(onlyBlockWritten(got, n)) << where(plane, n, mode, seed);
                    predictInto(simd[plane][log2n - 2][mode], flipped, ref.centre(), mode, log2n, plane != 0);
                    ASSERT_TRUE(flipped.sameAs(got)) << "filter argument changed " << where(plane, n, mode, seed);
                    // From a heap block of exactly 4N + 1 samples, so the
                    // sanitizer build catches reads outside c[-2N .. 2N].
                    std::vector<uint8_t> exact(ref.centre() - 2 * n, ref.centre() + 2 * n + 1);
                    predictInto(simd[plane][log2n - 2][mode], flipped, exact.data() + 2 * n, mode, log2n, plane == 0);
                    ASSERT_TRUE(flipped.sameAs(got)) << where(plane, n, mode, seed);
                    ASSERT_TRUE(ref.intact());
                }
            }
            // Timings: every luma entry, and the chroma entries that have
            // kernels of their own.
            KernelRng rng(n);
            RefArray ref(n);
            kernel_test::fillReference(rng, ref, RefStyle::Smooth);
            GuardedBlock<uint8_t> dst(n, stride);
            for (int mode = 0; mode < 35; ++mode) {
                if (plane == 1 && simd[1][log2n - 2][mode] == simd[0][log2n - 2][mode]) continue;
                IntraPredFunc c = portable[plane][log2n - 2][mode], s = simd[plane][log2n - 2][mode];
                kernel_test::benchmarkPair(
                    std::string("intra_") + (plane ? "chroma_" : "") + std::to_string(n) + "x" + std::to_string(n) +
                        "_mode" + std::to_string(mode),
                    [&] { c(dst.data(), stride, ref.centre(), mode, log2n, plane == 0); },
                    [&] { s(dst.data(), stride, ref.centre(), mode, log2n, plane == 0); });
            }
        }
    }
}

TEST(IntraPredDispatch, TableLayout) {
    Table portable, simd;
    fillTable(false, portable);
    fillTable(true, simd);
    for (int s = 0; s < 4; ++s)
        for (int m = 0; m < 35; ++m) {
            ASSERT_NE(portable[0][s][m], nullptr);
            // Portable: both halves equal, one kernel per group for all sizes.
            EXPECT_EQ(portable[1][s][m], portable[0][s][m]);
            EXPECT_EQ(portable[0][s][m], portable[0][0][m]);
            EXPECT_NE(simd[0][s][m], portable[0][s][m]) << s << " " << m;
            const bool chromaKernel = s < 3 && (m == 1 || m == 10 || m == 26);
            if (chromaKernel) EXPECT_NE(simd[1][s][m], simd[0][s][m]) << s << " " << m;
            else EXPECT_EQ(simd[1][s][m], simd[0][s][m]) << s << " " << m;
        }
    EXPECT_EQ(portable[0][0][1], IntraPredDC_1_c);
    EXPECT_EQ(portable[0][2][5], IntraPredAngHorPlus_3_9_c);
    EXPECT_EQ(portable[0][3][20], IntraPredAngVerMinus_19_25_c);
    // Per-mode SSSE3 kernels for modes 19..25 and 27..33 below 32x32, one
    // grouped kernel at 32x32.
    EXPECT_NE(simd[0][1][27], simd[0][1][28]);
    EXPECT_EQ(simd[0][3][27], simd[0][3][28]);
    EXPECT_EQ(simd[0][1][3], simd[0][1][9]);
}
