// Intra reference loaders against the decoder's substitution process for
// every availability pattern and every partial below-left / above-right count.
#include <gtest/gtest.h>

#include <vector>

#include "KernelHarness.h"
#include "hevcReference.h"
#include "intraRef.h"
#include "kernelInputs.h"

using namespace h265_codec;
using kernel_test::GuardedBuffer;
using kernel_test::KernelRng;
using kernel_test::RefArray;

namespace {

// A reconstructed-picture neighbourhood: the block sits at (48, 48) of a
// 128 x 128 picture with random samples, so every neighbour exists in memory.
struct Picture {
    static constexpr int kStride = 128;
    GuardedBuffer<uint8_t> pix{size_t(kStride * kStride)};
    explicit Picture(KernelRng& rng) { rng.pixels(pix.data(), pix.size()); }
    uint8_t* at(int x, int y) { return pix.data() + (48 + y) * kStride + 48 + x; }
};

}  // namespace

TEST(IntraRefLoad, ImpossibleCombinationsAreNull) {
    for (int idx = 0; idx < 16; ++idx) {
        const bool lbWithoutLeft = (idx & INTRA_AVAIL_BELOW_LEFT) && !(idx & INTRA_AVAIL_LEFT);
        const bool trWithoutTop = (idx & INTRA_AVAIL_ABOVE_RIGHT) && !(idx & INTRA_AVAIL_TOP);
        EXPECT_EQ(g_IntraPredLoadRefFunction[idx] == nullptr, lbWithoutLeft || trWithoutTop) << idx;
    }
}

// Every loader writes exactly c[-2N .. 2N] and equals the substitution of
// the standard for its availability, at every count of the partial sides.
// Sides that are not available are passed as null pointers: a loader that
// read them would crash.
TEST(IntraRefLoad, MatchesSubstitutionProcess) {
    for (int n : {4, 8, 16, 32}) {
        for (int idx = 0; idx < 16; ++idx) {
            const IntraPredLoadRefFunc fn = g_IntraPredLoadRefFunction[idx];
            if (!fn) continue;
            const bool left = idx & INTRA_AVAIL_LEFT, top = idx & INTRA_AVAIL_TOP;
            const bool lb = idx & INTRA_AVAIL_BELOW_LEFT, tr = idx & INTRA_AVAIL_ABOVE_RIGHT;
            KernelRng rng(n * 1000 + idx);
            Picture pic(rng);
            for (int nLB = 0; nLB <= (lb ? n : 0); ++nLB)
                for (int nTR = 0; nTR <= (tr ? n : 0); ++nTR) {
                    RefArray ref(n);
                    ref.buf.fill(0x3C);
                    // The available samples are handed over in heap blocks of
                    // exactly their size, so the sanitizer build catches any
                    // read of a sample the counts exclude.
                    const int topCount = n + (tr ? nTR : 0), leftCount = n + (lb ? nLB : 0);
                    std::vector<uint8_t> topRow(pic.at(0, -1), pic.at(0, -1) + topCount);
                    std::vector<uint8_t> leftCol(size_t((leftCount - 1) * Picture::kStride + 1));
                    for (int k = 0; k < leftCount; ++k) leftCol[size_t(k * Picture::kStride)] = *pic.at(-1, k);
                    std::vector<uint8_t> corner(1, *pic.at(-1, -1));
                    // Counts of sides that are absent are garbage on purpose.
                    fn(top ? topRow.data() : nullptr, left ? leftCol.data() : nullptr, Picture::kStride,
                       (left && top) ? corner.data() : nullptr, ref.centre(), n, lb ? nLB : 9999, tr ? nTR : -9999);
                    ASSERT_TRUE(ref.intact()) << "wrote outside c[-2N..2N], N=" << n << " idx " << idx;

                    hevc_ref::Neighbours p;
                    p.nTbS = n;
                    p.left.resize(2 * n);
                    p.top.resize(2 * n);
                    p.corner = *pic.at(-1, -1);
                    std::vector<bool> aL(2 * n), aT(2 * n);
                    for (int i = 0; i < 2 * n; ++i) {
                        p.left[i] = *pic.at(-1, i);
                        p.top[i] = *pic.at(i, -1);
                        aL[i] = left && i < n + nLB;
                        aT[i] = top && i < n + nTR;
                    }
                    const auto expect = hevc_ref::substitute(p, aL, aT, left && top);
                    const auto got = ref.neighbours();
                    ASSERT_EQ(got.corner, expect.corner) << "N=" << n << " idx " << idx;
                    ASSERT_EQ(got.left, expect.left) << "N=" << n << " idx " << idx << " nLB " << nLB;
                    ASSERT_EQ(got.top, expect.top) << "N=" << n << " idx " << idx << " nTR " << nTR;
                }
        }
    }
}

TEST(IntraRefLoad, SpotValues) {
    const int n = 8;
    KernelRng rng(5);
    Picture pic(rng);
    RefArray ref(n);
    // Nothing available: 4N + 1 samples of 128.
    g_IntraPredLoadRefFunction[0](nullptr, nullptr, 0, nullptr, ref.centre(), n, 0, 0);
    for (int k = -2 * n; k <= 2 * n; ++k) EXPECT_EQ(ref.centre()[k], 128);
    // Only the top: corner and the whole left side take top sample 0, the
    // above-right run repeats top sample N-1.
    g_IntraPredLoadRefFunction[INTRA_AVAIL_TOP](pic.at(0, -1), nullptr, 0, nullptr, ref.centre(), n, 0, 0);
    for (int k = -2 * n; k <= 0; ++k) EXPECT_EQ(ref.centre()[k], *pic.at(0, -1));
    for (int k = n + 1; k <= 2 * n; ++k) EXPECT_EQ(ref.centre()[k], *pic.at(n - 1, -1));
    // Only the left: corner and the top take left sample 0.
    g_IntraPredLoadRefFunction[INTRA_AVAIL_LEFT](nullptr, pic.at(-1, 0), Picture::kStride, nullptr, ref.centre(), n, 0, 0);
    for (int k = 0; k <= 2 * n; ++k) EXPECT_EQ(ref.centre()[k], *pic.at(-1, 0));
    for (int k = n + 1; k <= 2 * n; ++k) EXPECT_EQ(ref.centre()[-k], *pic.at(-1, n - 1));
    // Everything with full counts is a plain copy.
    g_IntraPredLoadRefFunction[15](pic.at(0, -1), pic.at(-1, 0), Picture::kStride, pic.at(-1, -1), ref.centre(), n, n, n);
    EXPECT_EQ(ref.centre()[0], *pic.at(-1, -1));
    for (int i = 0; i < 2 * n; ++i) {
        EXPECT_EQ(ref.centre()[1 + i], *pic.at(i, -1));
        EXPECT_EQ(ref.centre()[-1 - i], *pic.at(-1, i));
    }
}
