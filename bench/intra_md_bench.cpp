// The intra decision of whole CTBs (coding quadtree with the fast and the
// full luma pre-selection, NxN and transform skip on) on edge and noise
// content, and the rate control's intra estimate of a 32x32 quarter.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "CtbDefine.h"
#include "bitCounterRough.h"
#include "cabacContexts.h"
#include "ctbMd.h"
#include "ctbSyntaxWriter.h"
#include "cuTree.h"
#include "encGlobeVar.h"
#include "encParam.h"
#include "intraCostEstimate.h"
#include "lambdaTables.h"
#include "memAlloc.h"
#include "quant.h"
#include "quantTables.h"
#include "sliceType.h"

using namespace h265_codec;

namespace {

// One CTB encoder's decision state for a 64x64 I picture.
class CtbDecision {
public:
    // The order matters: the globals are set up first, createCtbInfo needs the filled param_,
    // InitCuGroupInfos needs the roots, the counter uses the writer's contexts, and the decision
    // object uses the counter.
    CtbDecision(int qp, bool fullSearch, int content) {
        InitEncGlobeVar(nullptr);
        CComCabacEngine::H265_CabacGlobeInit();
        pool_ = createMemPool();
        std::memset(&param_, 0, sizeof(param_));
        param_.iPicWidth = param_.iPicHeight = 64;
        param_.iPicWidthbyCtb = param_.iPicHeightbyCtb = 1;
        param_.iLastCtbWidth = param_.iLastCtbHeight = 64;
        param_.iMaxCuDepth = 3;
        param_.pMemPool = pool_;
        param_.eSliceType = I_SLICE;
        param_.iQp = qp;
        param_.bFastCu = 1;
        param_.bIntraNxNInI = 1;
        param_.bTransSkipTrial = 1;
        param_.bIntraFullSearch = fullSearch;
        info_ = createCtbInfo(&param_);
        // The four trees of kNumCuInTree nodes share one vector that the roots point into, so
        // trees_ must not be resized afterwards.
        trees_.assign(size_t(4) * kNumCuInTree, TCodingUnit());
        for (int t = 0; t < 4; ++t) roots_[t] = trees_.data() + t * kNumCuInTree;
        InitCuGroupInfos(&param_, roots_, info_);
        bs_.pBufStart = static_cast<uint8_t*>(getMemBlock(1 << 16, pool_, MEM_ARGS));
        bs_.pBufEnd = bs_.pBufStart + (1 << 16);
        bs_.iBsSize = 0;
        writer_ = new CCtbSbac(&param_, info_, &bs_);
        writer_->GetEngine()->initSlice(kSliceTypeI, qp, bs_.pBufStart, bs_.pBufEnd);
        counter_ = new CBitCounterRough(&param_, info_, writer_->GetContexts());
        md_ = new CEncCtbMD(&param_, info_, counter_, I_SLICE);

        TCtbCache* cache = info_->pCtbCache;
        std::mt19937 rng(3);
        // Edge content draws diagonal stripes: (x + 2y) % 48 < 24 gives 40, so (0, 0) is 40 and
        // (0, 12) reaches 24 and gives 210; noise content is uniform 0 to 255 from a generator
        // seeded with 3.
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                cache->aucSrcY[y * 64 + x] =
                    uint8_t(content == 0 ? ((x + 2 * y) % 48 < 24 ? 40 : 210) : int(rng() % 256));
        // The chroma planes are 32x32 and follow the same two kinds of content.
        for (int i = 0; i < 32 * 32; ++i) {
            cache->aucSrcU[i] = uint8_t(content == 0 ? 90 + (i % 7) * 10 : int(rng() % 256));
            cache->aucSrcV[i] = uint8_t(content == 0 ? 160 - (i % 5) * 10 : int(rng() % 256));
        }
        // Every neighbour entry starts out unavailable.
        for (auto& row : cache->astNbor)
            for (auto& n : row) n = TNborInfo{kNborUnavailInfo, MVType{0, 0}, 0};
        info_->iQp = qp;
        // The chroma QP is looked up from the luma QP, and the lambdas come from their tables
        // indexed by QP.
        info_->iQpC = g_ucChromaScale[qp];
        info_->iPrevQp = qp;
        info_->iLambda = g_lambdaSSD[qp];
        info_->iSqrtLambda = g_lambdaSAD[qp];
        info_->bDQpDone = true;
        H265_GetBaseQuantParam(qp, I_SLICE, &info_->tQuantParamY);
        H265_GetBaseQuantParam(info_->iQpC, I_SLICE, &info_->tQuantParamC);
        info_->pRootCu = roots_[0];
        // The counter's per-CTB intra cost set-up runs once here, not in Run.
        counter_->InitModeIntraCostOnCtbStart();
    }
    // The destructor releases everything in the reverse order of construction, and the pool goes
    // last.
    ~CtbDecision() {
        delete md_;
        delete counter_;
        delete writer_;
        releaseMemBlock(bs_.pBufStart, MEM_ARGS);
        destroyCtbInfo(info_);
        deleteMemPool(pool_);
    }
    // Each call sets the inner neighbour entries (rows from 1, columns 1 to kNborCols - 2) back to
    // the same value, leaving row 0 and the outer columns unavailable, and clears bCodedInCtb, so
    // every decision starts from the same state.
    void Run() {
        TCtbCache* cache = info_->pCtbCache;
        for (int r = 1; r < kNborRows; ++r)
            for (int c = 1; c < kNborCols - 1; ++c) cache->astNbor[r][c] = TNborInfo{0, MVType{0, 0}, 0};
        info_->tCuListHead.bCodedInCtb = false;
        md_->processCtb();
    }

private:
    TMemPool* pool_ = nullptr;
    TEncParam param_;
    TCtbInfo* info_ = nullptr;
    std::vector<TCodingUnit> trees_;
    TCodingUnit* roots_[4] = {nullptr, nullptr, nullptr, nullptr};
    TCabacBsBuf bs_;
    CCtbSbac* writer_ = nullptr;
    CBitCounterRough* counter_ = nullptr;
    CEncCtbMD* md_ = nullptr;
};

// Arguments: QP, full search (0/1), content (0 edges, 1 noise).
void BM_IntraCtbDecision(benchmark::State& state) {
    // The three arguments are the QP, full search (non-zero means on) and the content kind.
    CtbDecision d(int(state.range(0)), state.range(1) != 0, int(state.range(2)));
    for (auto _ : state) d.Run();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IntraCtbDecision)
    ->ArgNames({"qp", "full", "noise"})
    ->Args({27, 0, 0})
    ->Args({27, 1, 0})
    ->Args({37, 0, 0})
    ->Args({27, 0, 1})
    ->Args({37, 0, 1});

// A 160x128 random picture is used; the 32x32 block at (32, 32) is copied into a buffer with rows
// 64 apart, and the prediction uses rows 32 apart.
void BM_DecideBestIntraModeRC(benchmark::State& state) {
    InitEncGlobeVar(nullptr);
    const int stride = 160;
    std::vector<uint8_t> pic(size_t(stride) * 128);
    std::mt19937 rng(9);
    for (auto& s : pic) s = uint8_t(rng() % 256);
    uint8_t block[32 * 64], pred[32 * 32];
    for (int y = 0; y < 32; ++y) std::memcpy(block + y * 64, &pic[size_t(32 + y) * stride + 32], 32);
    for (auto _ : state)
        benchmark::DoNotOptimize(DecideBestIntraModeRC(&pic[size_t(32) * stride + 32], stride, block, 64, pred, 32, 1, 1));
}
BENCHMARK(BM_DecideBestIntraModeRC);

}  // namespace
