// The intra CU deciders: most probable modes, the fast and the full luma
// pre-selection (evaluation order, refinement, ties), the 2Nx2N trial's cost,
// the NxN trial of 8x8 CUs, the 4x4 transform-skip trial, and the rate
// control's intra estimate of a 32x32 quarter.
//
// Single-CU cases work on the CU at (8, 8) of a CTB whose surroundings are
// "decoded" perfectly: the reconstruction around the CU equals the source
// and every neighbour record is coded, so reference samples are the source's.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "IntraMD.h"
#include "ctbMdFixture.h"
#include "encGlobeVar.h"
#include "intraCostEstimate.h"
#include "intraRef.h"
#include "nborInfo.h"

using namespace h265_codec;
using namespace md_test;

namespace {

TEST(IntraMpm, CandidateListFromLeftAndAbove) {
    struct Case {
        int a, b;
        int mpm[3];
    };
    const Case cases[] = {
        {1, 1, {0, 1, 26}},   {0, 0, {0, 1, 26}},   {10, 10, {10, 9, 11}}, {2, 2, {2, 33, 3}},
        {34, 34, {34, 33, 3}}, {0, 1, {0, 1, 26}},  {0, 26, {0, 26, 1}},  {10, 26, {10, 26, 0}},
        {1, 18, {1, 18, 0}},  {26, 1, {26, 1, 0}},
    };
    for (const Case& c : cases) {
        int8_t mpm[3];
        CIntraMDFullSearch::deriveMpmList(c.a, c.b, mpm);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(mpm[i], c.mpm[i]) << c.a << "," << c.b << " entry " << i;
    }
}

TEST(IntraFastSearch, AnchorsTakeTheAngularMpmsOfTheirGroups) {
    struct Case {
        int8_t mpm[3];
        int anchors[5];
    };
    const Case cases[] = {
        {{0, 1, 26}, {2, 10, 18, 26, 34}}, {{10, 9, 11}, {2, 10, 18, 26, 34}}, {{3, 2, 4}, {3, 10, 18, 26, 34}},
        {{6, 26, 0}, {2, 6, 18, 26, 34}},  {{21, 22, 30}, {2, 10, 21, 22, 30}}, {{13, 14, 29}, {2, 13, 14, 29, 34}},
    };
    for (const Case& c : cases) {
        int anchors[5];
        CIntraMDFast::fastAnchors(c.mpm, anchors);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(anchors[i], c.anchors[i]) << int(c.mpm[0]) << " anchor " << i;
    }
}

// ---- the pre-selection with scripted SADs ----

RigOptions Opt(int qp, bool nxn = true, bool ts = true, bool full = false) {
    RigOptions o;
    o.qp = qp, o.nxn = nxn, o.transSkip = ts, o.fullSearch = full;
    return o;
}


// The predictor writes its mode into the first sample and remembers it; the
// SAD kernel returns the script's cost of that mode.
std::vector<int> g_evaluated;
uint32_t g_sadOf[35];

void RecordingPredictor(uint8_t* dst, int32_t, uint8_t*, int32_t mode, int32_t, bool) {
    dst[0] = uint8_t(mode);
    g_evaluated.push_back(mode);
}

uint32_t ScriptedSad(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t) { return g_sadOf[g_evaluated.back()]; }

// A rig with the CU at (8, 8) of log2 size `log2` ready for trials.
class CuRig {
public:
    CuRig(const RigOptions& opt, const Planes& content) : rig(64, 64, opt) {
        rig.SetSource(content);
        rig.InitCtb(0, 0);
        TCtbCache* cache = rig.info->pCtbCache;
        std::memcpy(cache->aucSrcY, content.y.data(), 64 * 64);
        std::memcpy(cache->aucSrcU, content.u.data(), 32 * 32);
        std::memcpy(cache->aucSrcV, content.v.data(), 32 * 32);
        std::memcpy(cache->aucRecY, content.y.data(), 64 * 64);
        std::memcpy(cache->aucRecU, content.u.data(), 32 * 32);
        std::memcpy(cache->aucRecV, content.v.data(), 32 * 32);
        for (auto& row : cache->astNbor)
            for (auto& n : row) n = TNborInfo{kNborCodedBit | kNborUnavailInfo, MVType{0, 0}, 0};
        md = dynamic_cast<CIntraMDFullSearch*>(rig.ctbMd->cuMd());
    }
    TCodingUnit* Cu(int x, int y, int log2) {
        TCodingUnit* n = rig.info->pRootCu;
        while (n->ucLog2Size > log2) {
            const int half = 1 << (n->ucLog2Size - 1);
            n = n->apChildCu[((x - n->ucCuX) >= half ? 1 : 0) + ((y - n->ucCuY) >= half ? 2 : 0)];
        }
        n->uiBestCost = kMdCostNone;
        n->pTmpMdRt = &n->aMdRt[0];
        n->pBestMdRt = &n->aMdRt[1];
        return n;
    }
    MdRig rig;
    CIntraMDFullSearch* md = nullptr;
};

std::vector<int> RunSearch(CIntraMDFullSearch* md, TCodingUnit* cu, const int8_t mpm[3], uint32_t* bestOut = nullptr) {
    md->fillTmpMdRtForIntra(cu, 0);
    TPredUnit* pu = cu->pPu2Nx2N;
    for (int i = 0; i < 3; ++i) pu->acMpm[i] = mpm[i];
    g_evaluated.clear();
    IntraPredFunc preds[35];
    for (auto& p : preds) p = RecordingPredictor;
    const uint32_t best = md->decideBestLumaModeBySad(cu, pu, preds, ScriptedSad);
    if (bestOut) *bestOut = best;
    // The winner's prediction stays in the set the search moved away from.
    EXPECT_EQ(cu->apPredBuf[cu->pTmpMdRt->pingpangIdx ^ 1][0][0], pu->cLumaMode);
    return g_evaluated;
}

TEST(IntraFastSearch, CoarseToFineEvaluationOrder) {
    struct Case {
        const char* name;
        int target;  // SAD = 10 x |mode - target| + 5 for angular modes
        int planarDc;  // SAD of planar and DC
        std::vector<int> order;
        int winner;
    };
    const Case cases[] = {
        {"planar_best", 20, 0, {0, 1, 2, 10, 18, 26, 34}, 0},
        {"best_34", 34, 1000, {0, 1, 2, 10, 18, 26, 34, 30, 32, 33}, 34},
        {"best_3_via_2", 3, 1000, {0, 1, 2, 10, 18, 26, 34, 6, 4, 3}, 3},
        {"thirteen", 20, 1000, {0, 1, 2, 10, 18, 26, 34, 14, 22, 16, 20, 19, 21}, 20},
    };
    for (const Case& c : cases) {
        CuRig r(Opt(30), MakeFlat(64, 64, 128));
        TCodingUnit* cu = r.Cu(16, 16, 4);
        for (uint32_t& e : r.rig.info->auiIntraModeCost) e = 3u << 16;
        for (int m = 0; m < 35; ++m) g_sadOf[m] = m < 2 ? uint32_t(c.planarDc) : uint32_t(10 * std::abs(m - c.target) + 5);
        const int8_t mpm[3] = {0, 1, 26};
        const std::vector<int> order = RunSearch(r.md, cu, mpm);
        EXPECT_EQ(order, c.order) << c.name;
        EXPECT_EQ(cu->pPu2Nx2N->cLumaMode, c.winner) << c.name;
    }
}

TEST(IntraFullSearch, AllModesInOrderLowerModeWinsTies) {
    CuRig r(Opt(30, true, true, true), MakeFlat(64, 64, 128));
    ASSERT_EQ(dynamic_cast<CIntraMDFast*>(r.md), nullptr);
    TCodingUnit* cu = r.Cu(16, 16, 4);
    for (uint32_t& e : r.rig.info->auiIntraModeCost) e = 7u | (3u << 16);
    r.rig.info->auiIntraModeCost[9] = 2u | (1u << 16);  // an MPM, cheaper to signal
    for (int m = 0; m < 35; ++m) g_sadOf[m] = 500;
    g_sadOf[5] = g_sadOf[7] = g_sadOf[30] = 100;
    g_sadOf[9] = 105;  // 105 + 2 = 107 = 100 + 7: tie, mode 5 keeps it
    const int8_t mpm[3] = {9, 1, 0};
    uint32_t best = 0;
    const std::vector<int> order = RunSearch(r.md, cu, mpm, &best);
    ASSERT_EQ(order.size(), 35u);
    for (int m = 0; m < 35; ++m) EXPECT_EQ(order[size_t(m)], m);
    EXPECT_EQ(cu->pPu2Nx2N->cLumaMode, 5);
    EXPECT_EQ(best, 107u);
    EXPECT_EQ(cu->pPu2Nx2N->bIsMpm, 0);
    EXPECT_EQ(cu->pPu2Nx2N->cMpmIdx, 3);
    g_sadOf[9] = 104;  // now the MPM is strictly cheaper
    RunSearch(r.md, cu, mpm, &best);
    EXPECT_EQ(cu->pPu2Nx2N->cLumaMode, 9);
    EXPECT_EQ(cu->pPu2Nx2N->bIsMpm, 1);
    EXPECT_EQ(cu->pPu2Nx2N->cMpmIdx, 1);
}

// With no neighbours every prediction is flat 128, so on a flat 128 source
// the signalling cost alone decides: the first MPM.  The mode costs are as
// found afterwards; scan index and chroma mode follow the luma mode.
TEST(IntraLumaModeChoice, MpmCostsDecideOnEqualSadsAndAreRestored) {
    Planes flat = MakeFlat(64, 64, 128);
    std::fill(flat.u.begin(), flat.u.end(), 128);
    std::fill(flat.v.begin(), flat.v.end(), 128);
    MdRig rig(64, 64, Opt(30));
    rig.SetSource(flat);
    rig.CodeCtb(0, 0, [&] {
        TCodingUnit* first = rig.info->tCuListHead.pNextCu;
        ASSERT_NE(first, nullptr);
        const TPredUnit* pu = first->pBestMdRt->ucPartMode == 3 ? first->apPuSplit[2] : first->pPu2Nx2N;
        EXPECT_EQ(pu->acMpm[0], 0);
        EXPECT_EQ(pu->acMpm[1], 1);
        EXPECT_EQ(pu->acMpm[2], 26);
        EXPECT_EQ(pu->cLumaMode, 0);
        EXPECT_EQ(pu->bIsMpm, 1);
        EXPECT_EQ(pu->cMpmIdx, 0);
        EXPECT_EQ(pu->cChromaMode, 0);
        const uint32_t nonMpm = uint32_t(rig.info->ausMpmCost[3]) | (3u << 16);
        for (uint32_t e : rig.info->auiIntraModeCost) EXPECT_EQ(e, nonMpm);
    });
}

TEST(IntraTrial, ScanIndexByModeFor8x8Only) {
    // Vertical stripes above a vertical-pattern CU: mode 26 region (scan 1
    // for 22..30 at 8x8), and a 16x16 CU writes 0.
    Planes p = MakeFlat(64, 64, 100);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) p.y[size_t(y) * 64 + x] = uint8_t((x % 3) * 60 + 20);
    for (int log2 : {3, 4}) {
        CuRig r(Opt(30, false), p);
        TCodingUnit* cu = r.Cu(16, 16, log2);
        r.md->processCuMd(cu);
        const TPredUnit* pu = cu->pPu2Nx2N;
        const TTransUnit* tu = cu->pBestMdRt->pTuByDepth[0];
        EXPECT_GE(pu->cLumaMode, 22);
        EXPECT_LE(pu->cLumaMode, 30);
        const int expect = log2 == 3 ? 1 : 0;
        EXPECT_EQ(tu->aucScanIdx[0][1], expect) << "log2 " << log2;
        EXPECT_EQ(tu->aucScanIdx[1][1], expect) << "log2 " << log2;
    }
}

TEST(IntraTrial, SixtyFourCuIsNotTried) {
    CuRig r(Opt(30), MakeNoise(64, 64, 3));
    TCodingUnit* cu = r.rig.info->pRootCu;
    cu->uiBestCost = 1234;
    TMdResult* tmp = cu->pTmpMdRt;
    TMdResult* best = cu->pBestMdRt;
    EXPECT_EQ(r.md->processCuMd(cu), kMdCostNone);
    EXPECT_EQ(cu->uiBestCost, 1234u);
    EXPECT_EQ(cu->pTmpMdRt, tmp);
    EXPECT_EQ(cu->pBestMdRt, best);
}

// cost = SSE of luma and chroma against the reconstruction + lambda x whole
// bits, where neither the SSE nor the bits depend on lambda in the 2Nx2N
// trial; a trial that costs as much as the best keeps the best.
TEST(IntraTrial, TwoNxTwoNCostIsSsePlusLambdaBits) {
    const Planes src = MakeNoise(64, 64, 21, 60, 200);
    uint32_t cost[3] = {0, 0, 0};
    const int lambdas[3] = {0, 1000, 3000};
    uint64_t sse = 0;
    for (int i = 0; i < 3; ++i) {
        CuRig r(Opt(27, false), src);
        r.rig.info->iLambda = lambdas[i];
        TCodingUnit* cu = r.Cu(16, 16, 4);
        cost[i] = r.md->processCuMd(cu);
        EXPECT_EQ(cu->uiBestCost, cost[i]);
        EXPECT_EQ(cu->pBestMdRt->ucPartMode, 0);
        EXPECT_EQ(cu->pBestMdRt->ucTuLog2Size, 4);
        if (i == 0) {
            cu->cCuQp = 27;
            r.md->storeCodingParam(cu);
            for (int c = 0; c < 3; ++c) {
                const int n = c ? 8 : 16, stride = c ? 32 : 64;
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x) {
                        const int d = cu->apSrc[c][y * stride + x] - cu->apRec[c][y * stride + x];
                        sse += uint64_t(d * d);
                    }
            }
        }
        // Equal cost: the best result stays.
        TMdResult* best = cu->pBestMdRt;
        cu->pTmpMdRt = &cu->aMdRt[0] == best ? &cu->aMdRt[1] : &cu->aMdRt[0];
        EXPECT_EQ(r.md->processCuMd(cu), cost[i]);
        EXPECT_EQ(cu->pBestMdRt, best);
    }
    EXPECT_EQ(cost[0], sse);
    ASSERT_EQ((cost[1] - cost[0]) % 1000, 0u);
    const uint32_t bits = (cost[1] - cost[0]) / 1000;
    EXPECT_GT(bits, 10u);
    EXPECT_EQ(cost[2], cost[0] + 3000 * bits);
}

// ---- NxN and transform skip ----

// Top half continues the columns above the CU, bottom half the rows left of
// it: four 4x4 PUs predict it almost exactly, one 8x8 mode cannot.
Planes TwoDirectionContent() {
    Planes p = MakeFlat(64, 64, 128);
    std::fill(p.u.begin(), p.u.end(), 128);
    std::fill(p.v.begin(), p.v.end(), 128);
    const int colv[8] = {20, 230, 40, 250, 30, 200, 60, 220};
    const int rowv[8] = {210, 30, 240, 50, 190, 20, 250, 40};
    for (int x = 8; x < 16; ++x) p.y[size_t(7) * 64 + x] = uint8_t(colv[x - 8]);
    for (int y = 8; y < 16; ++y) p.y[size_t(y) * 64 + 7] = uint8_t(rowv[y - 8]);
    for (int y = 8; y < 16; ++y)
        for (int x = 8; x < 16; ++x)
            p.y[size_t(y) * 64 + x] = uint8_t(y < 12 ? colv[x - 8] : rowv[y - 8]);
    return p;
}

TEST(IntraNxN, ChosenWhereFourModesBeatOne) {
    const Planes p = TwoDirectionContent();
    CuRig with(Opt(37, true, false), p);
    TCodingUnit* cu = with.Cu(8, 8, 3);
    const uint32_t nxnCost = with.md->processCuMd(cu);
    const TMdResult* md = cu->pBestMdRt;
    ASSERT_EQ(md->ucPartMode, 3);
    EXPECT_EQ(md->ucTuLog2Size, 2);
    EXPECT_EQ(md->pingpangIdx, -1);
    EXPECT_EQ(md->pingpangChromaIdx, -1);
    const TPredUnit* u = cu->apPuSplit[2];
    EXPECT_EQ(u[0].cLumaMode, 26);
    EXPECT_EQ(u[1].cLumaMode, 26);
    EXPECT_EQ(u[2].cLumaMode, 10);
    EXPECT_EQ(u[3].cLumaMode, 10);
    // The NxN result is already in the CU's own buffers.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_NEAR(cu->apRec[0][y * 64 + x], cu->apSrc[0][y * 64 + x], 40) << x << "," << y;

    CuRig without(Opt(37, false, false), p);
    TCodingUnit* cu2 = without.Cu(8, 8, 3);
    const uint32_t twoNCost = without.md->processCuMd(cu2);
    EXPECT_EQ(cu2->pBestMdRt->ucPartMode, 0);
    EXPECT_LT(nxnCost, twoNCost - twoNCost / 4);
}

// A flat CU with flat surroundings: both trials predict it exactly with
// planar, and 2Nx2N, with fewer bits, wins.
TEST(IntraNxN, FlatCuTakesTwoNxTwoNWithNxNChroma) {
    Planes p = MakeFlat(64, 64, 90);
    CuRig r(Opt(30, true, true), p);
    TCodingUnit* cu = r.Cu(8, 8, 3);
    r.md->processCuMd(cu);
    const TMdResult* md = cu->pBestMdRt;
    EXPECT_EQ(md->ucPartMode, 0);
    // Both trials pick planar, so the 2Nx2N result carries the NxN chroma and
    // lives in the CU's own buffers.
    EXPECT_EQ(cu->pPu2Nx2N->cChromaMode, cu->apPuSplit[2][0].cChromaMode);
    EXPECT_EQ(md->pingpangIdx, -1);
    EXPECT_EQ(md->pingpangChromaIdx, -1);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(cu->apRec[0][y * 64 + x], 90);
}

// Equal NxN and 2Nx2N costs in an I slice: 2Nx2N.  With lambda 0 both trials
// of a flat CU cost 0.
TEST(IntraNxN, TieGoesToTwoNxTwoN) {
    CuRig r(Opt(30, true, true), MakeFlat(64, 64, 90));
    r.rig.info->iLambda = 0;
    TCodingUnit* cu = r.Cu(8, 8, 3);
    uint32_t chromaDist = 0, chromaBits = 0;
    CbfType cbf;
    EXPECT_EQ(r.md->intraCuMd4x4(cu, chromaDist, chromaBits, cbf), 0u) << "NxN predicts the flat CU exactly";
    cu = r.Cu(8, 8, 3);
    EXPECT_EQ(r.md->processCuMd(cu), 0u);
    EXPECT_EQ(cu->uiBestCost, 0u);
    EXPECT_EQ(cu->pBestMdRt->ucPartMode, 0);
}

// Alpha planes: the 2Nx2N trial does no chroma work; with lambda 0 its cost
// is the luma SSE alone.
TEST(IntraTrial, AlphaPlaneCostsLumaOnly) {
    RigOptions o = Opt(30, false);
    o.alpha = true;
    CuRig r(o, MakeNoise(64, 64, 8));
    r.rig.info->iLambda = 0;
    TCodingUnit* cu = r.Cu(16, 16, 4);
    const uint32_t cost = r.md->processCuMd(cu);
    EXPECT_EQ(cu->pBestMdRt->cbf.cbfU, 0);
    EXPECT_EQ(cu->pBestMdRt->cbf.cbfV, 0);
    EXPECT_NE(cu->pBestMdRt->cbf.cbfY, 0);
    const uint8_t* rec = cu->apPredBuf[cu->pBestMdRt->pingpangIdx][0];
    uint32_t sse = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const int d = cu->apSrc[0][y * 64 + x] - rec[y * 64 + x];
            sse += uint32_t(d * d);
        }
    EXPECT_EQ(cost, sse);
}

// A lone spike on a flat 4x4 block: the transform spreads it over many
// levels, transform skip keeps one.
TEST(IntraTransformSkip, SpikeIsCheaperUntransformed) {
    for (bool trial : {true, false}) {
        Planes p = MakeFlat(64, 64, 100);
        p.y[size_t(9) * 64 + 10] = 230;
        CuRig r(Opt(27, true, trial), p);
        TCodingUnit* cu = r.Cu(8, 8, 3);
        r.md->fillTmpMdRtForIntra(cu, 3);
        cu->pResiBufToUse = cu->apCoef;
        for (int y = 0; y < 4; ++y) std::memset(cu->pPredBufToUse[0] + y * 64, 100, 4);
        TTransUnit* tu = cu->pTmpMdRt->pTuByDepth[1];
        r.rig.counter->ResetBitCount();
        const uint32_t before = r.rig.counter->GetBitCount();
        uint32_t dist = 5;
        const uint32_t bits = r.md->intraReconstruct_4x4(cu, tu, 0, cu->apRec[0], dist);
        EXPECT_EQ(r.rig.counter->GetBitCount(), before + bits) << "the counter holds the kept variant";
        EXPECT_EQ(cu->pTmpMdRt->cbf.cbfY & 1, 1);
        EXPECT_EQ(tu->abTransSkip[0], trial ? 1 : 0);
        if (trial) {
            EXPECT_EQ(tu->asNumNonZero[0], 1);
            EXPECT_EQ(tu->abDcOnly[0], 0) << "the spike is not at the first position";
            int nonzero = 0;
            for (int i = 0; i < 16; ++i) nonzero += cu->apCoef[0][i] != 0;
            EXPECT_EQ(nonzero, 1);
            EXPECT_NE(cu->apCoef[0][1 * 4 + 2], 0);
        } else {
            EXPECT_GT(tu->asNumNonZero[0], 4);
        }
        // dist: 5 on entry plus the block's SSE against the reconstruction.
        uint32_t sse = 0;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const int d = cu->apSrc[0][y * 64 + x] - cu->apRec[0][y * 64 + x];
                sse += uint32_t(d * d);
            }
        EXPECT_EQ(dist, 5 + sse);
    }
}

// A bit counter that prices a 4x4 block by its variant alone, so that the
// transform-skip comparison can be steered: bitsT / bitsTs whole bits.
class VariantPricedCounter : public CBitCounterRough {
public:
    VariantPricedCounter(TEncParam* p, TCtbInfo* info, const uint8_t* ctx) : CBitCounterRough(p, info, ctx) {}
    uint32_t CountOneTu_size4or8(TCodingUnit*, int16_t*, TTransUnit* tu, int, int comp) override {
        const uint32_t b = (tu->abTransSkip[comp] ? bitsTs : bitsT) * kBitOne;
        tu->auiCachedBits[comp] = b;
        tu->abBitsCached[comp] = 1;
        SetBitCount(GetBitCount() + b);
        return b;
    }
    uint32_t bitsT = 0, bitsTs = 0;
};

// The kept variant by cost, transform on equal costs; the TU fields and the
// counter follow the kept variant.
TEST(IntraTransformSkip, CheaperVariantKeptTransformOnTies) {
    Planes p = MakeFlat(64, 64, 100);
    p.y[size_t(9) * 64 + 10] = 230;
    p.y[size_t(8) * 64 + 8] = 20;
    CuRig r(Opt(32, true, true), p);
    VariantPricedCounter counter(&r.rig.param, r.rig.info, r.rig.writer->GetContexts());
    CIntraMDFullSearch md(&r.rig.param, r.rig.info, &counter, true);
    TCodingUnit* cu = r.Cu(8, 8, 3);
    TTransUnit* tu = cu->pTmpMdRt->pTuByDepth[1];
    struct Out {
        uint32_t dist, bits;
        int ts, nz;
        uint32_t cached;
    };
    auto run = [&](uint32_t lambda, uint32_t bT, uint32_t bTs) {
        r.rig.info->iLambda = int(lambda);
        counter.bitsT = bT, counter.bitsTs = bTs;
        md.fillTmpMdRtForIntra(cu, 3);
        cu->pResiBufToUse = cu->apCoef;
        for (int y = 0; y < 4; ++y) std::memset(cu->pPredBufToUse[0] + y * 64, 100, 4);
        counter.SetBitCount(1000);
        Out o;
        o.dist = 0;
        o.bits = md.intraReconstruct_4x4(cu, tu, 0, cu->apRec[0], o.dist);
        EXPECT_EQ(counter.GetBitCount(), 1000 + o.bits);
        o.ts = tu->abTransSkip[0], o.nz = tu->asNumNonZero[0], o.cached = tu->auiCachedBits[0];
        return o;
    };
    const Out t = run(1000, 0, 1000);   // transform-skip bits prohibitive
    const Out s = run(1000, 1000, 0);   // transform bits prohibitive
    ASSERT_EQ(t.ts, 0);
    ASSERT_EQ(s.ts, 1);
    EXPECT_EQ(t.bits, 0u);
    EXPECT_EQ(t.cached, 0u) << "the transform's cached bits are restored";
    EXPECT_EQ(s.bits, 0u);
    EXPECT_EQ(s.cached, 0u);
    ASSERT_NE(t.dist, s.dist);
    // Equal costs with lambda 1: the variant of the smaller distortion pays
    // the difference in bits.
    const uint32_t diff = t.dist > s.dist ? t.dist - s.dist : s.dist - t.dist;
    const Out tie = t.dist > s.dist ? run(1, 0, diff) : run(1, diff, 0);
    EXPECT_EQ(tie.ts, 0) << "equal costs keep the transform";
    EXPECT_EQ(tie.dist, t.dist);
    EXPECT_EQ(tie.nz, t.nz);
    const Out lean = t.dist > s.dist ? run(1, 0, diff - 1) : run(1, diff + 1, 0);
    EXPECT_EQ(lean.ts, 1) << "one bit less and transform skip wins";
}

TEST(IntraTransformSkip, NoLevelsNoTrial) {
    Planes p = MakeFlat(64, 64, 100);
    CuRig r(Opt(27, true, true), p);
    TCodingUnit* cu = r.Cu(8, 8, 3);
    r.md->fillTmpMdRtForIntra(cu, 3);
    cu->pResiBufToUse = cu->apCoef;
    for (int y = 0; y < 4; ++y) std::memset(cu->pPredBufToUse[0] + y * 64, 101, 4);
    TTransUnit* tu = cu->pTmpMdRt->pTuByDepth[1];
    tu->abTransSkip[0] = 1;
    uint32_t dist = 0;
    r.rig.counter->ResetBitCount();
    const uint32_t bits = r.md->intraReconstruct_4x4(cu, tu, 0, cu->apRec[0], dist);
    EXPECT_EQ(tu->abTransSkip[0], 0);
    EXPECT_EQ(tu->asNumNonZero[0], 0);
    EXPECT_EQ(cu->pTmpMdRt->cbf.cbfY, 0);
    EXPECT_EQ(dist, 16u);
    EXPECT_EQ(r.rig.counter->GetBitCount(), kBitHalf + bits);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(cu->apRec[0][y * 64 + x], 101);
}

// ---- the rate control's estimate ----

// The same search done here: the test's own reference line and the kernels.
uint32_t ExpectedRc(const std::vector<uint8_t>& pic, int stride, int x0, int y0, bool left, bool top) {
    uint8_t area[64 + 129 + 63];
    uint8_t* line = area + 64;
    for (int i = 0; i < 129; ++i) line[i] = 128;
    if (top)
        for (int i = 0; i < 65; ++i) line[64 + i] = pic[size_t(y0 - 1) * stride + x0 - 1 + i];
    if (left)
        for (int r = 0; r < 64; ++r) line[63 - r] = pic[size_t(y0 + r) * stride + x0 - 1];
    uint8_t block[32 * 64], pred[32 * 32];
    for (int y = 0; y < 32; ++y) std::memcpy(block + y * 64, &pic[size_t(y0 + y) * stride + x0], 32);
    uint32_t best = 0xFFFFFFF;
    for (int mode : {0, 1, 2, 10, 18, 26, 34}) {
        g_IntraPredFunction[0][3][mode](pred, 32, line + 64, mode, 5, true);
        uint32_t s = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) s += uint32_t(std::abs(block[y * 64 + x] - pred[y * 32 + x]));
        best = std::min(best, s);
    }
    return best;
}

TEST(IntraCostEstimateRc, LeastSadOfSevenModesFromSourceNeighbours) {
    InitEncGlobeVar(nullptr);
    const int stride = 160, h = 128;
    std::vector<uint8_t> pic(size_t(stride) * h);
    std::mt19937 rng(5);
    for (auto& s : pic) s = uint8_t(rng() % 256);
    // Quarter at (32, 32): rows continue the column left of it (mode 10
    // predicts it exactly from the left), the row above is noise.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) pic[size_t(32 + y) * stride + 32 + x] = pic[size_t(32 + y) * stride + 31];
    uint8_t block[32 * 64], pred[32 * 32];
    for (int y = 0; y < 32; ++y) std::memcpy(block + y * 64, &pic[size_t(32 + y) * stride + 32], 32);
    uint8_t* at = &pic[size_t(32) * stride + 32];
    struct Case {
        int left, top;
    };
    for (const Case& c : {Case{1, 1}, Case{1, 0}, Case{0, 1}, Case{0, 0}}) {
        const uint32_t got = DecideBestIntraModeRC(at, stride, block, 64, pred, 32, c.left, c.top);
        EXPECT_EQ(got, ExpectedRc(pic, stride, 32, 32, c.left, c.top)) << c.left << c.top;
        if (c.left) {
            EXPECT_EQ(got, 0u) << "horizontal prediction is exact";
        }
    }
    // No neighbours: the SAD against flat 128.
    uint32_t flat = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) flat += uint32_t(std::abs(block[y * 64 + x] - 128));
    EXPECT_EQ(DecideBestIntraModeRC(at, stride, block, 64, pred, 32, 0, 0), flat);
}

TEST(IntraCostEstimateRc, EqualSadsKeepTheFirstMode) {
    InitEncGlobeVar(nullptr);
    uint8_t block[32 * 64], pred[32 * 32];
    std::memset(block, 128, sizeof(block));
    uint32_t best = 0xFFFFFFF;
    int32_t bestMode = -1;
    uint8_t line[129 + 128];
    std::memset(line, 128, sizeof(line));
    for (int mode : {0, 1, 2, 10, 18, 26, 34})
        CalcModeCost(int8_t(mode), block, 64, pred, 32, line + 64 + 64, g_IntraPredFunction[0][3][mode],
                     g_sad_Function_A[3], best, bestMode);
    EXPECT_EQ(best, 0u);
    EXPECT_EQ(bestMode, 0);
}

}  // namespace
