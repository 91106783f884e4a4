// Motion compensation of PUs by phase class, and the motion search of one
// PU (start point, full-sample descent, fast or real-filter sub-sample
// search) on a shifted synthetic texture.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "CtbDefine.h"
#include "InterME_DIAMOND.h"
#include "InterPrediction.h"
#include "MotionEstimate.h"
#include "encGlobeVar.h"
#include "encParam.h"
#include "encSubMe.h"
#include "picBufferRefPicture.h"
#include "refManager.h"

using namespace h265_codec;

namespace {

constexpr int kW = 640, kH = 384;

// The two waves add at most 55 + 45 = 100 to 128, so every value stays within 28..228 and the cast
// never wraps.
uint8_t texture(int x, int y) {
    return uint8_t(128 + 55 * std::sin(0.7 * x + 0.2 * y) + 45 * std::cos(0.6 * y - 0.3 * x));
}

// Owns the pool, the padded reference, the MVD cost table and the cache for one benchmark; the
// destructor frees the cache and the table, then the reference, and the pool last, because the
// reference's buffers come from it.
struct Bench {
    Bench() {
        InitEncGlobeVar(nullptr);
        pool = createMemPool();
        ref.reset(new SRefPicture(kW, kH, pool, kRefPicAlign, kRefPicPadX, kRefPicPadY));
        YUV* y = ref->pYuv;
        for (int r = 0; r < kH; ++r)
            for (int c = 0; c < kW; ++c) y->pOrgY[r * y->iStrideY + c] = texture(c, r);
        for (int r = 0; r < kH / 2; ++r)
            for (int c = 0; c < kW / 2; ++c) y->pOrgU[r * y->iStrideC + c] = y->pOrgV[r * y->iStrideC + c] = texture(r, c);
        // The left, right, top and bottom borders are padded so that interpolation and search near
        // the picture edges read valid samples.
        paddingLeftRightOfPic(ref.get(), 0, kH);
        paddingTopOfPic(ref.get());
        paddingBottomOfPic(ref.get());
        param = TEncParam();
        param.pMemPool = pool;
        param.iPicWidth = kW;
        param.iPicHeight = kH;
        param.iMeRange = 64;
        param.iNumMvdCostSets = 1;
        for (int q = 0; q < kLambdaTabSize; ++q) lambda[q] = 20;
        param.pLambdaTabP = lambda;
        lists = TRefListLX();
        lists.aiNumRefIdx[0] = 1;
        lists.apRefPicL0[0] = ref.get();
        param.pRefPicList = &lists;
        table = CreateMvdCostTable(&param);
        // aligned_alloc needs a size that is a multiple of the alignment, so the size is rounded
        // up to 64; for example, 100 bytes become 128.
        cacheMem = std::aligned_alloc(64, (sizeof(TCtbCache) + 63) / 64 * 64);
        memset(cacheMem, 0, sizeof(TCtbCache));
        cache = static_cast<TCtbCache*>(cacheMem);
        ctb = TCtbInfo();
        ctb.iQp = 30;
    }
    ~Bench() {
        std::free(cacheMem);
        DestroyMvdCostTable(table);
        ref.reset();
        deleteMemPool(pool);
    }
    // A PU of size n at (x, y) whose source is the reference moved by (dx, dy).
    void place(int log2, int x, int y, int dx, int dy) {
        const int n = 1 << log2;
        pu = TPredUnit();
        pu.ucLog2Width = pu.ucLog2Height = int8_t(log2);
        pu.iAbsX = x;
        pu.iAbsY = y;
        pu.pSrc = src;
        pu.cInterDir = 1;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) src[j * 64 + i] = texture(x + dx + i, y + dy + j);
        me = tME();
        const int h = (table->iNumEntries - 1) / 2;
        // The pointer selects the row for ctb.iQp and moves to its middle entry h, so a signed MVD
        // from -h to +h indexes the row directly.
        me.pMvdCost = table->apCostSet[0] + size_t(table->iNumEntries) * ctb.iQp + h;
        me.iSqrtLambda = 20;
        // The limits keep the block inside the picture; for example, an n = 64 block at x = 256
        // gets -256..320 horizontally.
        me.iMinMvX = int16_t(-x);
        me.iMaxMvX = int16_t(kW - x - n);
        me.iMinMvY = int16_t(-y);
        me.iMaxMvY = int16_t(kH - y - n);
    }
    TMemPool* pool;
    std::unique_ptr<SRefPicture> ref;
    TEncParam param;
    int16_t lambda[kLambdaTabSize];
    TRefListLX lists;
    TMvdCostTable* table;
    void* cacheMem;
    TCtbCache* cache;
    TCtbInfo ctb;
    TPredUnit pu;
    tME me;
    alignas(64) uint8_t src[64 * 64];
    alignas(64) uint8_t pred[3][64 * 64];
};

// Args: log2 PU size, phase class (0 integer, 1 horizontal, 2 vertical, 3 both).
void BM_InterpolatePu(benchmark::State& state) {
    Bench b;
    const int log2 = int(state.range(0)), cls = int(state.range(1));
    b.place(log2, 128, 128, 0, 0);
    // 12 and -8 are the integer-phase base; bit 0 of the class adds 1 to x and bit 1 adds 3 to y,
    // so class 3 gives (13, -5).
    b.pu.mv = MVType{int16_t(12 + (cls & 1 ? 1 : 0)), int16_t(-8 + (cls & 2 ? 3 : 0))};
    uint8_t* planes[3] = {b.pred[0], b.pred[1], b.pred[2]};
    for (auto _ : state) {
        InterpolatePu(planes, &b.param, &b.pu, b.cache);
        benchmark::DoNotOptimize(b.pred[0][0]);
    }
}
// Three sizes (8, 16 and 64) times four phase classes register 12 benchmarks.
BENCHMARK(BM_InterpolatePu)->ArgsProduct({{3, 4, 6}, {0, 1, 2, 3}});

// Args: log2 PU size, sub-sample search (0 none, 1 fast, 2 real filter).
void BM_MotionSearchPu(benchmark::State& state) {
    Bench b;
    const int log2 = int(state.range(0)), sub = int(state.range(1));
    b.place(log2, 256, 128, 5, -3);
    for (auto _ : state) {
        // The candidates and the plane base are set again in every iteration, so each search
        // starts from the same inputs whatever the previous one left.
        b.pu.aMvpCand[0] = MVType{0, 0};
        b.pu.aMvpCand[1] = MVType{8, 8};
        b.me.cSubPelPlaneBase = 2;
        // The start point is chosen first, then the full-sample diamond descent refines it, and
        // the optional sub-sample stage refines the result.
        MeInitPoint(&b.param, &b.ctb, &b.pu, &b.me, false);
        InterMeDia(&b.param, &b.ctb, &b.pu, &b.me);
        if (sub == 1) SubMeSquare(&b.pu, &b.me, b.cache, SubMeHpel_Fast, SubMeQpel);
        if (sub == 2) subMeSquare(&b.pu, &b.me, b.cache);
        benchmark::DoNotOptimize(b.me.uiMeCost);
    }
}
BENCHMARK(BM_MotionSearchPu)->ArgsProduct({{3, 4, 6}, {0, 1, 2}});

}  // namespace

BENCHMARK_MAIN();
