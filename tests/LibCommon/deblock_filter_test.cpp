// Deblocking sample filters against a model written literally from the
// decision and filtering processes of ITU-T H.265 8.7.2.5.3 to 8.7.2.5.8
// (bit depth 8): every beta 0..64 and tC 0..24, both edge directions, every
// combination of PCM / transquant-bypass sides, on segments shaped to reach
// the strong, normal and no-filter paths.  The kernels run inside a larger
// guarded block, so a write outside the filtered samples shows as a
// difference from the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "KernelHarness.h"
#include "deblockFilter.h"

using namespace h265_codec;
using kernel_test::GuardedBuffer;
using kernel_test::KernelRng;

namespace {

// ---------------------------------------------------------------------------
// The model.  recPicture[x][y] of the standard is a plain array of ints; an
// edge segment is named by the position of q0 on its first line.
// ---------------------------------------------------------------------------

enum EdgeType { EDGE_VER, EDGE_HOR };

struct ModelPicture {
    int width, height;
    std::vector<int> v;
    ModelPicture(int w, int h) : width(w), height(h), v(size_t(w * h)) {}
    int& operator()(int x, int y) { return v[size_t(y * width + x)]; }
};

int Clip3(int x, int y, int z) { return z < x ? x : (z > y ? y : z); }
int Clip1Y(int x) { return Clip3(0, 255, x); }
int Abs(int x) { return x < 0 ? -x : x; }

// pi,k and qi,k of segment line k (the standard's sample naming).
struct SegmentAccess {
    ModelPicture& pic;
    int xE, yE;
    EdgeType type;
    int& p(int i, int k) { return type == EDGE_VER ? pic(xE - i - 1, yE + k) : pic(xE + k, yE - i - 1); }
    int& q(int i, int k) { return type == EDGE_VER ? pic(xE + i, yE + k) : pic(xE + k, yE + i); }
};

// 8.7.2.5.6: decision process for a luma sample.
int decisionForLumaSample(int p0, int p3, int q0, int q3, int dpq, int beta, int tC) {
    if (dpq < (beta >> 2) && Abs(p3 - p0) + Abs(q0 - q3) < (beta >> 3) && Abs(p0 - q0) < ((5 * tC + 1) >> 1))
        return 1;
    return 0;
}

struct LumaDecision {
    int dE = 0, dEp = 0, dEq = 0;
};

// 8.7.2.5.3: decision process for luma block edges, one 4-line segment.
LumaDecision decisionForLumaEdge(SegmentAccess s, int beta, int tC) {
    const int dp0 = Abs(s.p(2, 0) - 2 * s.p(1, 0) + s.p(0, 0));
    const int dp3 = Abs(s.p(2, 3) - 2 * s.p(1, 3) + s.p(0, 3));
    const int dq0 = Abs(s.q(2, 0) - 2 * s.q(1, 0) + s.q(0, 0));
    const int dq3 = Abs(s.q(2, 3) - 2 * s.q(1, 3) + s.q(0, 3));
    const int dpq0 = dp0 + dq0, dpq3 = dp3 + dq3;
    const int dp = dp0 + dp3, dq = dq0 + dq3;
    const int d = dpq0 + dpq3;
    LumaDecision r;
    if (d < beta) {
        const int dSam0 = decisionForLumaSample(s.p(0, 0), s.p(3, 0), s.q(0, 0), s.q(3, 0), 2 * dpq0, beta, tC);
        const int dSam3 = decisionForLumaSample(s.p(0, 3), s.p(3, 3), s.q(0, 3), s.q(3, 3), 2 * dpq3, beta, tC);
        r.dE = 1;
        if (dSam0 == 1 && dSam3 == 1) r.dE = 2;
        if (dp < ((beta + (beta >> 1)) >> 3)) r.dEp = 1;
        if (dq < ((beta + (beta >> 1)) >> 3)) r.dEq = 1;
    }
    return r;
}

// 8.7.2.5.7: filtering process for a luma sample.  Returns nDp, nDq and the
// filtered samples; the bypass flags stand for pcm_loop_filter_disabled_flag
// with pcm_flag, or cu_transquant_bypass_flag, of the CU holding p0 / q0.
struct LumaSampleResult {
    int nDp = 0, nDq = 0;
    int pF[3] = {0, 0, 0}, qF[3] = {0, 0, 0};
};

LumaSampleResult filteringForLumaSample(const int p[4], const int q[4], int dE, int dEp, int dEq, int tC,
                                        bool bypassP, bool bypassQ) {
    LumaSampleResult r;
    if (dE == 2) {
        r.nDp = r.nDq = 3;
        r.pF[0] = Clip3(p[0] - 2 * tC, p[0] + 2 * tC, (p[2] + 2 * p[1] + 2 * p[0] + 2 * q[0] + q[1] + 4) >> 3);
        r.pF[1] = Clip3(p[1] - 2 * tC, p[1] + 2 * tC, (p[2] + p[1] + p[0] + q[0] + 2) >> 2);
        r.pF[2] = Clip3(p[2] - 2 * tC, p[2] + 2 * tC, (2 * p[3] + 3 * p[2] + p[1] + p[0] + q[0] + 4) >> 3);
        r.qF[0] = Clip3(q[0] - 2 * tC, q[0] + 2 * tC, (p[1] + 2 * p[0] + 2 * q[0] + 2 * q[1] + q[2] + 4) >> 3);
        r.qF[1] = Clip3(q[1] - 2 * tC, q[1] + 2 * tC, (p[0] + q[0] + q[1] + q[2] + 2) >> 2);
        r.qF[2] = Clip3(q[2] - 2 * tC, q[2] + 2 * tC, (p[0] + q[0] + q[1] + 3 * q[2] + 2 * q[3] + 4) >> 3);
    } else {
        int delta = (9 * (q[0] - p[0]) - 3 * (q[1] - p[1]) + 8) >> 4;
        if (Abs(delta) < tC * 10) {
            delta = Clip3(-tC, tC, delta);
            r.pF[0] = Clip1Y(p[0] + delta);
            r.qF[0] = Clip1Y(q[0] - delta);
            if (dEp == 1) {
                const int deltaP = Clip3(-(tC >> 1), tC >> 1, (((p[2] + p[0] + 1) >> 1) - p[1] + delta) >> 1);
                r.pF[1] = Clip1Y(p[1] + deltaP);
            }
            if (dEq == 1) {
                const int deltaQ = Clip3(-(tC >> 1), tC >> 1, (((q[2] + q[0] + 1) >> 1) - q[1] - delta) >> 1);
                r.qF[1] = Clip1Y(q[1] + deltaQ);
            }
            r.nDp = dEp + 1;
            r.nDq = dEq + 1;
        }
    }
    if (bypassP) r.nDp = 0;
    if (bypassQ) r.nDq = 0;
    return r;
}

// 8.7.2.5.4: filtering process for luma block edges, one 4-line segment.
void filteringForLumaEdge(SegmentAccess s, const LumaDecision& dec, int tC, bool bypassP, bool bypassQ) {
    if (dec.dE == 0) return;
    for (int k = 0; k < 4; ++k) {
        int p[4], q[4];
        for (int i = 0; i < 4; ++i) {
            p[i] = s.p(i, k);
            q[i] = s.q(i, k);
        }
        const LumaSampleResult r = filteringForLumaSample(p, q, dec.dE, dec.dEp, dec.dEq, tC, bypassP, bypassQ);
        for (int i = 0; i < r.nDp; ++i) s.p(i, k) = r.pF[i];
        for (int i = 0; i < r.nDq; ++i) s.q(i, k) = r.qF[i];
    }
}

// 8.7.2.5.8 applied by 8.7.2.5.5 to 2 lines of a chroma edge.
void filteringForChromaEdge(SegmentAccess s, int tC, bool bypassP, bool bypassQ) {
    for (int k = 0; k < 2; ++k) {
        const int p0 = s.p(0, k), p1 = s.p(1, k), q0 = s.q(0, k), q1 = s.q(1, k);
        // The standard's (q0 - p0) << 2 is a multiplication by 4 (the
        // difference may be negative, where C++17 leaves << undefined).
        const int delta = Clip3(-tC, tC, ((((q0 - p0) * 4) + p1 - q1 + 4) >> 3));
        if (!bypassP) s.p(0, k) = Clip1Y(p0 + delta);
        if (!bypassQ) s.q(0, k) = Clip1Y(q0 - delta);
    }
}

// ---------------------------------------------------------------------------
// Test bench: a guarded 16 x 16 block, edge in the middle, q0 of line 0 at
// (8, 6) for vertical edges and (6, 8) for horizontal ones.
// ---------------------------------------------------------------------------

constexpr int kSide = 16, kStride = 24;
constexpr int kEdgePos = 8, kLinePos = 6;

struct Bench {
    GuardedBuffer<uint8_t> buf{size_t(kStride * kSide)};
    ModelPicture model{kSide, kSide};

    uint8_t* q0(EdgeType t) {
        return t == EDGE_VER ? buf.data() + kLinePos * kStride + kEdgePos : buf.data() + kEdgePos * kStride + kLinePos;
    }
    SegmentAccess access(EdgeType t) {
        return t == EDGE_VER ? SegmentAccess{model, kEdgePos, kLinePos, t} : SegmentAccess{model, kLinePos, kEdgePos, t};
    }
    void loadModel() {
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) model(x, y) = buf[size_t(y * kStride + x)];
    }
    // Index of the first differing sample (x + 16 y), or -1; stride padding
    // and guards must keep their bytes.
    int compare(const std::vector<uint8_t>& padding) {
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                if (buf[size_t(y * kStride + x)] != model(x, y)) return x + kSide * y;
        for (int y = 0; y < kSide; ++y)
            for (int x = kSide; x < kStride; ++x)
                if (buf[size_t(y * kStride + x)] != padding[size_t(y * kStride + x)]) return 1000;
        return buf.guardsIntact() ? -1 : 2000;
    }
};

enum class Shape { Noise, FlatStep, Ramps, NoisyRamps, Extreme };
constexpr Shape kShapes[] = {Shape::Noise, Shape::FlatStep, Shape::Ramps, Shape::NoisyRamps, Shape::Extreme};

// Fills the block; across the edge the samples follow `shape` so that the
// decisions land on every path for some beta / tC.
void fillBlock(KernelRng& rng, Bench& b, EdgeType t, Shape shape) {
    rng.pixels(b.buf.data(), b.buf.size());
    const int baseP = rng.uniform(0, 255), baseQ = std::clamp(baseP + rng.uniform(-40, 40), 0, 255);
    const int slopeP = rng.uniform(-3, 3), slopeQ = rng.uniform(-3, 3);
    for (int line = 0; line < kSide; ++line)
        for (int i = 0; i < kSide; ++i) {
            const int fromEdge = i - kEdgePos;  // -8..7, q0 at 0
            int v = 0;
            switch (shape) {
                case Shape::Noise: continue;
                case Shape::FlatStep: v = fromEdge < 0 ? baseP : baseQ; break;
                case Shape::Ramps:
                    v = fromEdge < 0 ? baseP + slopeP * (fromEdge + 1) : baseQ + slopeQ * fromEdge;
                    break;
                case Shape::NoisyRamps:
                    v = (fromEdge < 0 ? baseP + slopeP * (fromEdge + 1) : baseQ + slopeQ * fromEdge) + rng.uniform(-2, 2);
                    break;
                case Shape::Extreme: v = rng.uniform(0, 1) ? (fromEdge < 0 ? 0 : 255) : (fromEdge < 0 ? 255 : 0); break;
            }
            const int x = t == EDGE_VER ? i : line, y = t == EDGE_VER ? line : i;
            b.buf[size_t(y * kStride + x)] = uint8_t(std::clamp(v, 0, 255));
        }
}

struct PathCount {
    long none = 0, strong = 0, normal = 0, normalBothSecond = 0, normalOneSecond = 0;
};

// The decision function against the model for every beta 0..64, tC 0..24,
// direction, sides value and segment shape.
TEST(DeblockLuma, EdgeFilterMatchesStandardModel) {
    PathCount paths;
    Bench b;
    for (EdgeType t : {EDGE_VER, EDGE_HOR}) {
        for (int beta = 0; beta <= 64; ++beta) {
            for (int tc = 0; tc <= 24; ++tc) {
                KernelRng rng(uint32_t(beta * 32 + tc + (t == EDGE_HOR ? 10000 : 0)));
                for (Shape shape : kShapes) {
                    for (int sides = 0; sides < 4; ++sides) {
                        fillBlock(rng, b, t, shape);
                        b.loadModel();
                        const std::vector<uint8_t> before(b.buf.data(), b.buf.data() + b.buf.size());
                        const LumaDecision dec = decisionForLumaEdge(b.access(t), beta, tc);
                        filteringForLumaEdge(b.access(t), dec, tc, !(sides & 2), !(sides & 1));
                        if (t == EDGE_VER) EdgeFilterLumaVer(b.q0(t), kStride, beta, tc, sides);
                        else EdgeFilterLumaHor(b.q0(t), kStride, beta, tc, sides);
                        ASSERT_EQ(b.compare(before), -1) << "dir " << t << " beta " << beta << " tc " << tc
                                                         << " shape " << int(shape) << " sides " << sides;
                        if (sides != 3) continue;
                        if (dec.dE == 0) ++paths.none;
                        else if (dec.dE == 2) ++paths.strong;
                        else {
                            ++paths.normal;
                            if (dec.dEp && dec.dEq) ++paths.normalBothSecond;
                            else if (dec.dEp || dec.dEq) ++paths.normalOneSecond;
                        }
                    }
                }
            }
        }
    }
    // The shapes must reach every path often enough for the comparison to mean something.
    EXPECT_GT(paths.none, 1000);
    EXPECT_GT(paths.strong, 1000);
    EXPECT_GT(paths.normal, 1000);
    EXPECT_GT(paths.normalBothSecond, 200);
    EXPECT_GT(paths.normalOneSecond, 200);
}

// The filters called directly, with each p1/q1 flag combination, on
// arbitrary samples (no decision), so clipping at 0 and 255 and the
// |delta| >= 10 tC rule are reached too.
TEST(DeblockLuma, PixelFiltersMatchStandardModel) {
    Bench b;
    for (EdgeType t : {EDGE_VER, EDGE_HOR}) {
        for (int tc = 0; tc <= 24; ++tc) {
            KernelRng rng(uint32_t(tc + 77 + (t == EDGE_HOR ? 500 : 0)));
            for (int trial = 0; trial < 24; ++trial) {
                const Shape shape = kShapes[trial % 5];
                for (int sides = 0; sides < 4; ++sides) {
                    for (int mode = 0; mode < 5; ++mode) {  // 0..3: normal with flags = mode, 4: strong
                        fillBlock(rng, b, t, shape);
                        b.loadModel();
                        const std::vector<uint8_t> before(b.buf.data(), b.buf.data() + b.buf.size());
                        LumaDecision dec;
                        dec.dE = mode == 4 ? 2 : 1;
                        dec.dEp = (mode >> 1) & 1;
                        dec.dEq = mode & 1;
                        filteringForLumaEdge(b.access(t), dec, tc, !(sides & 2), !(sides & 1));
                        uint8_t* q0 = b.q0(t);
                        if (mode == 4) {
                            if (t == EDGE_VER) PixelFilterLumaVerStrong(q0, kStride, tc, sides);
                            else PixelFilterLumaHorStrong(q0, kStride, tc, sides);
                        } else {
                            if (t == EDGE_VER) PixelFilterLumaVerWeak(q0, kStride, tc, sides, mode);
                            else PixelFilterLumaHorWeak(q0, kStride, tc, sides, mode);
                        }
                        ASSERT_EQ(b.compare(before), -1)
                            << "dir " << t << " tc " << tc << " sides " << sides << " mode " << mode;
                    }
                }
            }
        }
    }
}

TEST(DeblockChroma, FilterMatchesStandardModel) {
    Bench b;
    for (EdgeType t : {EDGE_VER, EDGE_HOR}) {
        for (int tc = 0; tc <= 24; ++tc) {
            KernelRng rng(uint32_t(tc + 900 + (t == EDGE_HOR ? 500 : 0)));
            for (int trial = 0; trial < 20; ++trial) {
                for (int sides = 0; sides < 4; ++sides) {
                    fillBlock(rng, b, t, kShapes[trial % 5]);
                    b.loadModel();
                    const std::vector<uint8_t> before(b.buf.data(), b.buf.data() + b.buf.size());
                    filteringForChromaEdge(b.access(t), tc, !(sides & 2), !(sides & 1));
                    if (t == EDGE_VER) PixelFilterChromaVer(b.q0(t), kStride, tc, sides);
                    else PixelFilterChromaHor(b.q0(t), kStride, tc, sides);
                    ASSERT_EQ(b.compare(before), -1) << "dir " << t << " tc " << tc << " sides " << sides;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Hand-made boundary cases with known outcomes.
// ---------------------------------------------------------------------------

// One vertical-edge segment: p3..p0 | q0..q3 on each of 4 rows.
struct Rows {
    uint8_t s[4][8];
};

Rows uniformRows(const uint8_t line[8]) {
    Rows r;
    for (auto& row : r.s) std::copy(line, line + 8, row);
    return r;
}

TEST(DeblockLuma, DecisionThresholds) {
    // d = beta leaves the segment unchanged, d = beta - 1 filters.  The P
    // side has second difference 2 on every line (d = 4), Q is flat.
    const uint8_t bent[8] = {100, 100, 101, 100, 110, 110, 110, 110};
    for (int beta : {4, 5}) {
        Rows r = uniformRows(bent);
        EdgeFilterLumaVer(&r.s[0][4], 8, beta, 4, 3);
        const bool changed = std::memcmp(r.s[0], bent, 8) != 0;
        EXPECT_EQ(changed, beta == 5) << "beta " << beta;
    }
    // Flat sides with beta >= 8: strong while |p0 - q0| < (5 tC + 1) >> 1,
    // normal from that step on (tC = 4: threshold 10).
    for (int step : {9, 10}) {
        uint8_t flat[8] = {100, 100, 100, 100, 0, 0, 0, 0};
        for (int i = 4; i < 8; ++i) flat[i] = uint8_t(100 + step);
        Rows strong = uniformRows(flat), normal = uniformRows(flat);
        EdgeFilterLumaVer(&strong.s[0][4], 8, 64, 4, 3);
        PixelFilterLumaVerStrong(&normal.s[0][4], 8, 4, 3);
        EXPECT_EQ(std::memcmp(&strong, &normal, sizeof(Rows)) == 0, step == 9) << "step " << step;
        normal = uniformRows(flat);
        PixelFilterLumaVerWeak(&normal.s[0][4], 8, 4, 3, 3);
        EXPECT_EQ(std::memcmp(&strong, &normal, sizeof(Rows)) == 0, step == 10) << "step " << step;
    }
    // beta = 0 or tC = 0 change nothing.
    const uint8_t ramp[8] = {90, 92, 94, 96, 120, 121, 122, 123};
    for (int beta : {0, 40}) {
        Rows r = uniformRows(ramp);
        EdgeFilterLumaVer(&r.s[0][4], 8, beta, beta ? 0 : 10, 3);
        EXPECT_EQ(std::memcmp(r.s[3], ramp, 8), 0) << "beta " << beta;
    }
}

TEST(DeblockLuma, NormalFilterDeltaLimitAndSecondSamples) {
    // With p0 = 0, q0 = 18 and p1 = q1, delta = (9 * 18 + 8) >> 4 = 10 =
    // 10 tC at tC = 1: unchanged; with q0 = 16 delta is 9: filtered by +-1.
    for (int q : {16, 18}) {
        const uint8_t line[8] = {0, 0, 9, 0, uint8_t(q), 9, 0, 0};
        Rows r = uniformRows(line);
        PixelFilterLumaVerWeak(&r.s[0][4], 8, 1, 3, 3);
        EXPECT_EQ(r.s[2][3], q == 18 ? 0 : 1);
        EXPECT_EQ(r.s[2][4], q == 18 ? 18 : 15);
    }
    // Only one second sample changes when only its flag is set.
    const uint8_t line[8] = {40, 40, 40, 40, 60, 60, 60, 60};
    for (int flags = 0; flags < 4; ++flags) {
        Rows r = uniformRows(line);
        PixelFilterLumaVerWeak(&r.s[0][4], 8, 6, 3, flags);
        EXPECT_EQ(r.s[1][2] != 40, (flags & 2) != 0) << flags;
        EXPECT_EQ(r.s[1][5] != 60, (flags & 1) != 0) << flags;
        EXPECT_NE(r.s[1][3], 40);
        EXPECT_NE(r.s[1][4], 60);
    }
}

TEST(DeblockChroma, KnownValuesAndSides) {
    // p1 = p0 = 0, q0 = q1 = 255, tC = 5: p0 -> 5, q0 -> 250; a side whose
    // bit is clear keeps its sample although it enters the computation.
    struct Case {
        int sides, p0, q0;
    };
    for (const Case c : {Case{3, 5, 250}, Case{2, 5, 255}, Case{1, 0, 250}, Case{0, 0, 255}}) {
        uint8_t col[2][4] = {{0, 0, 255, 255}, {0, 0, 255, 255}};
        PixelFilterChromaVer(&col[0][2], 4, 5, c.sides);
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(col[k][1], c.p0) << c.sides;
            EXPECT_EQ(col[k][2], c.q0) << c.sides;
            EXPECT_EQ(col[k][0], 0);
            EXPECT_EQ(col[k][3], 255);
        }
    }
}

}  // namespace
