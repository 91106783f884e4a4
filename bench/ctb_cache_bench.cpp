// Per-CTB bookkeeping of a CTB encoder: the cache load and store of every
// CTB of a 1920x1088 picture, the neighbour stores of chosen coding units,
// and the rebuild of the four coding-unit trees after a size change.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "CtbDefine.h"
#include "ctbCache.h"
#include "cuTree.h"
#include "encParam.h"
#include "memAlloc.h"
#include "nborStore.h"
#include "picBuffer.h"

using namespace h265_codec;

namespace {

constexpr int kW = 1920, kH = 1088, kCols = kW / 64, kRows = kH / 64;

// Every CTB of the picture: all loads, then the line and picture stores.
void BM_CacheLoadStorePicture(benchmark::State& state) {
    TMemPool* pool = createMemPool();
    YUV* src = CreateYUV(kW, kH, pool, kInputPicAlign, 0, 0);
    YUV* rec = CreateYUV(kW, kH, pool, kRefPicAlign, kRefPicPadX, kRefPicPadY);
    memset(src->pBufY, 60, size_t(src->iBufSize));
    memset(rec->pBufY, 0, size_t(rec->iBufSize));
    std::vector<uint8_t> lineY(64 * kCols), lineU(32 * kCols), lineV(32 * kCols);
    std::vector<TNborInfo> nbor(16 * kCols);
    std::unique_ptr<TCtbCache> cache(new TCtbCache());
    InitCtbCacheGlobe(cache.get());
    for (auto _ : state) {
        for (int y = 0; y < kRows; y++)
            for (int x = 0; x < kCols; x++) {
                const bool lastCol = x == kCols - 1;
                ctbCacheLoadSrcYuv(cache.get(), src, x, y, 64);
                if (x > 0) CtbCacheLoadIntraRefLeft(cache.get());
                if (y > 0) ctbCacheLoadTopLines(cache.get(), lineY.data(), lineU.data(), lineV.data(), x, lastCol);
                CtbCacheLoadNbor(cache.get(), nbor.data(), x, y, lastCol, true);
                if (y < kRows - 1)
                    ctbCacheStoreBtmLines(cache.get(), lineY.data(), lineU.data(), lineV.data(), nbor.data(), x);
                CtbCacheStoreRecYuv(cache.get(), rec, x, y, 64);
            }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCols * kRows);
    DestoryYUV(src);
    DestoryYUV(rec);
    deleteMemPool(pool);
}
BENCHMARK(BM_CacheLoadStorePicture);

struct Trees {
    Trees() : cache(new TCtbCache()), nodes(4 * kNumCuInTree) {
        param.iLastCtbWidth = 64;
        param.iLastCtbHeight = 64;
        param.iMaxCuDepth = 3;
        info.pCtbCache = cache.get();
        InitCtbCacheGlobe(cache.get());
        for (int t = 0; t < 4; t++) roots[t] = &nodes[size_t(t) * kNumCuInTree];
        InitCuGroupInfos(&param, roots, &info);
    }
    std::unique_ptr<TCtbCache> cache;
    std::vector<TCodingUnit> nodes;
    TCodingUnit* roots[4];
    TEncParam param = TEncParam();
    TCtbInfo info = TCtbInfo();
};

void BM_BuildCuTrees(benchmark::State& state) {
    Trees t;
    for (auto _ : state) {
        InitCuGroupInfos(&t.param, t.roots, &t.info);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildCuTrees);

// One store per call for a CU of log2 size range(0); inter with TU depth
// range(1), or intra 2Nx2N when range(1) is -1.
void BM_NborStore(benchmark::State& state) {
    Trees t;
    const int log2 = int(state.range(0)), tuDepth = int(state.range(1));
    TCodingUnit* cu = &t.roots[0][g_CuBufOffset[6 - log2]];
    cu->pBestMdRt->ucTuLog2Size = uint8_t(log2 - (tuDepth < 0 ? 0 : tuDepth));
    cu->pBestMdRt->cbf.cbfY = 0x5A5A;
    StoreNborFunc f = tuDepth < 0 ? g_encStoreNborFuncsIntra[log2 - 3]
                                  : g_encStoreNborFuncsInter[tuDepth + 4 * (log2 - 3)];
    for (auto _ : state) {
        f(cu);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NborStore)->Args({3, -1})->Args({6, -1})->Args({3, 0})->Args({4, 2})->Args({5, 1})->Args({6, 2});

}  // namespace
