// Eight-neighbour half-sample and quarter-sample SAD kernels: every member
// against a plain model of the sub-sample value rule, read only inside the
// stated reference footprint, and the rounding and ordering edge cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "KernelHarness.h"
#include "subMeSad.h"

using namespace h265_codec;
using kernel_test::KernelRng;

namespace {

// ---- plain model of the sub-sample value rule ---------------------------------

int floorDiv4(int q) { return q >= 0 ? q / 4 : -((-q + 3) / 4); }
int avgUp(int a, int b) { return (a + b + 1) >> 1; }
int avgDown(int a, int b) { return (a + b) >> 1; }

// Value at quarter-sample position (qx, qy) relative to the sample at `p`.
int modelValue(const uint8_t* p, int stride, int qx, int qy) {
    const int x = floorDiv4(qx), y = floorDiv4(qy), fx = qx - 4 * x, fy = qy - 4 * y;
    auto P = [&](int i, int j) { return int(p[(y + j) * stride + x + i]); };
    if (fx % 2 == 0 && fy % 2 == 0) {  // half grid
        if (fx == 0 && fy == 0) return P(0, 0);
        if (fy == 0) return avgUp(P(0, 0), P(1, 0));
        if (fx == 0) return avgUp(P(0, 0), P(0, 1));
        return avgDown(avgUp(P(0, 0), P(1, 0)), avgUp(P(0, 1), P(1, 1)));
    }
    if (fx % 2 == 1 && fy % 2 == 1) {
        // Of the four diagonal neighbours a quarter away, the integer sample
        // and the diagonal half-sample.
        int integer = -1, diagonal = -1;
        for (int dy : {-1, 1})
            for (int dx : {-1, 1}) {
                const int nx = qx + dx, ny = qy + dy;
                const int nfx = nx - 4 * floorDiv4(nx), nfy = ny - 4 * floorDiv4(ny);
                if (nfx == 0 && nfy == 0) integer = modelValue(p, stride, nx, ny);
                if (nfx == 2 && nfy == 2) diagonal = modelValue(p, stride, nx, ny);
            }
        EXPECT_GE(integer, 0);
        EXPECT_GE(diagonal, 0);
        return avgUp(integer, diagonal);
    }
    // One coordinate odd: midway between two half-grid positions along it.
    if (fx % 2 == 1) return avgDown(modelValue(p, stride, qx - 1, qy), modelValue(p, stride, qx + 1, qy));
    return avgDown(modelValue(p, stride, qx, qy - 1), modelValue(p, stride, qx, qy + 1));
}

const int kDx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
const int kDy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

// Eight model SADs around centre (cx, cy), neighbours `step` quarter samples away.
void modelSads(const uint8_t* ref, int stride, const uint8_t* src, int w, int rows, int cx, int cy, int step,
               uint32_t* out) {
    for (int i = 0; i < 8; ++i) {
        uint32_t sum = 0;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < w; ++c)
                sum += uint32_t(std::abs(src[64 * r + c] -
                                         modelValue(ref + r * stride + c, stride, cx + step * kDx[i], cy + step * kDy[i])));
        out[i] = sum;
    }
}

// ---- members ----------------------------------------------------------------

struct Member {
    std::string name;
    SubMeMultiSadFunc fn;
    int w;
    int cx, cy;  // centre phase in quarter samples
    int step;    // 2: half-sample neighbours, 1: quarter-sample neighbours
};

std::vector<Member> allMembers() {
    return {
        {"Hpel_w8_c", SubMeHpel_8Sad_w8_c, 8, 0, 0, 2},
        {"Hpel_w8_ssse3", SubMeHpel_8Sad_w8_ssse3, 8, 0, 0, 2},
        {"Hpel_w16_c", SubMeHpel_8Sad_w16_c, 16, 0, 0, 2},
        {"Hpel_w16_ssse3", SubMeHpel_8Sad_w16_ssse3, 16, 0, 0, 2},
        {"Qpel_w8_00_c", SubMeQpel_8Sad_w8_00_c, 8, 0, 0, 1},
        {"Qpel_w8_02_c", SubMeQpel_8Sad_w8_02_c, 8, 2, 0, 1},
        {"Qpel_w8_20_c", SubMeQpel_8Sad_w8_20_c, 8, 0, 2, 1},
        {"Qpel_w8_22_c", SubMeQpel_8Sad_w8_22_c, 8, 2, 2, 1},
        {"Qpel_w16_00_c", SubMeQpel_8Sad_w16_00_c, 16, 0, 0, 1},
        {"Qpel_w16_02_c", SubMeQpel_8Sad_w16_02_c, 16, 2, 0, 1},
        {"Qpel_w16_20_c", SubMeQpel_8Sad_w16_20_c, 16, 0, 2, 1},
        {"Qpel_w16_22_c", SubMeQpel_8Sad_w16_22_c, 16, 2, 2, 1},
        {"Qpel_w8_00_ssse3", SubMeQpel_8Sad_w8_00_ssse3, 8, 0, 0, 1},
        {"Qpel_w8_02_ssse3", SubMeQpel_8Sad_w8_02_ssse3, 8, 2, 0, 1},
        {"Qpel_w8_20_ssse3", SubMeQpel_8Sad_w8_20_ssse3, 8, 0, 2, 1},
        {"Qpel_w8_22_ssse3", SubMeQpel_8Sad_w8_22_ssse3, 8, 2, 2, 1},
        {"Qpel_w16_00_ssse3", SubMeQpel_8Sad_w16_00_ssse3, 16, 0, 0, 1},
        {"Qpel_w16_02_ssse3", SubMeQpel_8Sad_w16_02_ssse3, 16, 2, 0, 1},
        {"Qpel_w16_20_ssse3", SubMeQpel_8Sad_w16_20_ssse3, 16, 0, 2, 1},
        {"Qpel_w16_22_ssse3", SubMeQpel_8Sad_w16_22_ssse3, 16, 2, 2, 1},
    };
}

// A reference holding exactly the member's footprint: columns -1 (or 0 when
// the centre is half a sample right) to W, rows -1 (or 0 when the centre is
// half a sample down) to rows.  A read outside is outside the allocation.
struct Footprint {
    std::unique_ptr<uint8_t[]> pixels;
    size_t count;
    int stride;
    const uint8_t* origin;
    Footprint(const Member& m, int rows, int extraStride) {
        const int left = m.cx ? 0 : 1, top = m.cy ? 0 : 1;
        const int cols = left + m.w + 1;
        stride = cols + extraStride;
        count = size_t(top + rows) * stride + cols;
        pixels.reset(new uint8_t[count]);
        origin = pixels.get() + top * stride + left;
    }
};

class SubMeSadMemberTest : public ::testing::TestWithParam<Member> {};

TEST_P(SubMeSadMemberTest, MatchesModelInsideFootprint) {
    const Member& m = GetParam();
    for (int rows = 1; rows <= 64; rows += (rows < 9 ? 1 : 11)) {
        for (int variant = 0; variant < 3; ++variant) {
            KernelRng rng(rows * 3 + variant);
            Footprint ref(m, rows, variant == 0 ? 0 : rng.uniform(1, 50));
            if (variant == 2) rng.extremePixels(ref.pixels.get(), ref.count);
            else rng.pixels(ref.pixels.get(), ref.count);
            std::unique_ptr<uint8_t[]> src(new uint8_t[size_t(rows - 1) * 64 + m.w]);
            rng.smoothPixels(src.get(), size_t(rows - 1) * 64 + m.w);
            uint32_t expected[8], actual[8];
            modelSads(ref.origin, ref.stride, src.get(), m.w, rows, m.cx, m.cy, m.step, expected);
            m.fn(ref.origin, ref.stride, src.get(), rows, actual);
            for (int i = 0; i < 8; ++i)
                ASSERT_EQ(actual[i], expected[i]) << m.name << " rows " << rows << " variant " << variant << " entry " << i;
        }
    }
}

// No rows: eight zeros, nothing read (null pointers would fault).
TEST_P(SubMeSadMemberTest, EmptyRowCountStoresZeros) {
    const Member& m = GetParam();
    for (int rows : {0, -1, -64}) {
        uint32_t out[8];
        for (uint32_t& v : out) v = 0xDEADBEEF;
        m.fn(nullptr, 64, nullptr, rows, out);
        for (uint32_t v : out) EXPECT_EQ(v, 0u) << m.name;
    }
}

// Flat areas give zeros; the largest difference gives 255 * W * rows.
TEST_P(SubMeSadMemberTest, FlatAndExtremeAreas) {
    const Member& m = GetParam();
    std::vector<uint8_t> ref(80 * 70, 77), src(64 * 64, 77);
    uint32_t out[8];
    m.fn(ref.data() + 81, 80, src.data(), 64, out);
    for (uint32_t v : out) EXPECT_EQ(v, 0u) << m.name;
    std::fill(ref.begin(), ref.end(), 0);
    std::fill(src.begin(), src.end(), 255);
    m.fn(ref.data() + 81, 80, src.data(), 64, out);
    for (uint32_t v : out) EXPECT_EQ(v, uint32_t(255 * m.w * 64)) << m.name;
}

INSTANTIATE_TEST_SUITE_P(All, SubMeSadMemberTest, ::testing::ValuesIn(allMembers()),
                         [](const auto& info) { return info.param.name; });

// ---- rounding, order and consistency ----------------------------------------

// Row -1 all 0, rows from 0 on all 1, source all 1: the up position (vertical
// half-sample, rounding up) matches everywhere; the diagonal half-samples of
// row 0 round down to 0, so up-left and up-right differ by 1 per column.
TEST(SubMeSadRules, DiagonalHalfSampleRoundsDown) {
    for (auto [fn, w] : {std::pair{SubMeHpel_8Sad_w8_c, 8}, {SubMeHpel_8Sad_w8_ssse3, 8},
                         {SubMeHpel_8Sad_w16_c, 16}, {SubMeHpel_8Sad_w16_ssse3, 16}}) {
        std::vector<uint8_t> ref(32 * 12, 1), src(64 * 8, 1);
        std::fill(ref.begin(), ref.begin() + 32, 0);
        uint32_t out[8];
        fn(ref.data() + 32 + 1, 32, src.data(), 8, out);
        EXPECT_EQ(out[1], 0u);
        EXPECT_EQ(out[0], uint32_t(w));
        EXPECT_EQ(out[2], uint32_t(w));
    }
}

// A source equal to the horizontal half-samples left of each column pins the
// result order: only entry 3 is zero.
TEST(SubMeSadRules, ResultOrderIsPinned) {
    for (auto [fn, w] : {std::pair{SubMeHpel_8Sad_w8_c, 8}, {SubMeHpel_8Sad_w8_ssse3, 8},
                         {SubMeHpel_8Sad_w16_c, 16}, {SubMeHpel_8Sad_w16_ssse3, 16}}) {
        KernelRng rng(w);
        const int stride = 40, rows = 16;
        std::vector<uint8_t> ref(stride * (rows + 2));
        rng.pixels(ref.data(), ref.size());
        const uint8_t* origin = ref.data() + stride + 1;
        std::vector<uint8_t> src(64 * rows);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < w; ++c) src[64 * r + c] = uint8_t(avgUp(origin[r * stride + c - 1], origin[r * stride + c]));
        uint32_t out[8];
        fn(origin, stride, src.data(), rows, out);
        for (int i = 0; i < 8; ++i) {
            if (i == 3) EXPECT_EQ(out[i], 0u);
            else EXPECT_GT(out[i], 0u) << "entry " << i;
        }
    }
}

// A 16-column call equals two 8-column calls at columns 0 and 8.
TEST(SubMeSadRules, Width16IsTwoWidth8Strips) {
    const SubMeMultiSadFunc pairs[][2] = {
        {SubMeHpel_8Sad_w8_ssse3, SubMeHpel_8Sad_w16_ssse3},   {SubMeQpel_8Sad_w8_00_ssse3, SubMeQpel_8Sad_w16_00_ssse3},
        {SubMeQpel_8Sad_w8_02_ssse3, SubMeQpel_8Sad_w16_02_ssse3}, {SubMeQpel_8Sad_w8_20_ssse3, SubMeQpel_8Sad_w16_20_ssse3},
        {SubMeQpel_8Sad_w8_22_ssse3, SubMeQpel_8Sad_w16_22_ssse3},
    };
    KernelRng rng(5);
    std::vector<uint8_t> ref(48 * 40), src(64 * 32);
    rng.pixels(ref.data(), ref.size());
    rng.pixels(src.data(), src.size());
    const uint8_t* origin = ref.data() + 48 + 1;
    for (const auto& p : pairs) {
        uint32_t a[8], b[8], wide[8];
        p[0](origin, 48, src.data(), 32, a);
        p[0](origin + 8, 48, src.data() + 8, 32, b);
        p[1](origin, 48, src.data(), 32, wide);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(wide[i], a[i] + b[i]);
    }
}

// A reference position has one value whatever the centre around it: sums of
// positions that two phases share are equal.
TEST(SubMeSadRules, SharedPositionsAgreeAcrossPhases) {
    struct Sets { SubMeMultiSadFunc p00, p02, p20, p22; };
    const Sets sets[] = {
        {SubMeQpel_8Sad_w8_00_c, SubMeQpel_8Sad_w8_02_c, SubMeQpel_8Sad_w8_20_c, SubMeQpel_8Sad_w8_22_c},
        {SubMeQpel_8Sad_w16_00_ssse3, SubMeQpel_8Sad_w16_02_ssse3, SubMeQpel_8Sad_w16_20_ssse3, SubMeQpel_8Sad_w16_22_ssse3},
    };
    KernelRng rng(9);
    std::vector<uint8_t> ref(48 * 40), src(64 * 24);
    rng.pixels(ref.data(), ref.size());
    rng.pixels(src.data(), src.size());
    const uint8_t* origin = ref.data() + 48 + 1;
    for (const Sets& s : sets) {
        uint32_t r00[8], r02[8], r20[8], r22[8];
        s.p00(origin, 48, src.data(), 24, r00);
        s.p02(origin, 48, src.data(), 24, r02);
        s.p20(origin, 48, src.data(), 24, r20);
        s.p22(origin, 48, src.data(), 24, r22);
        EXPECT_EQ(r02[0], r00[2]);
        EXPECT_EQ(r02[3], r00[4]);
        EXPECT_EQ(r02[5], r00[7]);
        EXPECT_EQ(r20[0], r00[5]);
        EXPECT_EQ(r20[1], r00[6]);
        EXPECT_EQ(r20[2], r00[7]);
        EXPECT_EQ(r22[0], r02[5]);
        EXPECT_EQ(r22[1], r02[6]);
        EXPECT_EQ(r22[2], r02[7]);
        EXPECT_EQ(r22[3], r20[4]);
    }
}

}  // namespace
