// Portable against SIMD timings of the in-loop filter kernels: SAO band and
// edge offsets on one CTB (64 luma, 32 chroma wide), SAO statistics of a
// CTB's regions, and the deblocking filters (portable only) over all 8x8
// edges of a 64x64 block.  Run: build/bench/kernels_loopfilter_bench (names
// end in _c or the instruction set; compare pairs of the same width).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "KernelHarness.h"
#include "commonGlobeVar.h"
#include "deblockFilter.h"
#include "saoApply.h"
#include "saoStats.h"

using namespace h265_codec;

namespace {

// A 64x64 block inside a padded picture (16-byte aligned rows with room for
// the neighbours the kernels read), a pristine copy to restore it from, a
// CTB-cache source block and saved column / row buffers.
struct Buffers {
    static constexpr int kStride = 128;
    std::vector<uint8_t> picture = std::vector<uint8_t>(kStride * 80 + 64);
    std::vector<uint8_t> pristine;
    std::vector<uint8_t> source = std::vector<uint8_t>(64 * 64 + 64);
    alignas(16) uint8_t savedColumn[64];
    alignas(16) uint8_t savedRow[64];
    int8_t edgeTable[5] = {2, 1, 0, -1, -2};
    int8_t bandOffsets[4] = {3, -2, 1, -3};
    Buffers() {
        kernel_test::KernelRng rng(7);
        rng.smoothPixels(picture.data(), picture.size());
        rng.smoothPixels(source.data(), source.size());
        rng.smoothPixels(savedColumn, sizeof(savedColumn));
        rng.smoothPixels(savedRow, sizeof(savedRow));
        pristine = picture;
    }
    uint8_t* block() {
        uint8_t* p = picture.data() + 8 * kStride + 16;
        return p + ((16 - reinterpret_cast<uintptr_t>(p) % 16) % 16);
    }
    // SAO works in place: start every run from the same samples so that the
    // content (and with it the branch pattern of the portable kernels) stays put.
    void restore() { std::memcpy(picture.data(), pristine.data(), picture.size()); }
};

Buffers& buffers() {
    static Buffers b;
    return b;
}

template <SaoApplyOffsetBoFunc F, int W>
void BM_SaoBand(benchmark::State& state) {
    Buffers& b = buffers();
    b.restore();
    for (auto _ : state) {
        F(b.bandOffsets, b.block(), Buffers::kStride, W, 12);
        benchmark::ClobberMemory();
    }
}

template <SaoApplyOffsetEo0Func F, int W>
void BM_SaoEdge0(benchmark::State& state) {
    Buffers& b = buffers();
    b.restore();
    for (auto _ : state) {
        F(b.edgeTable, b.block(), Buffers::kStride, W, b.savedColumn);
        benchmark::ClobberMemory();
    }
}

template <SaoApplyOffsetEo1Func F, int W>
void BM_SaoEdge1(benchmark::State& state) {
    Buffers& b = buffers();
    b.restore();
    for (auto _ : state) {
        F(b.edgeTable, b.block(), Buffers::kStride, W, b.savedRow, 1);
        benchmark::ClobberMemory();
    }
}

template <SaoStatBoEo01Func F, int Rows>
void BM_SaoStats(benchmark::State& state) {
    Buffers& b = buffers();
    b.restore();
    int32_t eo[64], bo[32];
    const int srcStride = Rows > 32 ? 64 : 32;
    for (auto _ : state) {
        std::memset(eo, 0, sizeof(eo));
        std::memset(bo, 0, sizeof(bo));
        F(eo, bo, b.source.data() + srcStride + 1, b.block() + Buffers::kStride + 1, Buffers::kStride, Rows);
        benchmark::DoNotOptimize(eo);
        benchmark::DoNotOptimize(bo);
    }
}

// Every 8x8 edge of a 64x64 luma block, vertical then horizontal, with the
// decision (strong, normal or none by the content); chroma every 8th sample
// of a 32x32 block.
void BM_DeblockLuma64_c(benchmark::State& state) {
    Buffers& b = buffers();
    for (auto _ : state) {
        b.restore();
        uint8_t* p = b.block();
        for (int y = 0; y < 64; y += 4)
            for (int x = 8; x < 64; x += 8) EdgeFilterLumaVer(p + y * Buffers::kStride + x, Buffers::kStride, 40, 6, 3);
        for (int y = 8; y < 64; y += 8)
            for (int x = 0; x < 64; x += 4) EdgeFilterLumaHor(p + y * Buffers::kStride + x, Buffers::kStride, 40, 6, 3);
        benchmark::ClobberMemory();
    }
}

void BM_DeblockChroma32_c(benchmark::State& state) {
    Buffers& b = buffers();
    for (auto _ : state) {
        b.restore();
        uint8_t* p = b.block();
        for (int y = 0; y < 32; y += 2)
            for (int x = 8; x < 32; x += 8) PixelFilterChromaVer(p + y * Buffers::kStride + x, Buffers::kStride, 4, 3);
        for (int y = 8; y < 32; y += 8)
            for (int x = 0; x < 32; x += 2) PixelFilterChromaHor(p + y * Buffers::kStride + x, Buffers::kStride, 4, 3);
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK_TEMPLATE(BM_SaoBand, SaoOffsetBo_w64_c, 64)->Name("SaoOffsetBo_w64_c");
BENCHMARK_TEMPLATE(BM_SaoBand, SaoOffsetBo_w64_ssse3, 64)->Name("SaoOffsetBo_w64_ssse3");
BENCHMARK_TEMPLATE(BM_SaoBand, SaoOffsetBo_w32_c, 32)->Name("SaoOffsetBo_w32_c");
BENCHMARK_TEMPLATE(BM_SaoBand, SaoOffsetBo_w32_ssse3, 32)->Name("SaoOffsetBo_w32_ssse3");
BENCHMARK_TEMPLATE(BM_SaoEdge0, SaoOffsetEo0_w64_c, 64)->Name("SaoOffsetEo0_w64_c");
BENCHMARK_TEMPLATE(BM_SaoEdge0, SaoOffsetEo0_w64_ssse3, 64)->Name("SaoOffsetEo0_w64_ssse3");
BENCHMARK_TEMPLATE(BM_SaoEdge0, SaoOffsetEo0_w64_picL_c, 64)->Name("SaoOffsetEo0_w64_picL_c");
BENCHMARK_TEMPLATE(BM_SaoEdge0, SaoOffsetEo0_w64_picL_sse41, 64)->Name("SaoOffsetEo0_w64_picL_sse41");
BENCHMARK_TEMPLATE(BM_SaoEdge0, SaoOffsetEo0_w64_reservL_c, 64)->Name("SaoOffsetEo0_w64_reservL_c");
BENCHMARK_TEMPLATE(BM_SaoEdge0, SaoOffsetEo0_w64_reservL_sse41, 64)->Name("SaoOffsetEo0_w64_reservL_sse41");
BENCHMARK_TEMPLATE(BM_SaoEdge0, SaoOffsetEo0_w32_c, 32)->Name("SaoOffsetEo0_w32_c");
BENCHMARK_TEMPLATE(BM_SaoEdge0, SaoOffsetEo0_w32_ssse3, 32)->Name("SaoOffsetEo0_w32_ssse3");
BENCHMARK_TEMPLATE(BM_SaoEdge1, SaoOffsetEo1_w64_c, 64)->Name("SaoOffsetEo1_w64_c");
BENCHMARK_TEMPLATE(BM_SaoEdge1, SaoOffsetEo1_w64_ssse3, 64)->Name("SaoOffsetEo1_w64_ssse3");
BENCHMARK_TEMPLATE(BM_SaoEdge1, SaoOffsetEo1_w32_c, 32)->Name("SaoOffsetEo1_w32_c");
BENCHMARK_TEMPLATE(BM_SaoEdge1, SaoOffsetEo1_w32_ssse3, 32)->Name("SaoOffsetEo1_w32_ssse3");
BENCHMARK_TEMPLATE(BM_SaoStats, statSaoBoEo01_luma_c, 62)->Name("statSaoBoEo01_luma_c");
BENCHMARK_TEMPLATE(BM_SaoStats, statSaoBoEo01_luma_sse41, 62)->Name("statSaoBoEo01_luma_sse41");
BENCHMARK_TEMPLATE(BM_SaoStats, statSaoBoEo01_chroma_c, 30)->Name("statSaoBoEo01_chroma_c");
BENCHMARK_TEMPLATE(BM_SaoStats, statSaoBoEo01_chroma_sse41, 30)->Name("statSaoBoEo01_chroma_sse41");
BENCHMARK(BM_DeblockLuma64_c)->Name("DeblockLuma_64x64_edges_c");
BENCHMARK(BM_DeblockChroma32_c)->Name("DeblockChroma_32x32_edges_c");
