// The P-slice CU decider on synthetic pictures: static content is skipped at
// once, a shifted texture is coded inter with its vector, new content leaves
// a residual and brings in the intra trial.  Skip candidates outside the
// window, ties and the early-skip thresholds follow their rules; the
// reference choice, the search window and the keep rule of the levels
// (equality keeps) are checked on planted cases; and every inter result with
// residual is rebuilt independently here from the portable kernels: levels,
// reconstruction, coded-block flags, cost, and what the store commits.
//
// The motion search steps are stand-ins here (a small exhaustive full-sample
// search and planted costs); candidates and motion compensation are the
// encoder's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "CtbDefine.h"
#include "InterMD.h"
#include "bitCounterRough.h"
#include "cabacContexts.h"
#include "ctbMd.h"
#include "cuTree.h"
#include "earlySkip.h"
#include "encGlobeVar.h"
#include "encParam.h"
#include "frameInfo.h"
#include "lambdaTables.h"
#include "memAlloc.h"
#include "nborInfo.h"
#include "picBuffer.h"
#include "picBufferRefPicture.h"
#include "quant.h"
#include "quantTables.h"
#include "refManager.h"
#include "sliceType.h"
#include "transform.h"

using namespace h265_codec;

namespace {

constexpr uint32_t kNotEvaluated = 0xFFFFFFF;
constexpr int kPicW = 192, kPicH = 192;  // the CTB under test is (1, 1)

// Pseudo-random texture: neighbouring samples are unrelated, so a block
// matches only at its own displacement.
uint8_t Texture(int plane, int x, int y) {
    uint32_t h = uint32_t(x + 1000) * 73856093u ^ uint32_t(y + 1000) * 19349663u ^ uint32_t(plane + 1) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return uint8_t(40 + h % 176);
}

typedef std::function<uint8_t(int plane, int x, int y)> PlaneFn;

// ---- Stand-ins of the motion search steps ----

struct SearchPlan {
    // Planted search results per reference (used when `planted` is set).
    bool planted = false;
    uint32_t cost[2] = {0, 0};
    MVType mv[2] = {{0, 0}, {0, 0}};
    int mvpIdx[2] = {0, 0};
    // What the steps saw.
    std::vector<int> refsSearched;
    std::vector<int> planeBaseSeen;
    int range = 12;  // full-search range in full samples
};
SearchPlan g_plan;

void StandInInitPoint(TEncParam*, TCtbInfo*, TPredUnit*, tME* me, bool) { me->iMvpIdx = 0; }

// Exhaustive full-sample search of luma SAD inside the window and +-range.
uint32_t StandInIntegerMe(TEncParam* param, TCtbInfo*, TPredUnit* pu, tME* me) {
    const int r = me->iRefIdx;
    g_plan.refsSearched.push_back(r);
    if (g_plan.planted) {
        me->mvBest = g_plan.mv[r];
        me->iMvpIdx = g_plan.mvpIdx[r];
        me->uiMeCost = g_plan.cost[r];
        return me->uiMeCost;
    }
    const YUV* ref = param->pRefPicList->apRefPicL0[r]->pYuv;
    const int w = 1 << pu->ucLog2Width, h = 1 << pu->ucLog2Height;
    uint32_t best = UINT32_MAX;
    MVType bestMv{0, 0};
    for (int dy = std::max<int>(me->iMinMvY, -g_plan.range); dy <= std::min<int>(me->iMaxMvY, g_plan.range); ++dy)
        for (int dx = std::max<int>(me->iMinMvX, -g_plan.range); dx <= std::min<int>(me->iMaxMvX, g_plan.range);
             ++dx) {
            const uint8_t* p = ref->pOrgY + (pu->iAbsY + dy) * ref->iStrideY + pu->iAbsX + dx;
            uint32_t sad = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) sad += uint32_t(std::abs(pu->pSrc[y * 64 + x] - p[y * ref->iStrideY + x]));
            if (sad < best) best = sad, bestMv = MVType{int16_t(4 * dx), int16_t(4 * dy)};
        }
    me->mvBest = bestMv;
    me->uiMeCost = best;
    return best;
}

void StandInSubMeSquare(TPredUnit*, tME* me, TCtbCache*, InterSubMeHpelFunc, InterSubMeQpelFunc) {
    g_plan.planeBaseSeen.push_back(me->cSubPelPlaneBase);
}

// The real-filter search leaves its block in a plane of the current pair.
void StandInRealSubMe(TPredUnit*, tME* me, TCtbCache*) {
    g_plan.planeBaseSeen.push_back(me->cSubPelPlaneBase);
    me->acSubPelPlane[me->cSubPelList] = me->cSubPelPlaneBase;
    me->aiSubPelOffset[me->cSubPelList] = 1000 + me->iRefIdx;
}

// A merge list planted by the test.
std::vector<TMVCand> g_mergeList;
void PlantedMergeCands(TPredUnit* pu, TEncParam*) {
    for (size_t i = 0; i < g_mergeList.size(); ++i) pu->aMergeCand[i] = g_mergeList[i];
    pu->cNumMergeCand = int8_t(g_mergeList.size());
    pu->aMvpCand[0] = pu->aMvpCand[1] = MVType{0, 0};
}
void NoMvpCands(TPredUnit*, TEncParam*, int, int) {}

TMVCand Cand(int x, int y, int ref = 0) {
    TMVCand c;
    std::memset(&c, 0, sizeof(c));
    c.mv = MVType{int16_t(x), int16_t(y)};
    c.cRefIdx = int8_t(ref);
    c.cInterDir = 1;
    return c;
}

// An intra decider that only counts its calls.
class CountingMd : public CEncCuMd {
public:
    CountingMd(TEncParam* p, TCtbInfo* i, CBitCounterRough* b, int* calls) : CEncCuMd(p, i, b), m_calls(calls) {}
    uint32_t processCuMd(TCodingUnit* cu) override {
        ++*m_calls;
        return cu->uiBestCost;
    }

private:
    int* m_calls;
};

class InterMdUnderTest : public CInterMD {
public:
    using CInterMD::CInterMD;
    void useStandIns() {
        m_pfnMeInitPoint = StandInInitPoint;
        m_pfnIntegerMe = StandInIntegerMe;
        m_pfnSubMeSquare = StandInSubMeSquare;
    }
    void plantMergeList() {
        m_pfnGetMergeCands = PlantedMergeCands;
        m_pfnGetMvpCands = NoMvpCands;
    }
    void countIntra(int* calls) {
        destroyCuMd(m_pIntraMd);
        m_pIntraMd = new CountingMd(m_pParam, m_pCtbInfo, m_pBitCounter, calls);
    }
    void setPredPingpang(int s) { m_iPredPingpang = s; }
};

// ---- The picture, the CTB encoder's records and the decider ----

class Rig {
public:
    explicit Rig(int qp = 30, int numRefs = 1, bool standIns = true, int meMethod = 0) {
        InitEncGlobeVar(nullptr);
        CComCabacEngine::H265_CabacGlobeInit();
        m_pool = createMemPool();
        param = TEncParam();
        param.iPicWidth = kPicW;
        param.iPicHeight = kPicH;
        param.iPicWidthbyCtb = kPicW / 64;
        param.iPicHeightbyCtb = kPicH / 64;
        param.iNumCtbInPic = param.iPicWidthbyCtb * param.iPicHeightbyCtb;
        param.iLastCtbWidth = 64;
        param.iLastCtbHeight = 64;
        param.iMaxCuDepth = 3;
        param.iLog2MinCuSize = 3;
        param.iLog2MaxTuSize = 5;
        param.iLog2MinTuSize = 2;
        param.iMaxTuDepth = 0;
        param.eSliceType = P_SLICE;
        param.iQp = qp;
        param.bFastSubPelMe = 1;
        param.iMeMethod = meMethod;
        param.iMeRange = meMethod ? 512 : 64;
        param.pMemPool = m_pool;
        lists = TRefListLX();
        param.pRefPicList = &lists;
        for (int r = 0; r < numRefs; ++r) {
            refs.emplace_back(new SRefPicture(short(kPicW), short(kPicH), m_pool, kRefPicAlign, kRefPicPadX,
                                              kRefPicPadY));
            lists.apRefPicL0[r] = refs.back().get();
        }
        lists.aiNumRefIdx[0] = numRefs;

        info = createCtbInfo(&param);
        m_trees.reset(new TCodingUnit[4 * kNumCuInTree]());
        for (int t = 0; t < 4; ++t) m_roots[t] = m_trees.get() + t * kNumCuInTree;
        InitCuGroupInfos(&param, m_roots, info);

        info->iQp = qp;
        info->iQpC = g_ucChromaScale[qp];
        info->iPrevQp = qp;
        H265_GetBaseQuantParam(qp, P_SLICE, &info->tQuantParamY);
        H265_GetBaseQuantParam(info->iQpC, P_SLICE, &info->tQuantParamC);
        info->iLambda = g_lambdaSSD[qp];
        info->iSqrtLambda = g_lambdaSAD[qp];
        setSkipThresholds();
        m_mvdBits.resize(1025);
        for (int d = 0; d <= 1024; ++d) {
            const uint32_t code = d == 0 ? 0 : 2 * uint32_t(d) - 1;
            int len = 1;
            while ((code + 1) >> (len / 2 + 1)) len += 2;
            m_mvdBits[size_t(d)] = uint8_t(len);
        }
        info->pMe->pMvdBits = m_mvdBits.data();
        info->pMe->iSqrtLambda = info->iSqrtLambda;
        // The MVD cost row of the CTB's QP: sqrt-lambda times the length of
        // the component's code.
        m_mvdCost.resize(2 * 1024 + 1);
        for (int d = -1024; d <= 1024; ++d) {
            int len = 1;
            if (d != 0) {
                int a = std::abs(d), lg = 0;
                while (a >> (lg + 1)) ++lg;
                len = 2 * lg + 3;
            }
            m_mvdCost[size_t(d + 1024)] = uint16_t(info->iSqrtLambda * len);
        }
        info->pMe->pMvdCost = &m_mvdCost[1024];
        for (int k = 0; k < 2; ++k) info->pMe->uiMvpIdxBits[k] = uint32_t(info->iSqrtLambda);
        addr = TAddr{1, 1, 4, 0, 0, 0};
        info->pCurAddr = &addr;
        info->pRootCu = m_roots[0];
        info->tCuListHead.bCodedInCtb = 0;

        est.reset(new CBitCounterRough(&param, info, globeCabacContexts[kSliceTypeP][qp]));
        md.reset(new InterMdUnderTest(&param, info, est.get()));
        md->initOnTaskStart();
        if (standIns) md->useStandIns();
        clearGrid();
    }
    ~Rig() {
        md.reset();
        est.reset();
        destroyCtbInfo(info);
        refs.clear();
        deleteMemPool(m_pool);
    }

    // The thresholds the CTB set-up derives from the CTB's QP.
    void setSkipThresholds() {
        const int sy = g_qp2qstep[info->iQp], sc = g_qp2qstep[info->iQpC];
        const int luma[4] = {305, 305, 160, 90};
        for (int i = 0; i < 4; ++i) info->aiSkipThresh[1 + i] = (sy * luma[i] + 1024) >> 11;
        info->aiSkipThresh[5] = (sc * 500 + 1024) >> 11;
        for (int i = 6; i <= 8; ++i) info->aiSkipThresh[i] = (sc * 320 + 1024) >> 11;
    }

    // Every neighbour record unavailable: the CTB is coded as if its
    // neighbours were intra-free and absent.
    void clearGrid() {
        TCtbCache* c = info->pCtbCache;
        for (int r = 0; r < kNborRows; ++r)
            for (int k = 0; k < kNborCols; ++k) c->astNbor[r][k] = c->tNborUnavail;
    }

    void fillRef(int r, const PlaneFn& f) {
        YUV* yuv = refs[size_t(r)]->pYuv;
        for (int y = 0; y < kPicH; ++y)
            for (int x = 0; x < kPicW; ++x) yuv->pOrgY[y * yuv->iStrideY + x] = f(0, x, y);
        for (int y = 0; y < kPicH / 2; ++y)
            for (int x = 0; x < kPicW / 2; ++x) {
                yuv->pOrgU[y * yuv->iStrideC + x] = f(1, x, y);
                yuv->pOrgV[y * yuv->iStrideC + x] = f(2, x, y);
            }
        paddingLeftRightOfPic(refs[size_t(r)].get(), 0, kPicH);
        paddingTopOfPic(refs[size_t(r)].get());
        paddingBottomOfPic(refs[size_t(r)].get());
    }

    // The CTB's source samples from picture function f.
    void fillSource(const PlaneFn& f) {
        TCtbCache* c = info->pCtbCache;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) c->aucSrcY[y * 64 + x] = f(0, 64 + x, 64 + y);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                c->aucSrcU[y * 32 + x] = f(1, 32 + x, 32 + y);
                c->aucSrcV[y * 32 + x] = f(2, 32 + x, 32 + y);
            }
    }

    // The CU of the full tree at (x, y) in the CTB with the given log2 size,
    // prepared as the quadtree decision prepares a node.
    TCodingUnit* cu(int x, int y, int log2) {
        TCodingUnit* node = m_roots[0];
        while (node->ucLog2Size > log2) {
            const int half = 1 << (node->ucLog2Size - 1);
            node = node->apChildCu[((x - node->ucCuX) >= half ? 1 : 0) + ((y - node->ucCuY) >= half ? 2 : 0)];
        }
        EXPECT_TRUE(node->ucCuX == x && node->ucCuY == y);
        node->uiBestCost = kNotEvaluated;
        node->pTmpMdRt = &node->aMdRt[0];
        node->pBestMdRt = &node->aMdRt[1];
        ClearCbf(node->aMdRt[0].cbf);
        ClearCbf(node->aMdRt[1].cbf);
        return node;
    }

    TEncParam param;
    TRefListLX lists;
    std::vector<std::unique_ptr<SRefPicture>> refs;
    TCtbInfo* info = nullptr;
    TAddr addr;
    std::unique_ptr<CBitCounterRough> est;
    std::unique_ptr<InterMdUnderTest> md;

private:
    TMemPool* m_pool;
    std::unique_ptr<TCodingUnit[]> m_trees;
    TCodingUnit* m_roots[4];
    std::vector<uint8_t> m_mvdBits;
    std::vector<uint16_t> m_mvdCost;
};

struct CuGeom {
    int x, y, log2;
};
const CuGeom kCus[] = {{0, 0, 6}, {32, 0, 5}, {16, 48, 4}, {40, 8, 3}};

bool SameBlock(const uint8_t* a, const uint8_t* b, int stride, int n) {
    for (int y = 0; y < n; ++y)
        if (std::memcmp(a + y * stride, b + y * stride, size_t(n)) != 0) return false;
    return true;
}

// The source shifted by (dx, dy) luma samples against the texture of the
// reference, plus optional noise in the block's area.
PlaneFn Shifted(int dx, int dy, int noise = 0, uint32_t seed = 1) {
    return [=](int plane, int x, int y) {
        const int s = plane ? 2 : 1;
        int v = Texture(plane, x + dx / s, y + dy / s);
        if (noise) {
            const int n = int((Texture(plane + 3, x * 7 + int(seed), y * 3) % (2 * noise + 1))) - noise;
            v = std::clamp(v + n, 0, 255);
        }
        return uint8_t(v);
    };
}

// ---- Skip decision ----

TEST(InterMdSkip, StaticContentIsSkippedAtOnce) {
    for (const CuGeom& g : kCus) {
        Rig rig;
        rig.fillRef(0, Texture);
        rig.fillSource(Texture);
        TCodingUnit* cu = rig.cu(g.x, g.y, g.log2);
        EXPECT_EQ(rig.md->earlySkipDecision(cu) & 0xFFFF, 1) << g.log2;

        const TMdResult* best = cu->pBestMdRt;
        EXPECT_EQ(best, &cu->aMdRt[0]) << "the skip result was swapped in";
        EXPECT_EQ(best->bMergeFlag, 1);
        EXPECT_EQ(best->bInterFlag, 1);
        EXPECT_EQ(best->bPuMergeFlag, 0);
        EXPECT_EQ(CbfWord(best->cbf), 0u);
        EXPECT_EQ(best->pingpangIdx, 4 + 2 * (6 - g.log2));
        EXPECT_EQ(best->ucTuLog2Size, std::min(g.log2, 5));
        TPredUnit* pu = cu->pPu2Nx2N;
        EXPECT_EQ(pu->cMergeIdx, 0);
        EXPECT_EQ(pu->mv.x, 0);
        EXPECT_EQ(pu->mv.y, 0);
        EXPECT_EQ(pu->iAbsX, 64 + g.x);
        EXPECT_EQ(pu->iAbsY, 64 + g.y);
        // Cost: no distortion, only the skip's bits.
        EXPECT_EQ(cu->uiBestCost, rig.est->CountSkipMode(cu));
        const int n = 1 << g.log2;
        uint8_t* const* set = cu->apPredBuf[best->pingpangIdx];
        EXPECT_TRUE(SameBlock(set[0], cu->apSrc[0], 64, n));
        EXPECT_TRUE(SameBlock(set[1], cu->apSrc[1], 32, n / 2));
        EXPECT_TRUE(SameBlock(set[2], cu->apSrc[2], 32, n / 2));

        // The unsplit trials keep the skip: the inter trial finds the same
        // vector with more header bits, and intra is not tried.
        int intraCalls = 0;
        rig.md->countIntra(&intraCalls);
        const uint32_t skipCost = cu->uiBestCost;
        EXPECT_EQ(rig.md->processCuMd(cu), skipCost);
        EXPECT_EQ(cu->pBestMdRt->bMergeFlag, 1);
        EXPECT_EQ(intraCalls, 0);
        EXPECT_EQ(pu->cInterDir, 1);
        EXPECT_EQ(pu->mv.x, 0);
    }
}

TEST(InterMdSkip, CandidatesOutsideTheWindowAreNotTried) {
    // 8x8 CU at picture (104, 72): the window in full samples runs from
    // -67 - 104 to 192 + 3 - 104 horizontally and -67 - 72 to 195 - 72
    // vertically; the vector's quarter samples round down.
    const int ax = 104, ay = 72;
    struct Case {
        int mvx, mvy;
        bool tried;
    };
    const Case cases[] = {
        {4 * (-67 - ax), 0, true},       {4 * (-67 - ax) - 1, 0, false}, {4 * (195 - ax) + 3, 0, true},
        {4 * (196 - ax), 0, false},      {0, 4 * (-67 - ay), true},      {0, 4 * (-67 - ay) - 1, false},
        {0, 4 * (195 - ay) + 3, true},   {0, 4 * (196 - ay), false},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.fillRef(0, Texture);
        rig.fillSource(Texture);
        rig.md->plantMergeList();
        g_mergeList = {Cand(c.mvx, c.mvy)};
        TCodingUnit* cu = rig.cu(ax - 64, ay - 64, 3);
        const int32_t early = rig.md->earlySkipDecision(cu);
        EXPECT_EQ(cu->uiBestCost != kNotEvaluated, c.tried) << c.mvx << "," << c.mvy;
        if (!c.tried) {
            EXPECT_EQ(early, 0);
            EXPECT_EQ(cu->pBestMdRt, &cu->aMdRt[1]) << "nothing swapped";
        }
    }
}

TEST(InterMdSkip, CheapestCandidateWinsAndTiesKeepTheFirst) {
    struct Case {
        std::vector<TMVCand> list;
        int expectIdx;
    };
    // (24, -16) quarter samples = (6, -4) full samples is the true shift.
    const Case cases[] = {
        {{Cand(0, 0), Cand(24, -16), Cand(24, -16)}, 1},
        {{Cand(24, -16), Cand(24, -16)}, 0},
        {{Cand(0, 0), Cand(8, 8), Cand(24, -16)}, 2},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.fillRef(0, Texture);
        rig.fillSource(Shifted(6, -4));
        rig.md->plantMergeList();
        g_mergeList = c.list;
        TCodingUnit* cu = rig.cu(16, 16, 4);
        rig.md->earlySkipDecision(cu);
        TPredUnit* pu = cu->pPu2Nx2N;
        EXPECT_EQ(pu->cMergeIdx, c.expectIdx);
        EXPECT_EQ(pu->mv.x, 24);
        EXPECT_EQ(pu->mv.y, -16);
        const TMdResult* best = cu->pBestMdRt;
        EXPECT_EQ(best->bMergeFlag, 1);
        // The winner's prediction stayed in the set the result names.
        uint8_t* const* set = cu->apPredBuf[best->pingpangIdx];
        EXPECT_TRUE(SameBlock(set[0], cu->apSrc[0], 64, 16));
        EXPECT_TRUE(SameBlock(set[1], cu->apSrc[1], 32, 8));
        EXPECT_EQ(cu->uiBestCost, rig.est->CountSkipMode(cu));
    }
}

// With two references the task start picks the builders of several
// references: the zero candidate of each reference is tried, and the one of
// reference 1, which holds the source, wins the skip at once.
TEST(InterMdSkip, SeveralReferencesOfferEachReferencesZeroCandidate) {
    Rig rig(30, 2);
    rig.fillRef(0, [](int p, int x, int y) { return uint8_t(Texture(p, y, x) ^ 0x55); });
    rig.fillRef(1, Texture);
    rig.fillSource(Texture);
    rig.refs[0]->iPoc = 2;
    rig.refs[1]->iPoc = 1;
    rig.param.iPoc = 3;
    rig.md->initOnTaskStart();
    TCodingUnit* cu = rig.cu(32, 32, 5);
    EXPECT_EQ(rig.md->earlySkipDecision(cu), 1);
    TPredUnit* pu = cu->pPu2Nx2N;
    ASSERT_GE(pu->cNumMergeCand, 2);
    EXPECT_EQ(pu->cMergeIdx, 1);
    EXPECT_EQ(pu->cRefIdx, 1);
    EXPECT_EQ(cu->uiBestCost, rig.est->CountSkipMode(cu));
}

// The transform test runs only on candidates that become the best so far,
// chroma only after luma passed, Cr only after Cb, and not again once a
// candidate passed.  Scripted kernels count the calls per plane size.
struct ScriptedKernels {
    static int calls[5];
    static int verdict[5];
    template <int K>
    static int32_t kernel(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int16_t*) {
        ++calls[K];
        return verdict[K];
    }
};
int ScriptedKernels::calls[5];
int ScriptedKernels::verdict[5];

TEST(InterMdSkip, TransformTestRunsOnNewBestCandidatesUntilOnePasses) {
    struct Case {
        int lumaVerdict, chromaVerdict;  // 8x8 CU: luma plane entry 1, chroma planes entry 0
        int early;
        int lumaCalls, chromaCalls;
    };
    // Candidates: a poor one, then the exact one; both become the best in turn.
    const Case cases[] = {
        {1, 1, 1, 1, 2},  // the first passes: nothing is tested afterwards
        {0, 1, 0, 2, 0},  // luma fails twice, chroma never tested
        {1, 0, 0, 2, 2},  // luma passes, Cb fails: Cr never tested
    };
    InitEncGlobeVar(nullptr);  // the once-only set-up must not run over the scripted table
    EarlySkipCheckFunc saved[5];
    std::copy(g_pfEarlySkipCheckFuncs, g_pfEarlySkipCheckFuncs + 5, saved);
    const EarlySkipCheckFunc scripted[5] = {ScriptedKernels::kernel<0>, ScriptedKernels::kernel<1>,
                                            ScriptedKernels::kernel<2>, ScriptedKernels::kernel<3>,
                                            ScriptedKernels::kernel<4>};
    std::copy(scripted, scripted + 5, g_pfEarlySkipCheckFuncs);
    for (const Case& c : cases) {
        Rig rig;
        rig.fillRef(0, Texture);
        rig.fillSource(Shifted(6, -4));
        rig.md->plantMergeList();
        g_mergeList = {Cand(8, 8), Cand(24, -16), Cand(0, 0)};
        std::fill(ScriptedKernels::calls, ScriptedKernels::calls + 5, 0);
        ScriptedKernels::verdict[1] = c.lumaVerdict;
        ScriptedKernels::verdict[0] = c.chromaVerdict;
        TCodingUnit* cu = rig.cu(8, 0, 3);
        EXPECT_EQ(rig.md->earlySkipDecision(cu), c.early);
        EXPECT_EQ(ScriptedKernels::calls[1], c.lumaCalls);
        EXPECT_EQ(ScriptedKernels::calls[0], c.chromaCalls);
        EXPECT_EQ(cu->pPu2Nx2N->cMergeIdx, 1) << "the exact candidate is the skip result either way";
    }
    std::copy(saved, saved + 5, g_pfEarlySkipCheckFuncs);
}

// The early skip needs every block of the three planes to pass its own
// threshold: a change in the last block of one plane, with that plane's
// threshold 0, stops it.
TEST(InterMdSkip, EarlySkipTestsEveryBlockOfEveryPlane) {
    struct Case {
        int log2;
        int plane;         // plane holding the change
        int thrIdx;        // threshold entry of that plane
    };
    const Case cases[] = {
        {6, 0, 4}, {6, 1, 8}, {6, 2, 8}, {5, 0, 3}, {5, 2, 7}, {4, 0, 2}, {4, 1, 6}, {3, 0, 1}, {3, 2, 5},
    };
    for (const Case& c : cases) {
        const int n = (1 << c.log2) >> (c.plane ? 1 : 0);
        // A 2x2 group at the plane's bottom-right corner, raised by 40.
        auto changed = [&](int plane, int x, int y) {
            const int ox = plane ? 32 : 64;
            const int rx = x - ox, ry = y - ox;
            int v = Texture(plane, x, y);
            if (plane == c.plane && rx >= n - 2 && rx < n && ry >= n - 2 && ry < n) v = std::min(255, v + 40);
            return uint8_t(v);
        };
        for (int thr : {0, 30000}) {
            Rig rig;
            rig.fillRef(0, Texture);
            rig.fillSource(changed);
            for (int i = 1; i <= 8; ++i) rig.info->aiSkipThresh[i] = 30000;
            rig.info->aiSkipThresh[c.thrIdx] = thr;
            TCodingUnit* cu = rig.cu(0, 0, c.log2);
            EXPECT_EQ(rig.md->earlySkipDecision(cu), thr ? 1 : 0) << c.log2 << " plane " << c.plane;
            // The skip result is kept either way.
            EXPECT_EQ(cu->pBestMdRt->bMergeFlag, 1);
        }
    }
}

// ---- Inter trial ----

TEST(InterMdInter, ShiftedTextureIsCodedWithItsVector) {
    for (const CuGeom& g : kCus) {
        Rig rig;
        rig.fillRef(0, Texture);
        rig.fillSource(Shifted(6, -4));
        TCodingUnit* cu = rig.cu(g.x, g.y, g.log2);
        int intraCalls = 0;
        rig.md->countIntra(&intraCalls);
        // Neighbours absent: the only merge candidate is the zero vector,
        // which predicts nothing useful.
        EXPECT_EQ(rig.md->earlySkipDecision(cu), 0);
        const uint32_t skipCost = cu->uiBestCost;
        const uint32_t cost = rig.md->processCuMd(cu);
        EXPECT_LT(cost, skipCost);
        const TMdResult* best = cu->pBestMdRt;
        EXPECT_EQ(best->bMergeFlag, 0);
        EXPECT_EQ(best->bPuMergeFlag, 0);
        EXPECT_EQ(best->bInterFlag, 1);
        EXPECT_EQ(best->ucPartMode, 0);
        EXPECT_EQ(best->ucTuLog2Size, std::min(g.log2, 5));
        EXPECT_EQ(CbfWord(best->cbf), 0u) << "exact prediction, no levels";
        EXPECT_EQ(intraCalls, 0);
        TPredUnit* pu = cu->pPu2Nx2N;
        EXPECT_EQ(pu->mv.x, 24);
        EXPECT_EQ(pu->mv.y, -16);
        EXPECT_EQ(pu->cRefIdx, 0);
        EXPECT_EQ(pu->cInterDir, 1);
        EXPECT_EQ(pu->mvPred.x, pu->aMvpCand[pu->cMvpIdx].x);
        EXPECT_EQ(pu->mvPred.y, pu->aMvpCand[pu->cMvpIdx].y);
        const int n = 1 << g.log2;
        uint8_t* const* rec = cu->apPredBuf[best->pingpangIdx];
        EXPECT_TRUE(best->pingpangIdx == 0 || best->pingpangIdx == 1);
        EXPECT_TRUE(SameBlock(rec[0], cu->apSrc[0], 64, n));
        EXPECT_TRUE(SameBlock(rec[1], cu->apSrc[1], 32, n / 2));
        EXPECT_TRUE(SameBlock(rec[2], cu->apSrc[2], 32, n / 2));
        // No distortion: the cost is lambda times whole bits of the header.
        EXPECT_EQ(cost % uint32_t(rig.info->iLambda), 0u);
    }
}

// Rebuilds every transform block of the best inter result from the set-2
// prediction with the portable kernels and compares levels, flags,
// reconstruction and cost; then commits the CU and compares what the store
// wrote.
void CheckInterResultExactly(Rig& rig, TCodingUnit* cu) {
    const TMdResult* best = cu->pBestMdRt;
    ASSERT_EQ(best->bInterFlag, 1);
    ASSERT_EQ(best->bMergeFlag, 0);
    const int log2N = cu->ucLog2Size;
    const int depth = log2N - best->ucTuLog2Size;
    ASSERT_EQ(depth, log2N == 6 ? 1 : 0);
    const int set = best->pingpangIdx;
    uint8_t* const* pred = cu->apPredBuf[2];
    uint8_t* const* rec = cu->apPredBuf[set];
    int16_t* const* lv = cu->apResiBuf[set];
    const H265DctFunc dct[4] = {H265_2dDct4x4_c, H265_2dDct8x8_c, H265_2dDct16x16_c, H265_2dDct32x32_c};
    const H265IDctFunc idct[4] = {H265_2dIDct4x4_c, H265_2dIDct8x8_c, H265_2dIDct16x16_c, H265_2dIDct32x32_c};
    uint32_t sse = 0;
    int16_t* cursor[3] = {lv[0], lv[1], lv[2]};
    std::vector<uint8_t> expectRec[3];
    for (int c = 0; c < 3; ++c) {
        const int n = (1 << log2N) >> (c ? 1 : 0), stride = c ? 32 : 64;
        expectRec[c].assign(size_t(stride) * n, 0);
    }
    const int numTu = 1 << (2 * depth);
    for (int t = 0; t < numTu; ++t) {
        const TTransUnit* tu = &best->pTuByDepth[depth][t];
        for (int c = 0; c < 3; ++c) {
            const int L = c ? tu->ucLog2SizeC : tu->ucLog2Size, n = 1 << L, stride = c ? 32 : 64;
            const int off = c ? tu->sChromaOffset : tu->sLumaOffset;
            const QuantParam& q = c ? rig.info->tQuantParamC : rig.info->tQuantParamY;
            std::vector<int16_t> resi(size_t(n) * n), coef(size_t(n) * n), tmp(size_t(n) * n), level(size_t(n) * n);
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x)
                    resi[size_t(y * n + x)] =
                        int16_t(cu->apSrc[c][off + y * stride + x] - pred[c][off + y * stride + x]);
            dct[L - 2](resi.data(), coef.data(), n, n, tmp.data());
            const int shift = q.iQuantShift - L;
            H265QuantBlock_c(coef.data(), level.data(), n, int16_t(q.iQuantScale), q.iRoundFactor << (shift - 9),
                             shift, n);
            const bool coded =
                ((c == 0 ? best->cbf.cbfY : c == 1 ? best->cbf.cbfU : best->cbf.cbfV) >> tu->ucCbfShift) & 1;
            std::vector<uint8_t> blk(size_t(n) * n);
            const uint8_t* p = pred[c] + off;
            if (coded) {
                EXPECT_TRUE(std::equal(level.begin(), level.end(), cursor[c])) << "levels, tu " << t << " comp " << c;
                std::vector<int16_t> dq(size_t(n) * n);
                const int dqShift = L + q.iDeQuantShiftOffset;
                H265DeQuantBlock_c(level.data(), dq.data(), n, q.iDeQuantScale, 1 << (dqShift - 1), dqShift, n);
                idct[L - 2](dq.data(), blk.data(), const_cast<uint8_t*>(p), n, n, stride, tmp.data());
            } else {
                for (int y = 0; y < n; ++y) std::memcpy(&blk[size_t(y * n)], p + y * stride, size_t(n));
            }
            for (int y = 0; y < n; ++y) {
                std::memcpy(&expectRec[c][size_t(off + y * stride)], &blk[size_t(y * n)], size_t(n));
                EXPECT_EQ(0, std::memcmp(rec[c] + off + y * stride, &blk[size_t(y * n)], size_t(n)))
                    << "reconstruction, tu " << t << " comp " << c << " row " << y;
                for (int x = 0; x < n; ++x) {
                    const int d = cu->apSrc[c][off + y * stride + x] - blk[size_t(y * n + x)];
                    sse += uint32_t(d * d);
                }
            }
            cursor[c] += c ? tu->sAreaC : tu->sArea;
        }
    }
    // Cost = SSE of the three planes + lambda x whole bits.
    ASSERT_GE(cu->uiBestCost, sse);
    EXPECT_EQ((cu->uiBestCost - sse) % uint32_t(rig.info->iLambda), 0u);

    // The store commits the reconstruction of all planes and the levels of
    // the coded planes.
    cu->cCuQp = int8_t(rig.info->iQp);
    rig.md->storeCodingParam(cu);
    for (int c = 0; c < 3; ++c) {
        const int n = (1 << log2N) >> (c ? 1 : 0), stride = c ? 32 : 64;
        for (int y = 0; y < n; ++y)
            EXPECT_EQ(0, std::memcmp(cu->apRec[c] + y * stride, &expectRec[c][size_t(y * stride)], size_t(n)))
                << "committed plane " << c << " row " << y;
        const uint16_t mask = c == 0 ? best->cbf.cbfY : c == 1 ? best->cbf.cbfU : best->cbf.cbfV;
        if (mask) {
            EXPECT_TRUE(std::equal(lv[c], lv[c] + n * n, cu->apCoef[c])) << "committed levels " << c;
        }
    }
}

TEST(InterMdInter, ResidualIsKeptPerBlockAndReconstructsExactly) {
    struct Case {
        int qp;
        int noise;
    };
    const Case cases[] = {{22, 12}, {32, 30}, {37, 60}};
    for (const Case& k : cases)
        for (const CuGeom& g : kCus) {
            SCOPED_TRACE(testing::Message() << "qp " << k.qp << " noise " << k.noise << " log2 " << g.log2);
            Rig rig(k.qp);
            rig.fillRef(0, Texture);
            // Noise on the true shift: the search still finds it, the
            // residual is the noise.
            rig.fillSource(Shifted(6, -4, k.noise, uint32_t(g.log2)));
            int intraCalls = 0;
            rig.md->countIntra(&intraCalls);
            TCodingUnit* cu = rig.cu(g.x, g.y, g.log2);
            rig.md->earlySkipDecision(cu);
            rig.md->processCuMd(cu);
            ASSERT_EQ(cu->pBestMdRt->bMergeFlag, 0);
            EXPECT_EQ(cu->pPu2Nx2N->mv.x, 24);
            EXPECT_EQ(cu->pPu2Nx2N->mv.y, -16);
            EXPECT_NE(CbfWord(cu->pBestMdRt->cbf), 0u);
            // The best result codes a residual, so the intra decider was asked.
            EXPECT_EQ(intraCalls, 1);
            CheckInterResultExactly(rig, cu);
        }
}

TEST(InterMdInter, IntraIsTriedOnlyAfterAnInterResultWithResidual) {
    Rig rig(32);
    rig.fillRef(0, Texture);
    rig.fillSource(Shifted(6, -4, 30));
    int intraCalls = 0;
    rig.md->countIntra(&intraCalls);
    // A skip result that costs almost nothing stays best, though the inter
    // trial codes a residual.
    TCodingUnit* cu = rig.cu(0, 0, 4);
    rig.md->earlySkipDecision(cu);
    cu->uiBestCost = 1;
    rig.md->processCuMd(cu);
    EXPECT_EQ(cu->pBestMdRt->bMergeFlag, 1);
    EXPECT_EQ(intraCalls, 0);
    // The PU carries the skip's motion again, not the searched vector.
    EXPECT_EQ(cu->pPu2Nx2N->mv.x, 0);
    EXPECT_EQ(cu->pPu2Nx2N->mv.y, 0);
    EXPECT_EQ(cu->pPu2Nx2N->cMergeIdx, 0);
}

TEST(InterMdInter, NewContentBringsInTheIntraTrial) {
    // The source has nothing to do with the reference; the real intra
    // decider competes, and whatever wins codes a residual or is intra.
    for (const CuGeom& g : {CuGeom{0, 0, 5}, CuGeom{16, 16, 4}, CuGeom{8, 56, 3}}) {
        Rig rig(30);
        rig.fillRef(0, [](int p, int x, int y) { return uint8_t(p ? 128 : (x * 3 + y) & 255); });
        rig.fillSource([](int p, int x, int y) { return uint8_t(p ? 100 + (x & 7) * 4 : 255 - ((x * y) & 127)); });
        TCodingUnit* cu = rig.cu(g.x, g.y, g.log2);
        rig.md->earlySkipDecision(cu);
        const uint32_t skipCost = cu->uiBestCost;
        rig.md->processCuMd(cu);
        const TMdResult* best = cu->pBestMdRt;
        EXPECT_LT(cu->uiBestCost, skipCost);
        EXPECT_TRUE(best->bInterFlag == 0 || CbfWord(best->cbf) != 0) << g.log2;
        if (best->bInterFlag) CheckInterResultExactly(rig, cu);
    }
}

// distRec + rate / 2 <= distPred + lambda keeps the levels; one lambda step
// past equality drops them.
TEST(InterMdInter, KeepRuleAtEquality) {
    int found = 0;
    for (uint32_t seed = 1; seed < 200 && found < 3; ++seed) {
        Rig rig(27);
        rig.fillRef(0, Texture);
        rig.fillSource(Shifted(0, 0, 6, seed));
        TCodingUnit* cu = rig.cu(8, 8, 3);
        TTransUnit* tu = &cu->pTmpMdRt->pTuByDepth[0][0];
        // The prediction in set 2 and the luma residual, as the trial leaves
        // them before its transform blocks.
        uint8_t** pred = cu->apPredBuf[2];
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) pred[0][y * 64 + x] = Texture(0, 72 + x, 72 + y);
        int16_t* resi = rig.info->pCtbCache->apWork[0];
        for (int i = 0; i < 64; ++i) resi[i] = int16_t(cu->apSrc[0][(i / 8) * 64 + i % 8] - pred[0][(i / 8) * 64 + i % 8]);
        getPingpangBufToUse(cu, 0);
        rig.md->setPredPingpang(2);

        // What one call leaves: its distortion, the flag and the block's
        // records, then (counted afterwards) the whole bits of the cbf flag
        // and the levels as the rule prices them.
        struct Outcome {
            uint32_t dist, bits;
            int cbf, numNonZero, dcOnly;
            uint32_t cachedBits;
        };
        auto run = [&](int lambda) {
            rig.info->iLambda = lambda;
            ClearCbf(cu->pTmpMdRt->cbf);
            tu->abBitsCached[0] = 0;
            for (int i = 0; i < 64; ++i)
                resi[i] = int16_t(cu->apSrc[0][(i / 8) * 64 + i % 8] - pred[0][(i / 8) * 64 + i % 8]);
            int16_t* levels = cu->pResiBufToUse[0];
            Outcome o;
            o.dist = rig.md->reconstruct(cu, tu, 0, levels);
            EXPECT_EQ(levels, cu->pResiBufToUse[0] + 64) << "the cursor moves past the block";
            o.cbf = cu->pTmpMdRt->cbf.cbfY;
            o.numNonZero = tu->asNumNonZero[0];
            o.dcOnly = tu->abDcOnly[0];
            o.cachedBits = tu->auiCachedBits[0];
            rig.est->ResetBitCount();
            rig.est->CountCbfFlag(tu, 1, 0);
            tu->abBitsCached[0] = 0;
            rig.est->EncodeCoeffNxN(cu->pResiBufToUse[0], tu, 0, 3, 0);
            o.bits = rig.est->GetBitCount() >> 15;
            return o;
        };
        // With lambda 1 the levels stay, and the bits the rule priced them
        // with can be counted again.
        const Outcome atOne = run(1);
        if ((atOne.cbf & 1) == 0) continue;
        const uint32_t bits = atOne.bits;
        // Distortions independent of lambda.
        uint8_t recBlk[64];
        {
            std::vector<int16_t> coef(64), tmp(64), level(64), dq(64);
            std::vector<int16_t> r(resi, resi + 64);
            H265_2dDct8x8_c(r.data(), coef.data(), 8, 8, tmp.data());
            const QuantParam& q = rig.info->tQuantParamY;
            const int shift = q.iQuantShift - 3;
            if (H265QuantBlock_c(coef.data(), level.data(), 8, int16_t(q.iQuantScale), q.iRoundFactor << (shift - 9),
                                 shift, 8) == 0)
                continue;
            const int dqShift = 3 + q.iDeQuantShiftOffset;
            H265DeQuantBlock_c(level.data(), dq.data(), 8, q.iDeQuantScale, 1 << (dqShift - 1), dqShift, 8);
            uint8_t p8[64];
            for (int i = 0; i < 64; ++i) p8[i] = pred[0][(i / 8) * 64 + i % 8];
            H265_2dIDct8x8_c(dq.data(), recBlk, p8, 8, 8, 8, tmp.data());
        }
        uint32_t distRec = 0, distPred = 0;
        for (int i = 0; i < 64; ++i) {
            const int s = cu->apSrc[0][(i / 8) * 64 + i % 8];
            distRec += uint32_t((s - recBlk[i]) * (s - recBlk[i]));
            distPred += uint32_t((s - pred[0][(i / 8) * 64 + i % 8]) * (s - pred[0][(i / 8) * 64 + i % 8]));
        }
        EXPECT_EQ(atOne.dist, distRec);
        if (distRec >= distPred || bits < 3) continue;
        // Smallest lambda with distRec + (bits x lambda) / 2 == distPred + lambda.
        int lambdaEq = -1;
        for (int l = 1; l < 200000; ++l) {
            const uint64_t lhs = distRec + ((uint64_t(bits) * uint32_t(l)) >> 1), rhs = distPred + uint64_t(l);
            if (lhs == rhs) {
                lambdaEq = l;
                break;
            }
            if (lhs > rhs) break;
        }
        if (lambdaEq < 0) continue;
        ++found;
        const Outcome kept = run(lambdaEq);
        EXPECT_EQ(kept.dist, distRec) << "kept at equality, seed " << seed;
        EXPECT_EQ(kept.bits, bits);
        EXPECT_EQ(kept.cbf & 1, 1);
        for (int y = 0; y < 8; ++y) EXPECT_EQ(0, std::memcmp(cu->pPredBufToUse[0] + y * 64, recBlk + y * 8, 8));
        const Outcome dropped = run(lambdaEq + 1);
        EXPECT_EQ(dropped.dist, distPred) << "dropped past equality, seed " << seed;
        EXPECT_EQ(dropped.cbf, 0);
        EXPECT_EQ(dropped.numNonZero, 0);
        EXPECT_EQ(dropped.dcOnly, 0);
        EXPECT_EQ(dropped.cachedBits, 0u);
        EXPECT_TRUE(SameBlock(cu->pPredBufToUse[0], pred[0], 64, 8));
    }
    EXPECT_GE(found, 1);
}

// The encoder's own search on smooth content: the shift is found from the
// zero start point by both search methods, fast and real-filter sub-sample
// steps, and the residual-free result reconstructs the source.
TEST(InterMdInter, OwnSearchFindsTheShiftOfSmoothContent) {
    auto smooth = [](int plane, int x, int y) {
        const double s = plane ? 2.0 : 1.0;
        return uint8_t(128 + 60 * std::sin(x * s / 5.0 + plane) + 60 * std::cos(y * s / 4.0));
    };
    auto shifted = [&](int dx, int dy) {
        return [=](int plane, int x, int y) { return smooth(plane, x + dx / (plane ? 2 : 1), y + dy / (plane ? 2 : 1)); };
    };
    struct Case {
        int meMethod, fastSubPel, log2, dx, dy;
    };
    const Case cases[] = {
        {0, 1, 4, 4, -2}, {0, 1, 5, -6, 2}, {1, 1, 4, 10, 4}, {0, 0, 4, 4, -2}, {1, 0, 4, -2, 6},
        {0, 1, 6, 2, 2},  {0, 0, 5, 10, 4}, {1, 1, 3, 4, -2}, {1, 0, 5, -6, -6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.meMethod << " fast " << c.fastSubPel << " log2 " << c.log2);
        Rig rig(30, 1, false, c.meMethod);
        rig.param.bFastSubPelMe = c.fastSubPel;
        rig.md->init();
        rig.fillRef(0, smooth);
        rig.fillSource(shifted(c.dx, c.dy));
        int intraCalls = 0;
        rig.md->countIntra(&intraCalls);
        TCodingUnit* cu = rig.cu(0, 0, c.log2);
        rig.md->earlySkipDecision(cu);
        rig.md->processCuMd(cu);
        const TMdResult* best = cu->pBestMdRt;
        EXPECT_EQ(best->bMergeFlag, 0);
        EXPECT_EQ(cu->pPu2Nx2N->mv.x, 4 * c.dx);
        EXPECT_EQ(cu->pPu2Nx2N->mv.y, 4 * c.dy);
        const int n = 1 << c.log2;
        EXPECT_TRUE(SameBlock(cu->apPredBuf[2][0], cu->apSrc[0], 64, n)) << "prediction of the found vector";
        if (CbfWord(best->cbf) == 0) {
            EXPECT_TRUE(SameBlock(cu->apPredBuf[best->pingpangIdx][0], cu->apSrc[0], 64, n));
        }
    }
}

// ---- Motion search around the search steps ----

TEST(InterMdSearch, WindowKeepsTheBlockInsideThePicture) {
    struct Case {
        int ctbX, ctbY, puX, puY, log2;
        int minX, maxX, minY, maxY;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 6, 0, kPicW - 64, 0, kPicH - 64},
        {1, 1, 8, 24, 3, -72, kPicW - 72 - 8, -88, kPicH - 88 - 8},
        {2, 2, 32, 32, 5, -160, 0, -160, 0},
    };
    for (const Case& c : cases) {
        Rig rig;
        TAddr a{c.ctbX, c.ctbY, 0, 0, 0, 0};
        rig.info->pCurAddr = &a;
        TCodingUnit* cu = rig.cu(c.puX, c.puY, c.log2);
        TPredUnit* pu = cu->pPu2Nx2N;
        pu->bPuMergeFlag = 1;
        tME* me = rig.info->pMe;
        initMotionSearch(&rig.param, pu, me, rig.info);
        EXPECT_EQ(pu->bPuMergeFlag, 0);
        EXPECT_EQ(pu->iAbsX, 64 * c.ctbX + c.puX);
        EXPECT_EQ(pu->iAbsY, 64 * c.ctbY + c.puY);
        EXPECT_EQ(me->iMinMvX, c.minX);
        EXPECT_EQ(me->iMaxMvX, c.maxX);
        EXPECT_EQ(me->iMinMvY, c.minY);
        EXPECT_EQ(me->iMaxMvY, c.maxY);
    }
}

TEST(InterMdSearch, ReferenceChoiceByCostWithTiesToTheLowerIndex) {
    struct Case {
        uint32_t cost0, cost1, refBits0, refBits1;
        bool fast;
        int expectRef;
        uint32_t expectCost;
        std::vector<int> planeBases;  // pair base each reference's sub-sample step saw
    };
    const Case cases[] = {
        {100, 100, 0, 0, true, 0, 100, {2, 4}},
        {100, 99, 0, 0, true, 1, 99, {2, 4}},
        {100, 90, 5, 20, false, 0, 105, {2, 4}},
        {100, 90, 5, 10, false, 1, 100, {2, 4}},
        {0xFFFFFF0, 100, 20, 0, false, 1, 100, {2, 2}},  // a first search beyond "not evaluated" never wins
    };
    for (const Case& c : cases) {
        Rig rig(30, 2);
        rig.param.bFastSubPelMe = c.fast ? 1 : 0;
        rig.info->pMe->pfSubPelMe = StandInRealSubMe;
        rig.info->pMe->uiRefIdxBits[0][0] = c.refBits0;
        rig.info->pMe->uiRefIdxBits[0][1] = c.refBits1;
        g_plan = SearchPlan();
        g_plan.planted = true;
        g_plan.cost[0] = c.cost0;
        g_plan.cost[1] = c.cost1;
        g_plan.mv[0] = MVType{5, -3};
        g_plan.mv[1] = MVType{-9, 14};
        g_plan.mvpIdx[0] = 1;
        g_plan.mvpIdx[1] = 0;
        TCodingUnit* cu = rig.cu(0, 0, 4);
        TPredUnit* pu = cu->pPu2Nx2N;
        pu->aMvpCand[0] = MVType{1, 1};
        pu->aMvpCand[1] = MVType{2, 2};
        rig.md->plantMergeList();
        tME* me = rig.info->pMe;
        me->cSubPelList = 0;
        me->cSubPelPlaneBase = 2;
        EXPECT_EQ(rig.md->motionSearchL0(pu), c.expectCost);
        EXPECT_EQ(g_plan.refsSearched, (std::vector<int>{0, 1}));
        EXPECT_EQ(g_plan.planeBaseSeen, c.planeBases);
        EXPECT_EQ(pu->cRefIdx, c.expectRef);
        EXPECT_EQ(pu->mv.x, g_plan.mv[c.expectRef].x);
        EXPECT_EQ(pu->mv.y, g_plan.mv[c.expectRef].y);
        EXPECT_EQ(pu->cMvpIdx, g_plan.mvpIdx[c.expectRef]);
        EXPECT_EQ(pu->mvPred.x, pu->aMvpCand[pu->cMvpIdx].x);
        EXPECT_EQ(pu->cInterDir, 1);
        if (!c.fast) {
            // The sub-sample block of the winner is the one described.
            EXPECT_EQ(me->acSubPelPlane[0], c.planeBases[size_t(c.expectRef)]);
            EXPECT_EQ(me->aiSubPelOffset[0], 1000 + c.expectRef);
        }
    }
    g_plan = SearchPlan();
}

// ---- Whole CTBs through the quadtree decision ----

// The chosen-CU list of one CTB decided by the quadtree decision with the
// P-slice decider it makes for itself (the encoder's own search).
struct CtbOutcome {
    std::vector<TCodingUnit*> cus;
};
CtbOutcome DecideCtb(Rig& rig) {
    CEncCtbMD ctbMd(&rig.param, rig.info, rig.est.get(), P_SLICE);
    ctbMd.InitOnTaskStart();
    rig.info->tCuListHead.bCodedInCtb = 0;
    ctbMd.processCtb();
    CtbOutcome o;
    for (TCodingUnit* cu = rig.info->tCuListHead.pNextCu; cu; cu = cu->pNextCu) o.cus.push_back(cu);
    return o;
}

bool RecIsSource(Rig& rig) {
    const TCtbCache* c = rig.info->pCtbCache;
    return std::memcmp(c->aucRecY, c->aucSrcY, sizeof(c->aucRecY)) == 0 &&
           std::memcmp(c->aucRecU, c->aucSrcU, sizeof(c->aucRecU)) == 0 &&
           std::memcmp(c->aucRecV, c->aucSrcV, sizeof(c->aucRecV)) == 0;
}

TEST(InterMdCtb, StaticContentIsAllSkip) {
    struct Case {
        int qp;
        std::vector<int> log2s;  // sizes of the listed CUs
    };
    // A small picture at QP 30 always splits its 64x64 CU (fast rule), so
    // the four 32x32 CUs are skipped; at QP 31 the 64x64 CU is skipped at once.
    const Case cases[] = {{30, {5, 5, 5, 5}}, {31, {6}}};
    for (const Case& c : cases) {
        Rig rig(c.qp);
        rig.param.bFastCu = 1;
        rig.fillRef(0, Texture);
        rig.fillSource(Texture);
        const CtbOutcome o = DecideCtb(rig);
        ASSERT_EQ(o.cus.size(), c.log2s.size()) << c.qp;
        for (size_t i = 0; i < o.cus.size(); ++i) {
            EXPECT_EQ(o.cus[i]->ucLog2Size, c.log2s[i]);
            EXPECT_EQ(o.cus[i]->pBestMdRt->bMergeFlag, 1);
            EXPECT_EQ(CbfWord(o.cus[i]->pBestMdRt->cbf), 0u);
        }
        EXPECT_TRUE(RecIsSource(rig));
    }
}

TEST(InterMdCtb, ShiftedContentTakesItsVectorEverywhere) {
    auto smooth = [](int plane, int x, int y) {
        const double s = plane ? 2.0 : 1.0;
        return uint8_t(128 + 60 * std::sin(x * s / 5.0 + plane) + 60 * std::cos(y * s / 4.0));
    };
    Rig rig(30, 1, false);
    rig.param.bFastCu = 1;
    rig.fillRef(0, smooth);
    rig.fillSource([&](int p, int x, int y) { return smooth(p, x + (p ? 2 : 4), y - (p ? 1 : 2)); });
    const CtbOutcome o = DecideCtb(rig);
    ASSERT_FALSE(o.cus.empty());
    // The first CU has no neighbour to merge from: it searches the vector.
    EXPECT_EQ(o.cus[0]->pBestMdRt->bMergeFlag, 0);
    for (TCodingUnit* cu : o.cus) {
        EXPECT_EQ(cu->pBestMdRt->bInterFlag, 1);
        EXPECT_EQ(cu->pPu2Nx2N->mv.x, 16) << int(cu->ucCuX) << "," << int(cu->ucCuY);
        EXPECT_EQ(cu->pPu2Nx2N->mv.y, -8) << int(cu->ucCuX) << "," << int(cu->ucCuY);
    }
    // Later CUs take the vector from their neighbours as skip CUs.
    EXPECT_EQ(o.cus.back()->pBestMdRt->bMergeFlag, 1);
    EXPECT_TRUE(RecIsSource(rig));
}

}  // namespace
