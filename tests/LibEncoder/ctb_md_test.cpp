// The coding-quadtree decision of a CTB (CEncCtbMD) and the CU store.
//
// Arithmetic of the walk: a scripted CU decider and a bit estimator with
// fixed split-flag prices stand in for the real ones, so that every cost of
// the walk is known by hand: no-split bias, split-flag prices, ties, the
// fast-CU rules, early skips, picture-edge CUs and the QP of listed CUs.
//
// Whole pictures: synthetic I pictures (flat, gradient, edges, noise, cut by
// the picture edge) are decided by the real intra decider CTB by CTB with
// the encoder's cache load and store; the chosen CUs must form a legal
// quadtree with consistent intra fields, and an independent reconstruction
// from the chosen modes and levels must equal the encoder's reconstruction
// sample for sample.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "ctbMdFixture.h"
#include "InterMD.h"
#include "IntraMD.h"
#include "encCuMd.h"
#include "nborInfo.h"

using namespace h265_codec;
using namespace md_test;

namespace {

// ---- stand-ins ----

// Split flags cost S0 (flag 0) or S1 (flag 1) whole bits times lambda; the
// calls are recorded.
class FixedSplitCounter : public CBitCounterRough {
public:
    FixedSplitCounter(TEncParam* p, TCtbInfo* info, const uint8_t* ctx) : CBitCounterRough(p, info, ctx) {}
    uint32_t CountSplitFlag(TCodingUnit* cu, int flag) override {
        splitCalls.push_back(cu);
        return uint32_t(flag ? s1 : s0) * uint32_t(m_pCtbInfo->iLambda);
    }
    void StoreRdCtx(int log2, int) override { stores.push_back(log2); }
    void StoreRdCtxSplit(int log2) override { stores.push_back(-log2); }
    int s0 = 1, s1 = 2;
    std::vector<TCodingUnit*> splitCalls;
    std::vector<int> stores;  // log2 after an unsplit choice, -log2 after a split
};

struct Call {
    char kind;  // 'S' early skip, 'U' unsplit trial
    int x, y, log2;
};

// A decider whose costs come from functions of the CU.  Its results are
// intra 2Nx2N results kept in the CU's own buffers (sets -1), so the store
// writes neighbour records only.
class ScriptedCuMd : public CEncCuMd {
public:
    ScriptedCuMd(TEncParam* p, TCtbInfo* info, CBitCounterRough* bc) : CEncCuMd(p, info, bc) {}
    int32_t earlySkipDecision(TCodingUnit* cu) override {
        calls.push_back({'S', cu->ucCuX, cu->ucCuY, cu->ucLog2Size});
        cu->pTmpMdRt->bMergeFlag = 0;
        if (!skip) return 0;
        uint32_t cost = 0;
        const int32_t r = skip(cu, cost);
        if (cost) {
            Fill(cu->pTmpMdRt, cu, false);
            cu->pTmpMdRt->bMergeFlag = 1;
            cu->uiBestCost = cost;
            std::swap(cu->pTmpMdRt, cu->pBestMdRt);
        }
        return r;
    }
    uint32_t processCuMd(TCodingUnit* cu) override {
        calls.push_back({'U', cu->ucCuX, cu->ucCuY, cu->ucLog2Size});
        const uint32_t cost = unsplit(cu);
        Fill(cu->pTmpMdRt, cu, residual && residual(cu));
        if (cost < cu->uiBestCost) {
            cu->uiBestCost = cost;
            std::swap(cu->pTmpMdRt, cu->pBestMdRt);
        }
        return cu->uiBestCost;
    }
    bool Called(char kind, int x, int y, int log2) const {
        for (const Call& c : calls)
            if (c.kind == kind && c.x == x && c.y == y && c.log2 == log2) return true;
        return false;
    }

    std::function<uint32_t(TCodingUnit*)> unsplit = [](TCodingUnit*) { return 100u; };
    // Returns the early-skip result and sets the recorded skip cost (0: none).
    std::function<int32_t(TCodingUnit*, uint32_t&)> skip;
    std::function<bool(TCodingUnit*)> residual;
    std::vector<Call> calls;

private:
    static void Fill(TMdResult* md, TCodingUnit* cu, bool res) {
        md->bMergeFlag = 0;
        md->bInterFlag = 0;
        md->ucPartMode = 0;
        md->ucTuLog2Size = uint8_t(std::min<int>(cu->ucLog2Size, 5));
        md->pingpangIdx = -1;
        md->pingpangChromaIdx = -1;
        ClearCbf(md->cbf);
        if (res) md->cbf.cbfY = 1;
        cu->pPu2Nx2N->cLumaMode = 1;
    }
};

class TestCtbMd : public CEncCtbMD {
public:
    using CEncCtbMD::CEncCtbMD;
    void UseCuMd(CEncCuMd* md) {
        CEncCuMd::destroyCuMd(m_pCuMd);
        m_pCuMd = md;
    }
};

// Geometry, trees and one CTB encoder's state, with the stand-ins.
class WalkRig {
public:
    WalkRig(int w, int h, bool fastCu, int qp, int lambda) {
        InitEncGlobeVar(nullptr);
        pool_ = createMemPool();
        std::memset(&param, 0, sizeof(param));
        param.iPicWidth = w;
        param.iPicHeight = h;
        param.iPicWidthbyCtb = (w + 63) / 64;
        param.iPicHeightbyCtb = (h + 63) / 64;
        param.iLastCtbWidth = w - (param.iPicWidthbyCtb - 1) * 64;
        param.iLastCtbHeight = h - (param.iPicHeightbyCtb - 1) * 64;
        param.iMaxCuDepth = 3;
        param.pMemPool = pool_;
        param.eSliceType = I_SLICE;
        param.bFastCu = fastCu;
        param.iQp = qp;
        info = createCtbInfo(&param);
        trees_.assign(size_t(4) * kNumCuInTree, TCodingUnit());
        for (int t = 0; t < 4; ++t) roots_[t] = trees_.data() + t * kNumCuInTree;
        InitCuGroupInfos(&param, roots_, info);
        std::memset(ctx_, 0, sizeof(ctx_));
        counter = new FixedSplitCounter(&param, info, ctx_);
        md = new TestCtbMd(&param, info, counter, I_SLICE);
        cuMd = new ScriptedCuMd(&param, info, counter);
        md->UseCuMd(cuMd);
        info->iQp = qp;
        info->iPrevQp = 20;
        info->iLambda = lambda;
    }
    ~WalkRig() {
        delete md;
        delete counter;
        destroyCtbInfo(info);
        deleteMemPool(pool_);
    }
    // Decides CTB (ctbX, ctbY) and returns its listed CUs.
    std::vector<TCodingUnit*> Run(int ctbX = 0, int ctbY = 0) {
        const bool right = ctbX == param.iPicWidthbyCtb - 1 && param.iLastCtbWidth < 64;
        const bool bottom = ctbY == param.iPicHeightbyCtb - 1 && param.iLastCtbHeight < 64;
        info->pRootCu = roots_[(right ? 1 : 0) + (bottom ? 2 : 0)];
        info->tCuListHead.bCodedInCtb = false;
        TCtbCache* cache = info->pCtbCache;
        for (auto& row : cache->astNbor)
            for (auto& n : row) n = TNborInfo{kNborUnavailInfo, MVType{0, 0}, 0};
        for (int r = 1; r < kNborRows; ++r)
            for (int c = 1; c < kNborCols - 1; ++c) cache->astNbor[r][c] = TNborInfo{0, MVType{0, 0}, 0};
        md->processCtb();
        std::vector<TCodingUnit*> list;
        for (TCodingUnit* cu = info->tCuListHead.pNextCu; cu; cu = cu->pNextCu) list.push_back(cu);
        return list;
    }
    TCodingUnit* Node(int x, int y, int log2) {
        TCodingUnit* n = info->pRootCu;
        while (n && n->ucLog2Size > log2) {
            const int half = 1 << (n->ucLog2Size - 1);
            n = n->apChildCu[((x - n->ucCuX) >= half ? 1 : 0) + ((y - n->ucCuY) >= half ? 2 : 0)];
        }
        return n;
    }

    TEncParam param;
    TCtbInfo* info = nullptr;
    FixedSplitCounter* counter = nullptr;
    TestCtbMd* md = nullptr;
    ScriptedCuMd* cuMd = nullptr;

private:
    TMemPool* pool_ = nullptr;
    std::vector<TCodingUnit> trees_;
    TCodingUnit* roots_[4] = {nullptr, nullptr, nullptr, nullptr};
    uint8_t ctx_[kNumCabacContexts];
};

// Unsplit costs by CU size (log2 3..6); kMdCostNone for "never".
std::function<uint32_t(TCodingUnit*)> BySize(uint32_t c8, uint32_t c16, uint32_t c32, uint32_t c64) {
    return [=](TCodingUnit* cu) {
        const uint32_t t[4] = {c8, c16, c32, c64};
        return t[cu->ucLog2Size - 3];
    };
}

// ---- the walk's arithmetic ----

// lambda 10, split flags 1 bit (0) and 2 bits (1), no fast rules.  8x8 CUs
// cost 100 + bias 30 (no split flag at depth 3); four of them plus the split
// flag make 540.  A 16x16 CU costs c16 + bias 30 + split flag 10.
TEST(CtbQuadtreeWalk, SplitAndUnsplitCostsWithBiasAndSplitFlags) {
    struct Case {
        uint32_t c16;
        int expectLog2;      // size of every listed CU
        bool splitBetter16;  // bSplitBetter of the 16x16 nodes
    };
    const Case cases[] = {
        {499, 4, false},  // 539 < 540: unsplit
        {500, 4, false},  // tie 540 = 540: unsplit wins
        {501, 3, false},  // 541 > 540: split
        {600, 3, false},  // 640 = 540 + 10 x lambda: not "split better"
        {601, 3, true},   // 641 > 640
    };
    for (const Case& c : cases) {
        WalkRig rig(64, 64, false, 30, 10);
        rig.cuMd->unsplit = BySize(100, c.c16, kMdCostNone, kMdCostNone);
        const auto list = rig.Run();
        const size_t expectCount = c.expectLog2 == 4 ? 16 : 64;
        ASSERT_EQ(list.size(), expectCount) << "c16 " << c.c16;
        for (TCodingUnit* cu : list) EXPECT_EQ(cu->ucLog2Size, c.expectLog2);
        TCodingUnit* n16 = rig.Node(16, 16, 4);
        const uint32_t best16 = std::min<uint32_t>(c.c16 + 40, 540);
        EXPECT_EQ(n16->uiBestCost, best16) << "c16 " << c.c16;
        EXPECT_EQ(n16->bSplitBetter, c.splitBetter16) << "c16 " << c.c16;
        if (c.expectLog2 == 3) {
            EXPECT_EQ(rig.Node(8, 8, 3)->uiBestCost, 130u) << "8x8: cost plus bias, no split flag";
        }
        // 32x32: four 16x16 plus the split flag (20); 64x64 likewise.
        const uint32_t best32 = 4 * best16 + 20;
        EXPECT_EQ(rig.Node(0, 0, 5)->uiBestCost, best32);
        EXPECT_EQ(rig.info->pRootCu->uiBestCost, 4 * best32 + 20);
    }
}

TEST(CtbQuadtreeWalk, ListIsCodingOrderAndEndsWithNull) {
    WalkRig rig(64, 64, false, 30, 10);
    // 16x16 CUs win in the first and last 32x32 quadrant, 8x8 elsewhere.
    rig.cuMd->unsplit = [](TCodingUnit* cu) -> uint32_t {
        if (cu->ucLog2Size == 3) return 100;
        if (cu->ucLog2Size == 4) return (cu->ucCuX < 32) == (cu->ucCuY < 32) ? 10 : 5000;
        return kMdCostNone;
    };
    const auto list = rig.Run();
    ASSERT_EQ(list.size(), 4u + 16u + 16u + 4u);
    int lastZ = -1;
    for (TCodingUnit* cu : list) {
        const int z = ZIndex(cu->ucCuX, cu->ucCuY);
        EXPECT_GT(z, lastZ);
        lastZ = z;
        EXPECT_EQ(cu->ucLog2Size, (cu->ucCuX < 32) == (cu->ucCuY < 32) ? 4 : 3);
    }
    EXPECT_EQ(rig.info->pCuListTail, list.back());
    EXPECT_EQ(list.back()->pNextCu, nullptr);
    // Every chosen CU was committed after its split/unsplit decision.
    EXPECT_EQ(std::count(rig.counter->stores.begin(), rig.counter->stores.end(), 4), 8);
    EXPECT_EQ(std::count(rig.counter->stores.begin(), rig.counter->stores.end(), 3), 64);
    EXPECT_EQ(std::count(rig.counter->stores.begin(), rig.counter->stores.end(), -4), 8);
    EXPECT_EQ(std::count(rig.counter->stores.begin(), rig.counter->stores.end(), -6), 1);
}

// With fast CUs, a 32x32 CU is not tried unsplit when 5 x its cheapest
// child is below its dearest child, or when a child found splitting clearly
// better; 64x64 CUs are never tried unsplit.
TEST(CtbQuadtreeWalk, FastCuRulesAfterTheChildren) {
    // lambda 1, split flags free: a 16x16 child returns c16 + 3.
    struct Case {
        uint32_t lastChild;  // c16 of the fourth 16x16 of the first 32x32
        bool tried;
    };
    for (const Case& c : {Case{498, false}, Case{497, true}}) {
        WalkRig rig(1024, 64, true, 30, 1);
        rig.counter->s0 = rig.counter->s1 = 0;
        rig.cuMd->unsplit = [&](TCodingUnit* cu) -> uint32_t {
            if (cu->ucLog2Size == 3) return 10000;
            if (cu->ucLog2Size == 4) return (cu->ucCuX == 16 && cu->ucCuY == 16) ? c.lastChild : 97;
            return kMdCostNone;
        };
        rig.Run();
        EXPECT_EQ(rig.cuMd->Called('U', 0, 0, 5), c.tried) << "children 100,100,100," << c.lastChild + 3;
        EXPECT_TRUE(rig.cuMd->Called('U', 32, 0, 5)) << "children 100 x 4";
        EXPECT_FALSE(rig.cuMd->Called('U', 0, 0, 6));
    }
    // A child with bSplitBetter stops the parent's trial.
    WalkRig rig(1024, 64, true, 40, 1);
    rig.counter->s0 = rig.counter->s1 = 0;
    rig.cuMd->unsplit = [](TCodingUnit* cu) -> uint32_t {
        if (cu->ucLog2Size == 3) return 10;
        if (cu->ucLog2Size == 4) return cu->ucCuX == 16 && cu->ucCuY == 0 ? 500 : 20;
        return 1;
    };
    rig.Run();
    EXPECT_TRUE(rig.Node(16, 0, 4)->bSplitBetter);
    EXPECT_FALSE(rig.cuMd->Called('U', 0, 0, 5));
    EXPECT_TRUE(rig.cuMd->Called('U', 32, 0, 5));
    // Without the fast rules every size is tried.
    WalkRig slow(1024, 64, false, 40, 1);
    slow.cuMd->unsplit = BySize(10, 20, 30, 40);
    slow.Run();
    EXPECT_TRUE(slow.cuMd->Called('U', 0, 0, 6));
    EXPECT_TRUE(slow.cuMd->Called('S', 0, 0, 6));
}

TEST(CtbQuadtreeWalk, Fast64RuleBySizeAndQp) {
    struct Case {
        int w, qp;
        bool skipTried;
    };
    const Case cases[] = {{832, 30, false}, {832, 31, true}, {840, 30, true}, {64, 22, false}};
    for (const Case& c : cases) {
        WalkRig rig(c.w, 64, true, c.qp, 1);
        rig.cuMd->unsplit = BySize(10, 20, 30, 1);
        rig.Run();
        EXPECT_EQ(rig.cuMd->Called('S', 0, 0, 6), c.skipTried) << c.w << " qp " << c.qp;
        EXPECT_FALSE(rig.cuMd->Called('U', 0, 0, 6)) << c.w << " qp " << c.qp;
        EXPECT_TRUE(rig.cuMd->Called('S', 0, 0, 5));
    }
}

TEST(CtbQuadtreeWalk, EarlySkipEndsTheNode) {
    // The 32x32 at (32, 0) is skipped at once with cost 700: its children are
    // never visited; it returns 700 + bias 30 + split flag 10.
    WalkRig rig(64, 64, false, 30, 10);
    rig.cuMd->unsplit = BySize(100, 1000, 5000, kMdCostNone);
    rig.cuMd->skip = [](TCodingUnit* cu, uint32_t& cost) -> int32_t {
        if (cu->ucCuX == 32 && cu->ucCuY == 0 && cu->ucLog2Size == 5) {
            cost = 700;
            return 1;
        }
        if (cu->ucCuX == 0 && cu->ucCuY == 32 && cu->ucLog2Size == 5) {
            cost = 700;
            return 0x10000;  // only the low 16 bits count: no skip
        }
        return 0;
    };
    const auto list = rig.Run();
    TCodingUnit* skipped = rig.Node(32, 0, 5);
    EXPECT_EQ(skipped->uiBestCost, 710u) << "skip cost plus the split flag, without the bias";
    EXPECT_FALSE(skipped->bSplitBetter);
    EXPECT_EQ(skipped->pBestMdRt->bMergeFlag, 1);
    for (const Call& c : rig.cuMd->calls) EXPECT_FALSE(c.x >= 32 && c.y < 32 && c.log2 < 5) << c.x << "," << c.y;
    // (0, 0) and (32, 32): split 4 x (4 x 130 + 20) + 20 = 2180 (trials 1000 and 5000 lose).
    EXPECT_EQ(rig.Node(0, 0, 5)->uiBestCost, 2180u);
    // (0, 32) was not skipped, but its recorded skip cost 700 stays the best
    // the trial (5000) could not beat: 700 + bias 30 + split flag 10.
    TCodingUnit* notSkipped = rig.Node(0, 32, 5);
    EXPECT_EQ(notSkipped->uiBestCost, 740u);
    EXPECT_TRUE(rig.cuMd->Called('U', 0, 32, 5));
    EXPECT_EQ(rig.info->pRootCu->uiBestCost, 2180u + 740u + 740u + 2180u + 20u);
    int listed32 = 0;
    for (TCodingUnit* cu : list) listed32 += cu->ucLog2Size == 5;
    EXPECT_EQ(listed32, 2);
}

// The recorded skip cost serves as the unsplit side when the trial is not
// run (here the 64x64 CU under the fast rules at QP 31).
TEST(CtbQuadtreeWalk, RecordedSkipCostWithoutTrial) {
    for (uint32_t skipCost : {100u, 100000u}) {
        WalkRig rig(64, 64, true, 31, 1);
        rig.counter->s0 = rig.counter->s1 = 0;
        rig.cuMd->unsplit = BySize(10, 50, 200, kMdCostNone);
        rig.cuMd->skip = [&](TCodingUnit* cu, uint32_t& cost) -> int32_t {
            if (cu->ucLog2Size == 6) cost = skipCost;
            return 0;
        };
        const auto list = rig.Run();
        if (skipCost == 100) {
            ASSERT_EQ(list.size(), 1u);
            EXPECT_EQ(list[0]->ucLog2Size, 6);
            EXPECT_EQ(list[0]->uiBestCost, 100u) << "plain skip cost, no bias";
        } else {
            EXPECT_GT(list.size(), 1u);
        }
    }
}

TEST(CtbQuadtreeWalk, PictureEdgeCusAlwaysSplit) {
    // 72x40: CTB (1, 0) keeps one column of 8x8 CUs; CTB (0, 0) is cut at row 40.
    WalkRig rig(72, 40, false, 30, 10);
    rig.cuMd->unsplit = BySize(100, 10, 10, 10);
    rig.cuMd->skip = [](TCodingUnit*, uint32_t& cost) -> int32_t {
        cost = 1;
        return 1;
    };
    auto list = rig.Run(1, 0);
    ASSERT_EQ(list.size(), 5u);
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i]->ucCuX, 0);
        EXPECT_EQ(list[i]->ucCuY, 8 * int(i));
        EXPECT_EQ(list[i]->ucLog2Size, 3);
    }
    for (const Call& c : rig.cuMd->calls) EXPECT_EQ(c.log2, 3) << "only whole CUs are tried";
    for (TCodingUnit* cu : rig.counter->splitCalls) EXPECT_FALSE(cu->bCuCrossBorder);

    rig.cuMd->calls.clear();
    rig.counter->splitCalls.clear();
    list = rig.Run(0, 0);
    // Rows 0..31 as two skipped 32x32 CUs, rows 32..39 as 8x8 CUs.
    ASSERT_EQ(list.size(), 2u + 8u);
    for (TCodingUnit* cu : list) EXPECT_FALSE(cu->bCuCrossBorder);
    for (const Call& c : rig.cuMd->calls) EXPECT_FALSE(rig.Node(c.x, c.y, c.log2)->bCuCrossBorder);
    for (TCodingUnit* cu : rig.counter->splitCalls) EXPECT_FALSE(cu->bCuCrossBorder);
    EXPECT_EQ(rig.info->pRootCu->uiBestCost, 2 * (1 + 30 + 10) + 8 * (1 + 30) + 0u)
        << "skips with bias and split flag; crossing CUs code no split flag and cost nothing themselves";
}

TEST(CtbQuadtreeWalk, CuQpFollowsTheFirstResidual) {
    WalkRig rig(64, 64, false, 33, 10);
    rig.info->iPrevQp = 27;
    rig.cuMd->unsplit = BySize(100, kMdCostNone, kMdCostNone, kMdCostNone);
    // Residual only in the fourth 8x8 CU of the CTB.
    rig.cuMd->residual = [](TCodingUnit* cu) { return cu->ucCuX == 8 && cu->ucCuY == 8; };
    const auto list = rig.Run();
    ASSERT_EQ(list.size(), 64u);
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i]->cCuQp, i < 3 ? 27 : 33) << "CU " << i;
        EXPECT_EQ(list[i]->bCodedInCtb, i >= 3) << "CU " << i;
    }
    // No residual anywhere: the predictor throughout.
    rig.cuMd->residual = nullptr;
    for (TCodingUnit* cu : rig.Run()) EXPECT_EQ(cu->cCuQp, 27);
}

// ---- the CU store ----

TEST(CuStore, CopiesTheNamedSetsAndCodedLevelsOnly) {
    WalkRig rig(64, 64, false, 30, 10);
    rig.Run();
    TCodingUnit* cu = rig.Node(16, 16, 4);
    TCtbCache* cache = rig.info->pCtbCache;
    std::memset(cache->aucRecY, 0, sizeof(cache->aucRecY));
    std::memset(cache->aucRecU, 0, sizeof(cache->aucRecU));
    std::memset(cache->aucRecV, 0, sizeof(cache->aucRecV));
    std::memset(cache->asCoefY, 0, sizeof(cache->asCoefY));
    std::memset(cache->asCoefU, 0, sizeof(cache->asCoefU));
    std::memset(cache->asCoefV, 0, sizeof(cache->asCoefV));
    for (int s = 0; s < kNumPingPong; ++s) {
        TPingPongSet& set = cache->astPingPong[s];
        std::memset(set.aucPredY, 10 + s, sizeof(set.aucPredY));
        std::memset(set.aucPredU, 40 + s, sizeof(set.aucPredU));
        std::memset(set.aucPredV, 70 + s, sizeof(set.aucPredV));
        for (auto& v : set.asResiY) v = int16_t(100 + s);
        for (auto& v : set.asResiU) v = int16_t(200 + s);
        for (auto& v : set.asResiV) v = int16_t(300 + s);
    }
    struct Case {
        int inter, pingY, pingC;
        uint16_t cbfY, cbfU, cbfV;
        int expY, expC;  // set expected in the planes, -1 none
    };
    const Case cases[] = {
        {1, 1, 7, 1, 0, 0, 1, 1},   // inter: chroma from the luma set, luma levels only
        {1, 5, -1, 0, 0, 0, 5, 5},  // skip-like: reconstruction only
        {0, 3, 2, 1, 1, 1, 3, 2},   // intra: separate chroma set
        {0, -1, -1, 1, 1, 1, -1, -1},
    };
    for (const Case& c : cases) {
        cu->cCuQp = 30;
        TMdResult* md = cu->pBestMdRt;
        md->bInterFlag = uint8_t(c.inter);
        md->ucPartMode = 0;
        md->ucTuLog2Size = 4;
        md->pingpangIdx = int8_t(c.pingY);
        md->pingpangChromaIdx = int8_t(c.pingC);
        ClearCbf(md->cbf);
        md->cbf.cbfY = c.cbfY, md->cbf.cbfU = c.cbfU, md->cbf.cbfV = c.cbfV;
        std::memset(cache->aucRecY, 0, sizeof(cache->aucRecY));
        std::memset(cache->aucRecU, 0, sizeof(cache->aucRecU));
        std::memset(cache->asCoefY, 0, sizeof(cache->asCoefY));
        std::memset(cache->asCoefU, 0, sizeof(cache->asCoefU));
        std::memset(cache->asCoefV, 0, sizeof(cache->asCoefV));
        rig.cuMd->storeCodingParam(cu);
        EXPECT_EQ(cu->apRec[0][0], c.expY < 0 ? 0 : 10 + c.expY);
        EXPECT_EQ(cu->apRec[0][15 * 64 + 15], c.expY < 0 ? 0 : 10 + c.expY);
        EXPECT_EQ(cu->apRec[0][16], 0) << "nothing outside the CU";
        EXPECT_EQ(cu->apRec[1][7 * 32 + 7], c.expC < 0 ? 0 : 40 + c.expC);
        EXPECT_EQ(cu->apCoef[0][255], (c.expY >= 0 && c.cbfY) ? 100 + c.expY : 0);
        EXPECT_EQ(cu->apCoef[0][256], 0);
        EXPECT_EQ(cu->apCoef[1][63], (c.expC >= 0 && c.cbfU) ? 200 + c.expC : 0);
        EXPECT_EQ(cu->apCoef[2][63], (c.expC >= 0 && c.cbfV) ? 300 + c.expC : 0);
        // The neighbour records carry the QP and the availability bit.
        const TNborInfo& corner = cache->astNbor[(16 + 15) / 4 + 1][(16 + 15) / 4 + 1];
        EXPECT_TRUE(NborIsCoded(corner.uiInfo));
        EXPECT_EQ(NborQp(corner.uiInfo), 30);
        EXPECT_EQ(NborIsInter(corner.uiInfo), c.inter != 0);
    }
}

TEST(CuDeciderFactory, IntraDeciderForISlicesWithoutEarlySkip) {
    WalkRig rig(64, 64, false, 30, 10);
    rig.Run();
    CEncCuMd* md = CEncCuMd::createCuMd(&rig.param, rig.info, rig.counter, I_SLICE);
    ASSERT_NE(md, nullptr);
    TCodingUnit* cu = rig.Node(0, 0, 4);
    cu->pTmpMdRt->bMergeFlag = 1;
    EXPECT_EQ(md->earlySkipDecision(cu), 0);
    EXPECT_EQ(cu->pTmpMdRt->bMergeFlag, 0);
    EXPECT_NE(dynamic_cast<CIntraMDFast*>(md), nullptr) << "the fast pre-selection by default";
    CEncCuMd::destroyCuMd(md);
    rig.param.bIntraFullSearch = 1;
    md = CEncCuMd::createCuMd(&rig.param, rig.info, rig.counter, I_SLICE);
    EXPECT_EQ(dynamic_cast<CIntraMDFast*>(md), nullptr);
    EXPECT_NE(dynamic_cast<CIntraMDFullSearch*>(md), nullptr);
    CEncCuMd::destroyCuMd(md);
    CEncCuMd::destroyCuMd(nullptr);
    // P slices get the inter decider, which owns an intra decider of its own.
    md = CEncCuMd::createCuMd(&rig.param, rig.info, rig.counter, P_SLICE);
    ASSERT_NE(dynamic_cast<CInterMD*>(md), nullptr);
    EXPECT_NE(dynamic_cast<CIntraMDFullSearch*>(static_cast<CInterMD*>(md)->intraMd()), nullptr);
    CEncCuMd::destroyCuMd(md);
}

// ---- whole pictures through the real intra decider ----

struct PictureCase {
    const char* name;
    int w, h;
    int content;  // 0 flat, 1 gradient, 2 edges, 3 noise, 4 soft noise
    RigOptions opt;
};

RigOptions Opt(int qp, bool fastCu = true, bool nxn = true, bool ts = true, bool full = false, bool alpha = false) {
    RigOptions o;
    o.qp = qp, o.fastCu = fastCu, o.nxn = nxn, o.transSkip = ts, o.fullSearch = full, o.alpha = alpha;
    return o;
}

Planes MakeContent(int content, int w, int h) {
    switch (content) {
        case 0: return MakeFlat(w, h, 77);
        case 1: return MakeGradient(w, h);
        case 2: return MakeEdges(w, h);
        case 3: return MakeNoise(w, h, 7);
        default: return MakeNoise(w, h, 11, 100, 140);
    }
}

class WholePicture : public ::testing::TestWithParam<PictureCase> {};

TEST_P(WholePicture, LegalQuadtreeAndReconstructionMatchesIndependentDecode) {
    const PictureCase& pc = GetParam();
    MdRig rig(pc.w, pc.h, pc.opt);
    rig.SetSource(MakeContent(pc.content, pc.w, pc.h));
    rig.CodePicture();
    ASSERT_FALSE(rig.cus.empty());
    CheckLegalIntraPicture(rig.cus, pc.w, pc.h);
    if (::testing::Test::HasFatalFailure()) return;
    IntraDecoder dec(pc.w, pc.h, pc.opt.qp);
    dec.Decode(rig.cus);
    const Planes rec = rig.Reconstruction();
    // Alpha planes code no chroma residual in 2Nx2N trials (8x8 CUs decided
    // with NxN do theirs whatever the picture); their chroma is still the
    // decoder's prediction.
    if (pc.opt.alpha) {
        for (const CuRecord& cu : rig.cus) {
            if (cu.log2 > 3) {
                EXPECT_EQ(cu.cbf.cbfU | cu.cbf.cbfV, 0);
            }
        }
    }
    ExpectSamePlanes(rec, dec.pic, pc.name);
    // QPs: the predictor until the first residual of a CTB, then the CTB's.
    std::map<int, bool> coded;
    for (const CuRecord& cu : rig.cus) {
        const int ctb = (cu.y / 64) * 1000 + cu.x / 64;
        coded[ctb] = coded[ctb] || CbfWord(cu.cbf) != 0;
        EXPECT_EQ(cu.qp, coded[ctb] ? pc.opt.qp : rig.prevQp);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, WholePicture,
    ::testing::Values(PictureCase{"flat", 64, 64, 0, Opt(30)}, PictureCase{"gradient", 128, 128, 1, Opt(32)},
                      PictureCase{"edges_cut", 72, 40, 2, Opt(22)}, PictureCase{"edges", 128, 72, 2, Opt(27, false)},
                      PictureCase{"noise", 64, 64, 3, Opt(37)}, PictureCase{"soft_noise_lowqp", 64, 48, 4, Opt(12)},
                      PictureCase{"edges_full_search", 136, 64, 2, Opt(30, false, true, true, true)},
                      PictureCase{"edges_no_nxn", 64, 64, 2, Opt(25, false, false, false)},
                      PictureCase{"gradient_alpha", 64, 64, 1, Opt(30, false, true, true, false, true)},
                      PictureCase{"edges_alpha_no_nxn", 72, 64, 2, Opt(30, false, false, false, false, true)},
                      PictureCase{"edges_narrow_last_column", 72, 136, 2, Opt(30)}),
    [](const ::testing::TestParamInfo<PictureCase>& i) { return std::string(i.param.name); });

// A flat picture is predicted exactly: no residual anywhere, and at a QP
// above 30 with fast CUs the largest intra CUs (32x32) are chosen.
TEST(WholePictureShape, FlatPictureTakesLargeCusWithoutResidual) {
    MdRig rig(128, 64, Opt(34));
    Planes flat = MakeFlat(128, 64, 128);
    std::fill(flat.u.begin(), flat.u.end(), 128);
    std::fill(flat.v.begin(), flat.v.end(), 128);
    rig.SetSource(flat);
    rig.CodePicture();
    for (const CuRecord& cu : rig.cus) {
        EXPECT_EQ(CbfWord(cu.cbf), 0u);
        EXPECT_EQ(cu.log2, 5);
    }
    EXPECT_EQ(rig.cus.size(), 8u);
}

}  // namespace
