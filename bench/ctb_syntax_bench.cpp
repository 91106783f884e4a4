// Residual coding speed of the CTB syntax writer and of the rough bit
// estimator: random level blocks of 4x4 to 32x32 with a typical density
// (about one level in six, mostly small), coded or estimated one after the
// other.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "CtbDefine.h"
#include "bitCounterRough.h"
#include "ctbSyntaxWriter.h"
#include "memAlloc.h"

using namespace h265_codec;

namespace {

// Each entry of levels has the TTransUnit at the same index in tus, and that TU carries the
// non-zero count of that level block.
struct Blocks {
    std::vector<std::vector<int16_t>> levels;
    std::vector<TTransUnit> tus;
};

// The generator is seeded with a fixed 5, so every run, and both benchmarks, get the same blocks
// for a given log2 and count; log2 3 gives 8x8 blocks of 64 levels each.
Blocks MakeBlocks(int log2, int count) {
    std::mt19937 rng(5);
    const int n = 1 << log2;
    Blocks b;
    for (int i = 0; i < count; ++i) {
        std::vector<int16_t> v(static_cast<size_t>(n) * n, 0);
        int nz = 0;
        // A level appears at (x, y) with a chance of 1 in 3 + x + y: 1 in 3 at the first position,
        // 1 in 10 at (3, 4).
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                // Denser towards the low frequencies.
                if (rng() % static_cast<uint32_t>(3 + x + y) == 0) {
                    // Each rng() call draws a fresh number: with a chance of 7 in 8 the magnitude
                    // is 1 to 3, otherwise 1 to 60, and a further draw picks the sign.
                    const int a = rng() % 8 ? 1 + static_cast<int>(rng() % 3) : 1 + static_cast<int>(rng() % 60);
                    v[static_cast<size_t>(y) * n + x] = static_cast<int16_t>(rng() & 1 ? -a : a);
                }
            }
        // The first position is forced non-zero so no block is empty; nz is counted afterwards, so
        // it includes that level.
        if (!v[0]) v[0] = 1;
        for (int16_t c : v) nz += c != 0;
        TTransUnit tu;
        std::memset(&tu, 0, sizeof(tu));
        // Only the first count is set; every other field of the TU stays zero from the memset.
        tu.asNumNonZero[0] = static_cast<int16_t>(nz);
        b.levels.push_back(v);
        b.tus.push_back(tu);
    }
    return b;
}

struct Setup {
    Setup() {
        CComCabacEngine::H265_CabacGlobeInit();
        std::memset(&param, 0, sizeof(param));
        pool = createMemPool();
        param.pMemPool = pool;
        param.eSliceType = P_SLICE;
        info = createCtbInfo(&param);
        // A 4 MiB output buffer is taken from the pool; the destructor releases it.
        bs.pBufStart = static_cast<uint8_t*>(getMemBlock(1 << 22, pool, MEM_ARGS));
        bs.pBufEnd = bs.pBufStart + (1 << 22);
        bs.iBsSize = 0;
    }
    // The destructor works in the reverse order of the constructor, and the pool is deleted last,
    // after the block taken from it.
    ~Setup() {
        releaseMemBlock(bs.pBufStart, MEM_ARGS);
        destroyCtbInfo(info);
        deleteMemPool(pool);
    }
    TMemPool* pool;
    TEncParam param;
    TCtbInfo* info;
    TCabacBsBuf bs;
};

void BM_WriteResidual(benchmark::State& state) {
    const int log2 = static_cast<int>(state.range(0));
    Setup s;
    CCtbSbac writer(&s.param, s.info, &s.bs);
    Blocks b = MakeBlocks(log2, 64);
    CCtbSbacEngine* e = writer.GetEngine();
    e->initSlice(kSliceTypeP, 30, s.bs.pBufStart, s.bs.pBufEnd);
    size_t i = 0;
    for (auto _ : state) {
        // When less than 64 KiB remain before pBufEnd, the engine is restarted at the buffer
        // start; the bytes already written are simply overwritten.
        if (s.bs.pBufEnd - e->getOutPtr() < 65536) e->initSlice(kSliceTypeP, 30, s.bs.pBufStart, s.bs.pBufEnd);
        writer.EncodeCoeffNxN(b.levels[i].data(), &b.tus[i], 0, log2, 0);
        // The 64 blocks are coded in turn, so every iteration gets different content.
        i = (i + 1) % b.levels.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_EstimateResidual(benchmark::State& state) {
    const int log2 = static_cast<int>(state.range(0));
    Setup s;
    uint8_t ctx[kNumCabacContexts];
    // The estimator gets its own copy of the initial context table for a P slice at QP 30.
    std::memcpy(ctx, globeCabacContexts[kSliceTypeP][30], sizeof(ctx));
    CBitCounterRough est(&s.param, s.info, ctx);
    Blocks b = MakeBlocks(log2, 64);
    size_t i = 0;
    for (auto _ : state) {
        b.tus[i].abBitsCached[0] = 0;  // estimate afresh, not from the cache
        benchmark::DoNotOptimize(est.EncodeCoeffNxN(b.levels[i].data(), &b.tus[i], 0, log2, 0));
        i = (i + 1) % b.levels.size();
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

// DenseRange(2, 5) registers log2 sizes 2, 3, 4 and 5, that is 4x4 to 32x32.
BENCHMARK(BM_WriteResidual)->DenseRange(2, 5);
BENCHMARK(BM_EstimateResidual)->DenseRange(2, 5);
