// Cost of the pool's allocation paths against the system allocator.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "memAlloc.h"

using namespace h265_codec;

// A block taken from and returned to a class that has free blocks: a list
// operation under the pool's mutex.
static void BM_PoolReuse(benchmark::State& state) {
    TMemPool* pool = createMemPool();
    const unsigned size = static_cast<unsigned>(state.range(0));
    releaseMemBlock(getMemBlock(size, pool, MEM_ARGS), MEM_ARGS);
    for (auto _ : state) {
        void* p = getMemBlock(size, pool, MEM_ARGS);
        benchmark::DoNotOptimize(p);
        releaseMemBlock(p, MEM_ARGS);
    }
    deleteMemPool(pool);
}
BENCHMARK(BM_PoolReuse)->Arg(64)->Arg(4096)->Arg(1 << 20);

// Sixteen live blocks of one class, released and taken again in turn.
static void BM_PoolReuseMany(benchmark::State& state) {
    TMemPool* pool = createMemPool();
    std::vector<void*> blocks(16);
    for (auto& b : blocks) b = getMemBlock(1000, pool, MEM_ARGS);
    for (auto _ : state) {
        for (auto& b : blocks) releaseMemBlock(b, MEM_ARGS);
        for (auto& b : blocks) b = getMemBlock(1000, pool, MEM_ARGS);
        benchmark::DoNotOptimize(blocks.data());
    }
    deleteMemPool(pool);
}
BENCHMARK(BM_PoolReuseMany);

static void BM_SystemMallocFree(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* p = malloc(size);
        benchmark::DoNotOptimize(p);
        free(p);
    }
}
BENCHMARK(BM_SystemMallocFree)->Arg(64)->Arg(4096)->Arg(1 << 20);
