// Motion search: the MVD cost table against its formula; the start point
// from the AMVP predictors; the full-sample descent, content and cross
// searches finding known displacements of synthetic pictures, with their
// tie-breaks, thresholds and limits (HEVC vector range, padded border); the
// rate-control descent; the fast and real-filter sub-sample searches
// recovering known quarter-sample shifts, their predictor re-check, and the
// real-filter search's planes feeding motion compensation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "H265InterpolationModel.h"
#include "InterME_DIAMOND.h"
#include "InterPrediction.h"
#include "MotionEstimate.h"
#include "encSubMe.h"
#include "lambdaTables.h"
#include "motionTestSupport.h"
#include "subSampleRule.h"

using namespace h265_codec;
using namespace motion_test;

namespace {

// ---- MVD cost table ---------------------------------------------------------------------

uint32_t bitLength(int d) {
    if (d == 0) return 1;
    int n = 0;
    while ((std::abs(d) >> (n + 1)) != 0) ++n;
    return uint32_t(2 * n + 3);
}

struct TableBench {
    TableBench(int meRange, int sets) {
        pool = createMemPool();
        param = TEncParam();
        param.pMemPool = pool;
        param.iMeRange = meRange;
        param.iNumMvdCostSets = sets;
        lambda.resize(size_t(kLambdaTabSize) * 5);
        // Sqrt-lambdas by set and QP, one of them large enough to wrap 16 bits.
        for (int s = 0; s < 5; ++s)
            for (int q = 0; q < kLambdaTabSize; ++q) lambda[size_t(s * kLambdaTabSize + q)] = int16_t(1 + 3 * q + 50 * s);
        lambda[size_t(kLambdaTabSize + 51)] = 4000;
        param.pLambdaTabP = lambda.data();
    }
    ~TableBench() { deleteMemPool(pool); }
    TMemPool* pool;
    TEncParam param;
    std::vector<int16_t> lambda;
};

TEST(MvdCostTable, EntriesEqualSqrtLambdaTimesCodeLength) {
    for (int range : {64, 512})
        for (int sets = 1; sets <= 4; ++sets) {
            TableBench b(range, sets);
            TMvdCostTable* t = CreateMvdCostTable(&b.param);
            ASSERT_NE(t, nullptr);
            const int n = 8 * range + 17, h = (n - 1) / 2;
            EXPECT_EQ(t->iNumEntries, n);
            EXPECT_EQ(h, range == 64 ? 264 : 2056);
            EXPECT_EQ(t->pBitsRow, reinterpret_cast<uint8_t*>(t) + sizeof(TMvdCostTable));
            for (int d = -h; d <= h; ++d) ASSERT_EQ(t->pBitsRow[h + d], bitLength(d)) << d;
            for (int s = 0; s < sets; ++s) {
                ASSERT_EQ(reinterpret_cast<uintptr_t>(t->apCostSet[s]) % 2, 0u);
                if (s > 0) {
                    EXPECT_EQ(t->apCostSet[s], t->apCostSet[s - 1] + 52 * n);
                }
                for (int q = 0; q < 52; ++q) {
                    const uint32_t sl = uint16_t(b.lambda[size_t(kLambdaTabSize * s + q)]);
                    const uint16_t* row = t->apCostSet[s] + size_t(n) * q;
                    for (int d = -h; d <= h; ++d)
                        ASSERT_EQ(row[h + d], uint16_t(sl * bitLength(d))) << "set " << s << " qp " << q << " d " << d;
                }
            }
            for (int s = sets; s < 4; ++s) EXPECT_EQ(t->apCostSet[s], nullptr);
            DestroyMvdCostTable(t);
            EXPECT_EQ(t, nullptr);
            DestroyMvdCostTable(t);  // null is left alone
        }
}

// Costs with sqrt-lambda S: 0 -> S, +-1 -> 3S, +-2, +-3 -> 5S, +-4..7 -> 7S,
// 256 -> 19S from the row, 257 -> 19S computed past the lookup limit.
TEST(MvdCostTable, LookupRuleAndCodeLengths) {
    TableBench b(64, 1);
    TMvdCostTable* t = CreateMvdCostTable(&b.param);
    ASSERT_NE(t, nullptr);
    const int h = (t->iNumEntries - 1) / 2, qp = 10;
    tME me = tME();
    me.pMvdCost = t->apCostSet[0] + size_t(t->iNumEntries) * qp + h;
    me.iSqrtLambda = b.lambda[qp];
    const uint32_t S = uint32_t(me.iSqrtLambda);
    const struct {
        int d;
        uint32_t bits;
    } cases[] = {{0, 1},  {1, 3},   {-1, 3},  {2, 5},   {-3, 5},   {4, 7},      {7, 7},     {-8, 9},
                 {256, 19}, {-256, 19}, {257, 19}, {-257, 19}, {511, 19}, {512, 21}, {-32768, 33}, {32767, 31}};
    for (const auto& c : cases) {
        EXPECT_EQ(MvdBitLength(c.d), c.bits) << c.d;
        EXPECT_EQ(MvdCost(&me, c.d), S * c.bits) << c.d;
    }
    // Past the lookup limit the row is not read: spoil it there.
    me.pMvdCost[257] = 1;
    EXPECT_EQ(MvdCost(&me, 257), 19 * S);
    EXPECT_EQ(MvdCostXY(&me, 5, -9, MVType{1, -1}), MvdCost(&me, 4) + MvdCost(&me, -8));
    DestroyMvdCostTable(t);
}

TEST(MvdCostTable, RefusesUnusableParameters) {
    struct Case {
        int range, sets;
        bool lambda;
    } cases[] = {{64, 0, true}, {64, 5, true}, {-1, 1, true}, {64, 1, false}};
    for (const Case& c : cases) {
        TableBench b(c.range, c.sets);
        if (!c.lambda) b.param.pLambdaTabP = nullptr;
        testing::internal::CaptureStdout();
        TMvdCostTable* t = CreateMvdCostTable(&b.param);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: bad pointer\n");
        EXPECT_EQ(t, nullptr);
    }
}

// ---- search bench -----------------------------------------------------------------------

constexpr int kQp = 30;

// A picture whose samples vary smoothly (sinusoids of periods above 20
// samples), so that block SADs fall towards the true displacement.
uint8_t smoothSample(int plane, int x, int y) {
    const double v = 128 + 50 * std::sin(x * 0.23 + plane) + 40 * std::cos(y * 0.19 + 0.5 * std::sin(x * 0.05)) +
                     20 * std::sin((x + y) * 0.11);
    return uint8_t(std::lround(std::min(255.0, std::max(0.0, v))));
}

// Two waves of periods near 9 and 10 samples in different directions: an
// 8x8 block sees gradients in several directions, so a sub-sample
// displacement shows in the SAD whichever way it points.
uint8_t detailSample(int plane, int x, int y) {
    const double v = 128 + 55 * std::sin(0.7 * x + 0.2 * y + plane) + 45 * std::cos(0.6 * y - 0.3 * x);
    return uint8_t(std::lround(std::min(255.0, std::max(0.0, v))));
}

struct ScalarOps {
    typedef int V;
    static int load(const uint8_t* p) { return *p; }
    static int avgUp(int a, int b) { return (a + b + 1) >> 1; }
    static int avgDown(int a, int b) { return (a + b) >> 1; }
};
template <int... Q>
int bilinearAt(const uint8_t* p, intptr_t stride, int phase, std::integer_sequence<int, Q...>) {
    int v = 0;
    ((phase == Q ? (v = subsample::value<ScalarOps, Q % 4, Q / 4>(p, stride), 0) : 0), ...);
    return v;
}
int bilinearValue(const uint8_t* p, intptr_t stride, int fx, int fy) {
    return bilinearAt(p, stride, fy * 4 + fx, std::make_integer_sequence<int, 16>());
}

struct SearchBench {
    SearchBench(int width, int height, const std::function<uint8_t(int, int, int)>& f, int meRange = 64,
                int sqrtLambda = 1)
        : ref(bench.addRef(width, height, 0, f)) {
        TEncParam& p = bench.param;
        p.iMeRange = meRange;
        p.iNumMvdCostSets = 1;
        lambda.assign(kLambdaTabSize, int16_t(sqrtLambda));
        p.pLambdaTabP = lambda.data();
        table = CreateMvdCostTable(&p);
        EXPECT_NE(table, nullptr);
        me = tME();
        const int h = (table->iNumEntries - 1) / 2;
        me.pMvdCost = table->apCostSet[0] + size_t(table->iNumEntries) * kQp + h;
        me.iSqrtLambda = sqrtLambda;
        me.cSubPelPlaneBase = 2;
        ctb = TCtbInfo();
        ctb.iQp = kQp;
        ctb.iSqrtLambda = sqrtLambda;
        memset(src, 0, sizeof(src));
    }
    ~SearchBench() { DestroyMvdCostTable(table); }

    // A PU of size 1 << log2 at (x, y) whose source is f(x, y) in PU
    // coordinates; the window keeps the block inside the picture.
    void place(int log2, int x, int y, const std::function<int(int, int)>& f) {
        pu = TPredUnit();
        pu.ucLog2Width = pu.ucLog2Height = int8_t(log2);
        pu.iAbsX = x;
        pu.iAbsY = y;
        pu.ucPuX = uint8_t(x & 63);
        pu.ucPuY = uint8_t(y & 63);
        pu.pSrc = src;
        const int n = 1 << log2;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) src[j * 64 + i] = uint8_t(f(i, j));
        me.iMinMvX = int16_t(-x);
        me.iMaxMvX = int16_t(bench.param.iPicWidth - x - n);
        me.iMinMvY = int16_t(-y);
        me.iMaxMvY = int16_t(bench.param.iPicHeight - y - n);
        me.iRefList = 0;
        me.iRefIdx = 0;
        me.cSubPelList = 0;
        me.cSubPelPlaneBase = 2;
    }
    // The source is the reference displaced by quarter-sample vector (qx, qy),
    // interpolated with the standard's filter.
    void placeShifted(int log2, int x, int y, int qx, int qy) {
        place(log2, x, y, [&](int i, int j) {
            const int xi = x + (qx >> 2) + i, yi = y + (qy >> 2) + j;
            uint8_t patch[64];
            for (int b = 0; b < 8; ++b)
                for (int a = 0; a < 8; ++a) patch[b * 8 + a] = uint8_t(ref.clipped(0, xi + a - 3, yi + b - 3));
            return h265_model::uniPrediction(h265_model::lumaPredSample(patch + 27, 8, qx & 3, qy & 3));
        });
    }
    // The source is the reference displaced by (qx, qy) with the fast
    // search's bilinear sub-sample values.
    void placeBilinear(int log2, int x, int y, int qx, int qy) {
        const YUV* yuv = ref.pic->pYuv;
        place(log2, x, y, [&](int i, int j) {
            return bilinearValue(yuv->pOrgY + (x + (qx >> 2) + i) + (y + (qy >> 2) + j) * yuv->iStrideY,
                                 yuv->iStrideY, qx & 3, qy & 3);
        });
    }
    uint32_t sadAt(int fx, int fy) const {
        const YUV* y = ref.pic->pYuv;
        return g_sad_Function[pu.ucLog2Width - 2](src, y->pOrgY + pu.iAbsX + fx + (pu.iAbsY + fy) * y->iStrideY, 64,
                                                  y->iStrideY, 1 << pu.ucLog2Height);
    }
    // Start point, full-sample search and, when asked, a sub-sample search.
    void search(IntegerMeFunc integer, int subPel /* 0 none, 1 fast, 2 real */) {
        MeInitPoint(&bench.param, &ctb, &pu, &me, false);
        integer(&bench.param, &ctb, &pu, &me);
        if (subPel == 1) SubMeSquare(&pu, &me, cache.cache, SubMeHpel_Fast, SubMeQpel);
        if (subPel == 2) subMeSquare(&pu, &me, cache.cache);
    }

    MotionBench bench;
    RefPicture& ref;
    CacheBlock cache;
    std::vector<int16_t> lambda;
    TMvdCostTable* table;
    TCtbInfo ctb;
    TPredUnit pu;
    tME me;
    alignas(64) uint8_t src[64 * 64];
};

// ---- start point ----------------------------------------------------------------------------

TEST(MeInitPoint, RoundsPredictorsToFullSamples) {
    SearchBench b(96, 64, smoothSample);
    b.place(3, 32, 24, [](int, int) { return 0; });
    // floor((m + 2) / 4)
    const int cases[][2] = {{2, 1}, {-2, 0}, {-3, -1}, {-6, -1}, {1, 0}, {6, 2}, {-7, -2}, {0, 0}, {-8, -2}};
    for (const auto& c : cases) {
        b.pu.aMvpCand[0] = b.pu.aMvpCand[1] = MVType{int16_t(c[0]), int16_t(-c[0])};
        MeInitPoint(&b.bench.param, &b.ctb, &b.pu, &b.me, true);
        EXPECT_EQ(b.me.mvStart.x, c[1]) << c[0];
        EXPECT_EQ(b.me.mvStart.y, int(std::floor((-c[0] + 2) / 4.0))) << c[0];
        EXPECT_EQ(b.me.pRefYuv, b.ref.pic->pYuv);
    }
}

// Predictors that coincide after rounding: no SAD, the index with the
// strictly smaller index cost; different points: SAD + index cost, a tie
// keeps predictor 0; a predictor far outside is clamped into the window.
TEST(MeInitPoint, ChoosesThePredictor) {
    SearchBench b(128, 96, smoothSample);
    b.placeShifted(4, 48, 32, 4 * 5, 4 * -3);  // true vector (5, -3) full samples
    const uint32_t sadRight = b.sadAt(5, -3), sadWrong = b.sadAt(-2, 2);
    ASSERT_LT(sadRight + 10, sadWrong);
    struct Case {
        const char* name;
        MVType m0, m1;
        uint32_t bits0, bits1;
        int idx;
        int startX, startY;
    } cases[] = {
        {"coincide, equal bits", {4, 0}, {5, 0}, 2, 2, 0, 1, 0},
        {"coincide, index 1 cheaper", {4, 0}, {5, 0}, 3, 2, 1, 1, 0},
        {"SAD picks index 1", {-8, 8}, {20, -12}, 0, 0, 1, 5, -3},
        {"index cost outweighs SAD", {-8, 8}, {20, -12}, 0, sadWrong - sadRight + 1, 0, -2, 2},
        {"equal totals keep index 0", {-8, 8}, {20, -12}, 0, sadWrong - sadRight, 0, -2, 2},
        {"far predictor clamped", {-4000, 9000}, {-4000, 9000}, 0, 0, 0, -48, 96 - 32 - 16},
    };
    for (const Case& c : cases) {
        b.pu.aMvpCand[0] = c.m0;
        b.pu.aMvpCand[1] = c.m1;
        b.me.uiMvpIdxBits[0] = c.bits0;
        b.me.uiMvpIdxBits[1] = c.bits1;
        MeInitPoint(&b.bench.param, &b.ctb, &b.pu, &b.me, false);
        EXPECT_EQ(b.me.iMvpIdx, c.idx) << c.name;
        EXPECT_EQ(b.me.mvStart.x, c.startX) << c.name;
        EXPECT_EQ(b.me.mvStart.y, c.startY) << c.name;
    }
}

// ---- full-sample searches ---------------------------------------------------------------------

TEST(IntegerSearch, DescentFindsAKnownDisplacement) {
    RestoreKernels restore;
    for (const KernelSet& ks : kernelSets()) {
        ASSERT_EQ(InitEncGlobeVar(nullptr, ks.cpu), 0u);
        SearchBench b(192, 160, smoothSample);
        const struct {
            int log2, x, y, dx, dy;
        } cases[] = {{3, 64, 64, 7, -5}, {4, 96, 48, -9, 6}, {5, 64, 64, 11, 3}, {6, 64, 64, -6, -10},
                     {4, 0, 0, -12, -7},  // into the top-left border
                     {5, 160, 128, 14, 9}};  // into the bottom-right border
        for (const auto& c : cases) {
            b.placeShifted(c.log2, c.x, c.y, 4 * c.dx, 4 * c.dy);
            b.pu.aMvpCand[0] = MVType{0, 0};
            b.pu.aMvpCand[1] = MVType{4, 4};
            b.search(InterMeDia, 0);
            EXPECT_EQ(b.me.mvBest.x, 4 * c.dx) << ks.name << " size " << (1 << c.log2);
            EXPECT_EQ(b.me.mvBest.y, 4 * c.dy) << ks.name << " size " << (1 << c.log2);
            const uint32_t expected = b.sadAt(c.dx, c.dy) + MvdCostXY(&b.me, 4 * c.dx, 4 * c.dy,
                                                                       b.pu.aMvpCand[b.me.iMvpIdx]);
            EXPECT_EQ(b.me.uiMeCost, expected);
            const YUV* y = b.ref.pic->pYuv;
            EXPECT_EQ(b.me.pRef, y->pOrgY + c.x + c.dx + (c.y + c.dy) * y->iStrideY);
            EXPECT_EQ(b.me.pSrc, b.src);
            EXPECT_EQ(b.me.iRefStride, y->iStrideY);
        }
    }
}

// On flat pictures every SAD is equal and the descent follows the MVD cost
// towards the predictor; equal neighbour costs move up, then down, then
// left, then right; the move budget ends the search.
TEST(IntegerSearch, DescentTieBreaksAndMoveBudget) {
    SearchBench b(128, 128, [](int, int, int) { return uint8_t(90); }, 64, 2);
    // "equal neighbour cost": from (0, 0) against -16 the left move shortens
    // the code (11 -> 9 bits), the next one (12 -> 8) keeps 9 bits: it stops.
    // MVD costs fall only where a component's code gets shorter (lengths 1,
    // 7, 9 for 0, 4, 8), so the predictors are a few samples away.
    const struct {
        const char* name;
        int range;
        MVType pred;
        int endX, endY;  // full samples
    } cases[] = {
        {"up before left", 1, {-4, -4}, 0, -1},
        {"down before right", 1, {4, 4}, 0, 1},
        {"down before left", 1, {-4, 4}, 0, 1},
        {"up before right", 1, {4, -4}, 0, -1},
        {"left", 1, {-4, 0}, -1, 0},
        {"right", 1, {4, 0}, 1, 0},
        {"reaches the predictor", 64, {-8, 4}, -2, 1},
        {"budget of two moves", 2, {-8, 4}, -1, 1},
        {"no budget", 0, {-8, 4}, 0, 0},
        {"equal neighbour cost does not move", 64, {-16, 0}, -1, 0},
    };
    for (const auto& c : cases) {
        b.bench.param.iMeRange = c.range;
        b.place(3, 48, 48, [](int, int) { return 90; });
        b.pu.aMvpCand[0] = b.pu.aMvpCand[1] = MVType{0, 0};
        MeInitPoint(&b.bench.param, &b.ctb, &b.pu, &b.me, false);
        b.pu.aMvpCand[0] = c.pred;  // measured against, start stays at 0
        InterMeDia(&b.bench.param, &b.ctb, &b.pu, &b.me);
        EXPECT_EQ(b.me.mvBest.x, 4 * c.endX) << c.name;
        EXPECT_EQ(b.me.mvBest.y, 4 * c.endY) << c.name;
        EXPECT_EQ(b.me.uiMeCost, MvdCostXY(&b.me, 4 * c.endX, 4 * c.endY, c.pred)) << c.name;
    }
}

// A reference whose buffer, borders included, gets ever closer to the
// source towards one corner: with the content search's budget of 512 moves
// the descent would walk out of the buffer.  It stops where the block is
// kMeBorderReach samples beyond the picture, and the sub-sample searches
// read inside the padded buffer (the address sanitizer watches).
TEST(IntegerSearch, DescentStaysInsideThePaddedBorder) {
    for (int towardsTopLeft : {1, 0})
        for (int subPel : {0, 1, 2}) {
            SearchBench b(96, 80, smoothSample, 512, 0);
            YUV* y = b.ref.pic->pYuv;
            for (int row = -y->iPadY; row < y->iHeight + y->iPadY; ++row)
                for (int col = -y->iPadX; col < y->iStrideY - y->iPadX; ++col)
                    y->pOrgY[row * y->iStrideY + col] =
                        uint8_t(towardsTopLeft ? 100 + (col + row) / 2 : 200 - (col + row) / 2);
            b.place(4, towardsTopLeft ? 16 : 64, towardsTopLeft ? 8 : 48, [](int, int) { return 0; });
            b.pu.aMvpCand[0] = b.pu.aMvpCand[1] = MVType{0, 0};
            b.search(InterMeDia, subPel);
            const TMeLimits lim = GetMeLimits(&b.bench.param, &b.pu);
            if (towardsTopLeft) {
                EXPECT_EQ(lim.minX, -16 - kMeBorderReach);
                EXPECT_EQ(lim.minY, -8 - kMeBorderReach);
                EXPECT_GE(b.me.mvBest.x, 4 * lim.minX - 3);
                EXPECT_GE(b.me.mvBest.y, 4 * lim.minY - 3);
                EXPECT_LE(b.me.mvBest.x, 4 * lim.minX + 3);
                EXPECT_LE(b.me.mvBest.y, 4 * lim.minY + 3);
            } else {
                EXPECT_EQ(lim.maxX, 96 - 64 - 16 + kMeBorderReach);
                EXPECT_EQ(lim.maxY, 80 - 48 - 16 + kMeBorderReach);
                EXPECT_LE(b.me.mvBest.x, 4 * lim.maxX + 3);
                EXPECT_LE(b.me.mvBest.y, 4 * lim.maxY + 3);
                EXPECT_GE(b.me.mvBest.x, 4 * lim.maxX - 3);
                EXPECT_GE(b.me.mvBest.y, 4 * lim.maxY - 3);
            }
        }
}

// In pictures wider than the vector range the searched vectors, refined by
// up to three quarter samples, stay in -32768..32767, and so do their MVDs
// against the predictor they are coded with, even for a predictor at the
// end of the range while the PU sits at the opposite picture edge.
TEST(IntegerSearch, VectorsAndMvdsStayInsideTheHevcRange) {
    const int width = 16384;
    struct Case {
        const char* name;
        int puX;
        MVType pred;
    } cases[] = {
        {"right edge, predictor far left", width - 8, {-32768, 0}},
        {"right edge, predictor far right", width - 8, {32767, 0}},
        {"left edge, predictor far left", 0, {-32768, -32768}},
        {"left edge, predictor far right", 0, {32767, 32767}},
        {"middle, predictor far right", 8192, {32767, 0}},
    };
    for (int subPel : {0, 1, 2})
        for (const Case& c : cases) {
            SearchBench b(width, 16, [](int p, int x, int y) { return uint8_t((x * 5 + y * 3 + p) & 255); }, 512, 1);
            b.ctb.iQp = 0;
            b.place(3, c.puX, 8, [](int i, int j) { return (i * 5 + j * 3 + 1) & 255; });
            b.pu.aMvpCand[0] = b.pu.aMvpCand[1] = c.pred;
            b.search(ContentMe, subPel);
            const MVType m = b.pu.aMvpCand[b.me.iMvpIdx];
            EXPECT_TRUE(MvdInRange(b.me.mvBest.x, b.me.mvBest.y, m))
                << c.name << " subPel " << subPel << ": " << b.me.mvBest.x << "," << b.me.mvBest.y;
            EXPECT_LE(std::abs(int(b.me.mvStart.x)), kMeMaxFullMv) << c.name;
            // Block positions stay inside the picture plus the reach.
            const int fx = b.me.mvBest.x >> 2;
            EXPECT_GE(c.puX + fx, -kMeBorderReach - 1) << c.name;
            EXPECT_LE(c.puX + fx + 8, width + kMeBorderReach + 1) << c.name;
        }
}

// A reference of value 100 with a band matching the source: the content
// search crosses to it only when the descent's cost is strictly above the
// threshold (PU area x step / 512), and the cross lines never test the
// window's upper limit.
TEST(IntegerSearch, ContentAndCrossSearch) {
    // QP 34: step 4096, threshold 8 per sample; QP 22: step 1024, 2 per sample.
    ASSERT_EQ(g_qp2qstep[34], 4096);
    ASSERT_EQ(g_qp2qstep[22], 1024);
    struct Case {
        const char* name;
        int qp;
        int srcValue;
        int bandRow;  // first reference row of the band, or -1
        int bandCol;  // first reference column of the band, or -1
        int endX, endY;
        uint32_t cost;
    } cases[] = {
        {"cost equal to the threshold: no cross", 34, 108, 40, -1, 0, 0, 512},
        {"cost above it: the vertical line", 34, 109, 40, -1, 0, 32, 0},
        {"the window's last row is never tested", 22, 130, 72, -1, 0, 63, 8 * 30},
        {"the row before it is", 22, 130, 71, -1, 0, 63, 0},
        {"the horizontal line", 22, 130, -1, 80, 64, 0, 0},
        {"the window's last column is never tested", 22, 130, -1, 88, 71, 0, 8 * 30},
    };
    for (const Case& c : cases) {
        SearchBench b(96, 80,
                      [&](int, int x, int y) {
                          const bool band = (c.bandRow >= 0 && y >= c.bandRow && y < c.bandRow + 8) ||
                                            (c.bandCol >= 0 && x >= c.bandCol && x < c.bandCol + 8);
                          return uint8_t(band ? c.srcValue : 100);
                      },
                      512, 0);
        b.ctb.iQp = c.qp;
        b.place(3, 16, 8, [&](int, int) { return c.srcValue; });
        b.pu.aMvpCand[0] = b.pu.aMvpCand[1] = MVType{0, 0};
        b.search(ContentMe, 0);
        EXPECT_EQ(b.me.uiCrossMeThresh, 64u * g_qp2qstep[c.qp] >> 9) << c.name;
        EXPECT_EQ(b.me.mvBest.x, 4 * c.endX) << c.name;
        EXPECT_EQ(b.me.mvBest.y, 4 * c.endY) << c.name;
        EXPECT_EQ(b.me.uiMeCost, c.cost) << c.name;
        const YUV* y = b.ref.pic->pYuv;
        EXPECT_EQ(b.me.pRef, y->pOrgY + 16 + c.endX + (8 + c.endY) * y->iStrideY) << c.name;
    }
}

// CrossMe on its own: the horizontal line runs when the vertical line's
// cost equals the threshold, not when it is below it, and it ends at its
// first position below the threshold.
TEST(IntegerSearch, CrossLineThresholds) {
    // Columns 40..47 differ from the source by 1, columns 64..71 match it,
    // the rest by 10 (SAD 640 for a whole 8x8 block); the horizontal line
    // from x = -16 first gets below 640 at x = 17 (one column on the band).
    auto picture = [](int, int x, int) { return uint8_t(x >= 40 && x < 48 ? 101 : (x >= 64 && x < 72 ? 100 : 90)); };
    struct Case {
        uint32_t startCost, thresh;
        int endX;
    } cases[] = {{640, 640, 17}, {640, 639, 17}, {640, 641, 0}, {640, 600, 17}, {640, 60, 48}};
    for (const Case& c : cases) {
        SearchBench b(96, 80, picture, 512, 0);
        b.place(3, 16, 8, [](int, int) { return 100; });
        b.pu.aMvpCand[0] = b.pu.aMvpCand[1] = MVType{0, 0};
        MeInitPoint(&b.bench.param, &b.ctb, &b.pu, &b.me, false);
        b.me.mvBest = MVType{0, 0};
        b.me.uiMeCost = c.startCost;
        b.me.uiCrossMeThresh = c.thresh;
        CrossMe(&b.bench.param, &b.ctb, &b.pu, &b.me);
        EXPECT_EQ(b.me.mvBest.x, 4 * c.endX) << c.thresh;
        EXPECT_EQ(b.me.mvBest.y, 0);
    }
}

TEST(IntegerSearch, RateControlDescent) {
    RestoreKernels restore;
    for (const KernelSet& ks : kernelSets()) {
        ASSERT_EQ(InitEncGlobeVar(nullptr, ks.cpu), 0u);
        SearchBench b(192, 128, smoothSample);
        const YUV* y = b.ref.pic->pYuv;
        for (auto [dx, dy] : {std::pair<int, int>{4, -3}, {-6, 5}, {0, 0}, {2, 7}}) {
            alignas(16) uint8_t block[64 * 32];
            for (int j = 0; j < 32; ++j)
                for (int i = 0; i < 32; ++i) block[j * 64 + i] = smoothSample(0, 64 + dx + i, 48 + dy + j);
            int32_t mvX = 100, mvY = -100;  // moves add to what is there
            const int32_t best = InterMeDiaRC(y->pOrgY, y->iStrideY, block, 64, 32, 64, 48, mvX, mvY);
            EXPECT_EQ(best, 0) << ks.name;
            EXPECT_EQ(mvX, 100 + dx) << ks.name;
            EXPECT_EQ(mvY, -100 + dy) << ks.name;
        }
    }
}

// ---- sub-sample searches ----------------------------------------------------------------------

// Every quarter-sample phase of a known shift of a smooth picture is
// recovered; the real-filter search's chosen block, copied by motion
// compensation, equals the block interpolated from the reference.
TEST(SubSampleSearch, RecoversKnownQuarterSampleShifts) {
    RestoreKernels restore;
    for (const KernelSet& ks : kernelSets()) {
        ASSERT_EQ(InitEncGlobeVar(nullptr, ks.cpu), 0u);
        SearchBench b(160, 128, detailSample);
        for (int subPel : {1, 2})
            for (int log2 : {3, 4, 5, 6})
                for (int fy = 0; fy < 4; ++fy)
                    for (int fx = 0; fx < 4; ++fx) {
                        const int qx = 4 * 3 + fx, qy = -4 * 2 + fy;
                        // Each search measures on its own sub-sample values.
                        if (subPel == 1)
                            b.placeBilinear(log2, 48, 32, qx, qy);
                        else
                            b.placeShifted(log2, 48, 32, qx, qy);
                        b.pu.aMvpCand[0] = MVType{0, 0};
                        b.pu.aMvpCand[1] = MVType{16, -8};
                        const std::string what = std::string(ks.name) + (subPel == 1 ? " fast" : " real") +
                                                 " size " + std::to_string(1 << log2) + " phase " +
                                                 std::to_string(fx) + "," + std::to_string(fy);
                        b.search(InterMeDia, subPel);
                        EXPECT_EQ(b.me.mvBest.x, qx) << what;
                        EXPECT_EQ(b.me.mvBest.y, qy) << what;
                        if (subPel != 2) continue;
                        // The real-filter match is exact: SAD 0.
                        const MVType m = b.pu.aMvpCand[b.me.iMvpIdx];
                        EXPECT_EQ(b.me.uiMeCost, MvdCostXY(&b.me, qx, qy, m) + b.me.uiMvpIdxBits[b.me.iMvpIdx])
                            << what;
                        b.pu.mv = b.me.mvBest;
                        b.pu.cRefIdx = 0;
                        b.pu.cInterDir = 1;
                        alignas(64) static uint8_t copied[3][64 * 64], interpolated[3][64 * 64];
                        uint8_t* c3[3] = {copied[0], copied[1], copied[2]};
                        uint8_t* i3[3] = {interpolated[0], interpolated[1], interpolated[2]};
                        InterpolatePuCopyLuma(c3, &b.bench.param, &b.pu, b.cache.cache, &b.me);
                        InterpolatePu(i3, &b.bench.param, &b.pu, b.cache.cache);
                        const int n = 1 << log2;
                        for (int j = 0; j < n; ++j)
                            ASSERT_EQ(memcmp(copied[0] + j * 64, interpolated[0] + j * 64, size_t(n)), 0)
                                << what << " row " << j;
                    }
    }
}

// After the search the MVD is measured against the other predictor too;
// the switch lowers the cost by the rate difference, an equal rate keeps
// the predictor.
TEST(SubSampleSearch, PredictorRecheck) {
    for (int subPel : {1, 2}) {
        SearchBench b(160, 128, detailSample, 64, 4);
        const int qx = 4 * 3 + 1, qy = -4 * 2 + 3;
        // Both predictors round to the same start; index 0 is cheaper to
        // code, but predictor 1 equals the true vector.
        struct Case {
            uint32_t bits0, bits1;
            int idx;
        } cases[] = {{0, 0, 1}, {0, 4 * 20, 0}};
        for (const Case& c : cases) {
            if (subPel == 1)
                b.placeBilinear(4, 48, 32, qx, qy);
            else
                b.placeShifted(4, 48, 32, qx, qy);
            b.pu.aMvpCand[0] = MVType{int16_t(qx - 1), int16_t(qy + 1)};
            b.pu.aMvpCand[1] = MVType{int16_t(qx), int16_t(qy)};
            b.me.uiMvpIdxBits[0] = c.bits0;
            b.me.uiMvpIdxBits[1] = c.bits1;
            b.search(InterMeDia, subPel);
            ASSERT_EQ(b.me.mvBest.x, qx);
            ASSERT_EQ(b.me.mvBest.y, qy);
            EXPECT_EQ(b.me.iMvpIdx, c.idx) << subPel << " bits " << c.bits1;
            const uint32_t sad = 0;  // the source is the exact interpolation
            const uint32_t rate = MvdCostXY(&b.me, qx, qy, b.pu.aMvpCand[b.me.iMvpIdx]);
            const uint32_t idxBits = b.me.uiMvpIdxBits[b.me.iMvpIdx];
            if (subPel == 2) {
                EXPECT_EQ(b.me.uiMeCost, sad + rate + idxBits);
            } else if (c.idx == 1) {  // the fast search adds only the difference of the index costs
                EXPECT_EQ(b.me.uiMeCost, sad + rate + idxBits - b.me.uiMvpIdxBits[0]);
            }
        }
    }
}

// The fast search's quarter step runs only when the eight half-sample SADs
// spread by more than one per sample; a candidate equal to the best does not
// win; no winner leaves the integer cost as it is.
int g_quarterSteps = 0;
void countingQpel(TPredUnit* pu, tME* me, TCtbCache* cache, int32_t phi, uint32_t out[8]) {
    ++g_quarterSteps;
    SubMeQpel(pu, me, cache, phi, out);
}

TEST(SubSampleSearch, FastSearchSpreadRuleAndCosts) {
    struct Case {
        const char* name;
        int low, high;  // columns alternate between the two values
        int source;
        int quarterSteps;
        int endX, endY;
    } cases[] = {
        // Half samples left/right and diagonal match exactly (SAD 0); the
        // vertical ones are as bad as the integer position.  Up-left wins
        // first, left beats it by its shorter MVD, right only ties.
        {"spread above one per sample", 100, 120, 110, 1, -2, 0},
        {"spread of exactly one per sample", 100, 102, 101, 0, -2, 0},
        {"flat picture: no winner", 77, 77, 80, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SearchBench b(96, 64, [&](int, int x, int) { return uint8_t(x % 2 ? c.high : c.low); }, 64, 1);
        b.place(3, 32, 16, [&](int, int) { return c.source; });
        b.pu.aMvpCand[0] = b.pu.aMvpCand[1] = MVType{0, 0};
        MeInitPoint(&b.bench.param, &b.ctb, &b.pu, &b.me, false);
        const uint32_t integerCost = InterMeDia(&b.bench.param, &b.ctb, &b.pu, &b.me);
        g_quarterSteps = 0;
        SubMeSquare(&b.pu, &b.me, b.cache.cache, SubMeHpel_Fast, countingQpel);
        EXPECT_EQ(g_quarterSteps, c.quarterSteps) << c.name;
        EXPECT_EQ(b.me.mvBest.x, c.endX) << c.name;
        EXPECT_EQ(b.me.mvBest.y, c.endY) << c.name;
        if (c.endX == 0 && c.endY == 0) {
            EXPECT_EQ(b.me.uiMeCost, integerCost) << c.name;
        } else {
            EXPECT_EQ(b.me.uiMeCost, MvdCostXY(&b.me, c.endX, c.endY, MVType{0, 0})) << c.name;
        }
    }
}

// A checkerboard of 100 and 120: every half-sample value is 110 with either
// kind of interpolation, so a source of 110 matches all eight half-sample
// neighbours and none of the quarter positions around them does better.
// Against predictor (0, 0) the four axis neighbours tie on the cheapest MVD:
// the fast search takes the first of its scan (up), the real-filter search
// the first of its evaluation order (left).  There the diagonal up-left
// candidate wins first (plane 2), so the left block is made in the other
// plane of the pair, 3, at offset 0.
TEST(SubSampleSearch, EqualCandidatesFollowTheScanOrder) {
    for (int subPel : {1, 2}) {
        SearchBench b(96, 64, [](int, int x, int y) { return uint8_t((x + y) & 1 ? 120 : 100); }, 64, 1);
        b.place(3, 32, 16, [](int, int) { return 110; });
        b.pu.aMvpCand[0] = b.pu.aMvpCand[1] = MVType{0, 0};
        b.search(InterMeDia, subPel);
        const MVType expected = subPel == 1 ? MVType{0, -2} : MVType{-2, 0};
        EXPECT_EQ(b.me.mvBest, expected) << subPel;
        EXPECT_EQ(b.me.uiMeCost, MvdCostXY(&b.me, expected.x, expected.y, MVType{0, 0})) << subPel;
        if (subPel == 2) {
            EXPECT_EQ(b.me.acSubPelPlane[0], 3);
            EXPECT_EQ(b.me.aiSubPelOffset[0], 0);
        }
    }
}

}  // namespace
