// Sub-sample SAD kernels (eight-neighbour half-sample and quarter-sample,
// four-neighbour quarter-sample, single-phase): every member against a plain
// model of the sub-sample value rule, read only inside the stated reference
// footprint, and the rounding and ordering edge cases.
#include <gtest/gtest.h>

#include <array>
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

// Neighbour offsets in result order: eight-neighbour kernels, then the
// four-neighbour kernels (left, right, up, down).
const int kDx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
const int kDy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
const int kCrossDx[4] = {-1, 1, 0, 0};
const int kCrossDy[4] = {0, 0, -1, 1};

uint32_t modelSad(const uint8_t* ref, int stride, const uint8_t* src, int w, int rows, int qx, int qy) {
    uint32_t sum = 0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < w; ++c) sum += uint32_t(std::abs(src[64 * r + c] - modelValue(ref + r * stride + c, stride, qx, qy)));
    return sum;
}

// Model SADs around centre (cx, cy): eight neighbours `step` quarter samples
// away, or (count 4) the four cross neighbours a quarter sample away.
void modelSads(const uint8_t* ref, int stride, const uint8_t* src, int w, int rows, int cx, int cy, int step,
               int count, uint32_t* out) {
    for (int i = 0; i < count; ++i) {
        const int dx = count == 8 ? step * kDx[i] : kCrossDx[i];
        const int dy = count == 8 ? step * kDy[i] : kCrossDy[i];
        out[i] = modelSad(ref, stride, src, w, rows, cx + dx, cy + dy);
    }
}

// ---- members ----------------------------------------------------------------

struct Member {
    std::string name;
    SubMeMultiSadFunc fn;
    int w;
    int cx, cy;  // centre phase in quarter samples
    int step;    // 2: half-sample neighbours, 1: quarter-sample neighbours
    int count = 8;  // 8: eight neighbours, 4: left, right, up, down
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
        {"Qpel4_w8_00_c", SubMeQpel_4Sad_w8_00_c, 8, 0, 0, 1, 4},
        {"Qpel4_w8_02_c", SubMeQpel_4Sad_w8_02_c, 8, 2, 0, 1, 4},
        {"Qpel4_w8_20_c", SubMeQpel_4Sad_w8_20_c, 8, 0, 2, 1, 4},
        {"Qpel4_w8_22_c", SubMeQpel_4Sad_w8_22_c, 8, 2, 2, 1, 4},
        {"Qpel4_w16_00_c", SubMeQpel_4Sad_w16_00_c, 16, 0, 0, 1, 4},
        {"Qpel4_w16_02_c", SubMeQpel_4Sad_w16_02_c, 16, 2, 0, 1, 4},
        {"Qpel4_w16_20_c", SubMeQpel_4Sad_w16_20_c, 16, 0, 2, 1, 4},
        {"Qpel4_w16_22_c", SubMeQpel_4Sad_w16_22_c, 16, 2, 2, 1, 4},
        {"Qpel4_w8_00_ssse3", SubMeQpel_4Sad_w8_00_ssse3, 8, 0, 0, 1, 4},
        {"Qpel4_w8_02_ssse3", SubMeQpel_4Sad_w8_02_ssse3, 8, 2, 0, 1, 4},
        {"Qpel4_w8_20_ssse3", SubMeQpel_4Sad_w8_20_ssse3, 8, 0, 2, 1, 4},
        {"Qpel4_w8_22_ssse3", SubMeQpel_4Sad_w8_22_ssse3, 8, 2, 2, 1, 4},
        {"Qpel4_w16_00_ssse3", SubMeQpel_4Sad_w16_00_ssse3, 16, 0, 0, 1, 4},
        {"Qpel4_w16_02_ssse3", SubMeQpel_4Sad_w16_02_ssse3, 16, 2, 0, 1, 4},
        {"Qpel4_w16_20_ssse3", SubMeQpel_4Sad_w16_20_ssse3, 16, 0, 2, 1, 4},
        {"Qpel4_w16_22_ssse3", SubMeQpel_4Sad_w16_22_ssse3, 16, 2, 2, 1, 4},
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
            modelSads(ref.origin, ref.stride, src.get(), m.w, rows, m.cx, m.cy, m.step, m.count, expected);
            m.fn(ref.origin, ref.stride, src.get(), rows, actual);
            for (int i = 0; i < m.count; ++i)
                ASSERT_EQ(actual[i], expected[i]) << m.name << " rows " << rows << " variant " << variant << " entry " << i;
        }
    }
}

// No rows: all results zero, nothing read (null pointers would fault), and
// nothing written past the result count.
TEST_P(SubMeSadMemberTest, EmptyRowCountStoresZeros) {
    const Member& m = GetParam();
    for (int rows : {0, -1, -64}) {
        uint32_t out[9];
        for (uint32_t& v : out) v = 0xDEADBEEF;
        m.fn(nullptr, 64, nullptr, rows, out);
        for (int i = 0; i < m.count; ++i) EXPECT_EQ(out[i], 0u) << m.name;
        for (int i = m.count; i < 9; ++i) EXPECT_EQ(out[i], 0xDEADBEEFu) << m.name;
    }
}

// Flat areas give zeros; the largest difference gives 255 * W * rows.
TEST_P(SubMeSadMemberTest, FlatAndExtremeAreas) {
    const Member& m = GetParam();
    std::vector<uint8_t> ref(80 * 70, 77), src(64 * 64, 77);
    uint32_t out[8];
    m.fn(ref.data() + 81, 80, src.data(), 64, out);
    for (int i = 0; i < m.count; ++i) EXPECT_EQ(out[i], 0u) << m.name;
    std::fill(ref.begin(), ref.end(), 0);
    std::fill(src.begin(), src.end(), 255);
    m.fn(ref.data() + 81, 80, src.data(), 64, out);
    for (int i = 0; i < m.count; ++i) EXPECT_EQ(out[i], uint32_t(255 * m.w * 64)) << m.name;
}

INSTANTIATE_TEST_SUITE_P(All, SubMeSadMemberTest, ::testing::ValuesIn(allMembers()),
                         [](const auto& info) { return info.param.name; });

// The portable member of the same name as a SIMD one (suffix _c).
template <typename M>
const M* portableTwin(const std::vector<M>& all, const M& simd) {
    const std::string name = simd.name.substr(0, simd.name.rfind('_')) + "_c";
    for (const M& m : all)
        if (m.name == name) return &m;
    return nullptr;
}

// A padded 1080p reference row band and a CTB-cache source (stride 64), for
// twin comparisons away from the footprint edges and for the timings.
struct TwinArea {
    static constexpr int kStride = 2080;
    std::vector<uint8_t> ref = std::vector<uint8_t>(size_t(kStride) * 68);
    std::vector<uint8_t> src = std::vector<uint8_t>(64 * 64);
    const uint8_t* origin(int x) const { return ref.data() + 2 * kStride + 16 + x; }
    void fill(KernelRng& rng, bool extreme) {
        if (extreme) rng.extremePixels(ref.data(), ref.size());
        else rng.smoothPixels(ref.data(), ref.size());
        rng.smoothPixels(src.data(), src.size());
    }
};

// Every SIMD member against its portable twin on whole blocks of random
// content at random columns and row counts, then both timed on a 16-row
// strip.  `sads(member, area, x, rows)` returns the member's results.
template <typename M, typename Sads>
void simdEqualsPortable(const std::vector<M>& all, const std::string& timingPrefix, Sads sads) {
    TwinArea area;
    for (const M& m : all) {
        if (m.name.find("_ssse3") == std::string::npos) continue;
        const M* c = portableTwin(all, m);
        ASSERT_NE(c, nullptr) << m.name;
        for (int seed = 0; seed < 12; ++seed) {
            KernelRng rng(seed);
            area.fill(rng, seed % 4 == 3);
            const int rows = rng.uniform(1, 64), x = rng.uniform(0, 40);
            ASSERT_EQ(sads(m, area, x, rows), sads(*c, area, x, rows)) << m.name << " seed " << seed;
        }
        kernel_test::benchmarkPair(timingPrefix + c->name.substr(0, c->name.size() - 2) + "_rows16",
                                   [&] { return sads(*c, area, 3, 16); }, [&] { return sads(m, area, 3, 16); });
    }
}

TEST(SubMeSadTwins, MultiSadSimdEqualsPortable) {
    simdEqualsPortable(allMembers(), "subme_", [](const Member& m, const TwinArea& area, int x, int rows) {
        std::array<uint32_t, 8> out{};
        m.fn(area.origin(x), TwinArea::kStride, area.src.data(), rows, out.data());
        return out;
    });
}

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

// ---- single-phase kernels ----------------------------------------------------

struct SinglePhase {
    std::string name;
    SubMeSadFunc fn;
    int w;
    int v, h;  // phase in quarter samples, vertical first
};

std::vector<SinglePhase> singlePhaseMembers() {
    std::vector<SinglePhase> all;
    const SubMeSadFunc c8[16] = {
        nullptr,               SubMeSad_01_03_c<8, 0>, SubMeSad02_c<8>,       SubMeSad_01_03_c<8, 1>,
        SubMeSad_10_30_c<8, 0>, SubMeSad11_c<8, 0>,    SubMeSad12_c<8, 0, 1>, SubMeSad11_c<8, 1>,
        SubMeSad20_c<8>,        SubMeSad12_c<8, 0, 2>, SubMeSad22_c<8>,       SubMeSad12_c<8, 1, 3>,
        SubMeSad_10_30_c<8, 1>, SubMeSad11_c<8, 2>,    SubMeSad12_c<8, 2, 3>, SubMeSad11_c<8, 3>};
    const SubMeSadFunc c16[16] = {
        nullptr,                SubMeSad_01_03_c<16, 0>, SubMeSad02_c<16>,       SubMeSad_01_03_c<16, 1>,
        SubMeSad_10_30_c<16, 0>, SubMeSad11_c<16, 0>,    SubMeSad12_c<16, 0, 1>, SubMeSad11_c<16, 1>,
        SubMeSad20_c<16>,        SubMeSad12_c<16, 0, 2>, SubMeSad22_c<16>,       SubMeSad12_c<16, 1, 3>,
        SubMeSad_10_30_c<16, 1>, SubMeSad11_c<16, 2>,    SubMeSad12_c<16, 2, 3>, SubMeSad11_c<16, 3>};
    const SubMeSadFunc s8[16] = {
        nullptr,             SubMeSad01_w8_ssse3, SubMeSad02_w8_ssse3, SubMeSad03_w8_ssse3,
        SubMeSad10_w8_ssse3, SubMeSad11_w8_ssse3, SubMeSad12_w8_ssse3, SubMeSad13_w8_ssse3,
        SubMeSad20_w8_ssse3, SubMeSad21_w8_ssse3, SubMeSad22_w8_ssse3, SubMeSad23_w8_ssse3,
        SubMeSad30_w8_ssse3, SubMeSad31_w8_ssse3, SubMeSad32_w8_ssse3, SubMeSad33_w8_ssse3};
    const SubMeSadFunc s16[16] = {
        nullptr,              SubMeSad01_w16_ssse3, SubMeSad02_w16_ssse3, SubMeSad03_w16_ssse3,
        SubMeSad10_w16_ssse3, SubMeSad11_w16_ssse3, SubMeSad12_w16_ssse3, SubMeSad13_w16_ssse3,
        SubMeSad20_w16_ssse3, SubMeSad21_w16_ssse3, SubMeSad22_w16_ssse3, SubMeSad23_w16_ssse3,
        SubMeSad30_w16_ssse3, SubMeSad31_w16_ssse3, SubMeSad32_w16_ssse3, SubMeSad33_w16_ssse3};
    for (int i = 1; i < 16; ++i) {
        const std::string phase = std::to_string(i / 4) + std::to_string(i % 4);
        all.push_back({"p" + phase + "_w8_c", c8[i], 8, i / 4, i % 4});
        all.push_back({"p" + phase + "_w16_c", c16[i], 16, i / 4, i % 4});
        all.push_back({"p" + phase + "_w8_ssse3", s8[i], 8, i / 4, i % 4});
        all.push_back({"p" + phase + "_w16_ssse3", s16[i], 16, i / 4, i % 4});
    }
    return all;
}

class SubMeSadSinglePhaseTest : public ::testing::TestWithParam<SinglePhase> {};

// Against the model, with a reference of exactly rows 0..rows-1 (+1 when
// v != 0) and columns 0..W-1 (+1 when h != 0).
TEST_P(SubMeSadSinglePhaseTest, MatchesModelInsideFootprint) {
    const SinglePhase& m = GetParam();
    for (int rows = 1; rows <= 64; rows += (rows < 5 ? 1 : 13)) {
        for (int variant = 0; variant < 2; ++variant) {
            KernelRng rng(rows * 7 + variant);
            const int cols = m.w + (m.h ? 1 : 0), refRows = rows + (m.v ? 1 : 0);
            const int stride = cols + (variant ? rng.uniform(1, 40) : 0);
            const size_t count = size_t(refRows - 1) * stride + cols;
            std::unique_ptr<uint8_t[]> ref(new uint8_t[count]);
            if (variant) rng.extremePixels(ref.get(), count);
            else rng.pixels(ref.get(), count);
            std::unique_ptr<uint8_t[]> src(new uint8_t[size_t(rows - 1) * 64 + m.w]);
            rng.smoothPixels(src.get(), size_t(rows - 1) * 64 + m.w);
            ASSERT_EQ(m.fn(ref.get(), stride, src.get(), rows), modelSad(ref.get(), stride, src.get(), m.w, rows, m.h, m.v))
                << m.name << " rows " << rows;
        }
    }
    EXPECT_EQ(m.fn(nullptr, 64, nullptr, 0), 0u);
    EXPECT_EQ(m.fn(nullptr, 64, nullptr, -3), 0u);
    // A source equal to the phase's values gives 0.
    KernelRng rng(77);
    std::vector<uint8_t> ref(40 * 20), src(64 * 16);
    rng.pixels(ref.data(), ref.size());
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < m.w; ++c) src[64 * r + c] = uint8_t(modelValue(ref.data() + r * 40 + c, 40, m.h, m.v));
    EXPECT_EQ(m.fn(ref.data(), 40, src.data(), 16), 0u) << m.name;
}

INSTANTIATE_TEST_SUITE_P(All, SubMeSadSinglePhaseTest, ::testing::ValuesIn(singlePhaseMembers()),
                         [](const auto& info) { return info.param.name; });

TEST(SubMeSadTwins, SinglePhaseSimdEqualsPortable) {
    simdEqualsPortable(singlePhaseMembers(), "subme_single_",
                       [](const SinglePhase& m, const TwinArea& area, int x, int rows) {
                           return m.fn(area.origin(x), TwinArea::kStride, area.src.data(), rows);
                       });
}

// The squares of the rounding examples: P(c, r) = 0 with 1 at the other
// three corners; and 0, 0 over 1, 1.  Values per phase (v, h).
TEST(SubMeSadRules, SinglePhaseRoundingExamples) {
    struct Case { uint8_t square[4]; int v, h; int value; };
    const Case cases[] = {
        {{0, 1, 1, 1}, 0, 1, 0}, {{0, 1, 1, 1}, 1, 0, 0}, {{0, 1, 1, 1}, 1, 1, 1},
        {{0, 1, 1, 1}, 1, 2, 1}, {{0, 1, 1, 1}, 2, 2, 1}, {{0, 0, 1, 1}, 2, 2, 0},
        {{0, 0, 1, 1}, 2, 1, 0}, {{0, 0, 1, 1}, 2, 3, 0}, {{0, 0, 1, 1}, 3, 3, 1},
    };
    for (const SinglePhase& m : singlePhaseMembers()) {
        for (const Case& c : cases) {
            if (c.v != m.v || c.h != m.h) continue;
            // The example square sits at column 0 of rows 0 and 1 (the pattern
            // repeats every two columns); the model gives the stated value
            // there, and the kernel agrees with the model on the whole row.
            std::vector<uint8_t> ref(32 * 4);
            for (int r = 0; r < 4; ++r)
                for (int x = 0; x < 32; ++x) ref[r * 32 + x] = c.square[(r % 2) * 2 + x % 2];
            std::vector<uint8_t> src(64, 0);
            for (int x = 0; x < m.w; ++x) src[x] = uint8_t(modelValue(ref.data() + x, 32, m.h, m.v));
            EXPECT_EQ(src[0], c.value) << m.name;
            EXPECT_EQ(m.fn(ref.data(), 32, src.data(), 1), 0u) << m.name;
        }
    }
}

// Values depend on the position alone: single-phase, four-neighbour and
// eight-neighbour kernels agree where they measure the same position.
TEST(SubMeSadRules, FamiliesAgreeOnSharedPositions) {
    KernelRng rng(11);
    std::vector<uint8_t> ref(48 * 40), src(64 * 24);
    rng.pixels(ref.data(), ref.size());
    rng.pixels(src.data(), src.size());
    const uint8_t* o = ref.data() + 48 + 1;
    for (int w : {8, 16}) {
        const bool n = w == 8;
        uint32_t hpel[8], qpel00[8], c00[4], c02[4], c20[4], c22[4];
        (n ? SubMeHpel_8Sad_w8_ssse3 : SubMeHpel_8Sad_w16_ssse3)(o, 48, src.data(), 24, hpel);
        (n ? SubMeQpel_8Sad_w8_00_ssse3 : SubMeQpel_8Sad_w16_00_ssse3)(o, 48, src.data(), 24, qpel00);
        (n ? SubMeQpel_4Sad_w8_00_ssse3 : SubMeQpel_4Sad_w16_00_ssse3)(o, 48, src.data(), 24, c00);
        (n ? SubMeQpel_4Sad_w8_02_ssse3 : SubMeQpel_4Sad_w16_02_ssse3)(o, 48, src.data(), 24, c02);
        (n ? SubMeQpel_4Sad_w8_20_ssse3 : SubMeQpel_4Sad_w16_20_ssse3)(o, 48, src.data(), 24, c20);
        (n ? SubMeQpel_4Sad_w8_22_ssse3 : SubMeQpel_4Sad_w16_22_ssse3)(o, 48, src.data(), 24, c22);
        // Four-neighbour = cross entries of the eight-neighbour kernel.
        EXPECT_EQ(c00[0], qpel00[3]);
        EXPECT_EQ(c00[1], qpel00[4]);
        EXPECT_EQ(c00[2], qpel00[1]);
        EXPECT_EQ(c00[3], qpel00[6]);
        EXPECT_EQ(c00[1], c02[0]);
        EXPECT_EQ(c00[3], c20[2]);
        EXPECT_EQ(c02[3], c22[2]);
        EXPECT_EQ(c20[1], c22[0]);
        // Single-phase against the others.
        EXPECT_EQ((n ? SubMeSad02_w8_ssse3 : SubMeSad02_w16_ssse3)(o, 48, src.data(), 24), hpel[4]);
        EXPECT_EQ((n ? SubMeSad20_w8_ssse3 : SubMeSad20_w16_ssse3)(o, 48, src.data(), 24), hpel[6]);
        EXPECT_EQ((n ? SubMeSad22_w8_ssse3 : SubMeSad22_w16_ssse3)(o, 48, src.data(), 24), hpel[7]);
        EXPECT_EQ((n ? SubMeSad01_w8_ssse3 : SubMeSad01_w16_ssse3)(o, 48, src.data(), 24), c00[1]);
        EXPECT_EQ((n ? SubMeSad10_w8_ssse3 : SubMeSad10_w16_ssse3)(o, 48, src.data(), 24), c00[3]);
        EXPECT_EQ((n ? SubMeSad11_w8_ssse3 : SubMeSad11_w16_ssse3)(o, 48, src.data(), 24), qpel00[7]);
    }
    // A 16-column single-phase call is two 8-column calls.
    EXPECT_EQ(SubMeSad12_w16_ssse3(o, 48, src.data(), 24),
              SubMeSad12_w8_ssse3(o, 48, src.data(), 24) + SubMeSad12_w8_ssse3(o + 8, 48, src.data() + 8, 24));
}

}  // namespace
