// Portable against SSSE3 timings of the early-skip test kernels on a nearly
// matching prediction (every block passes, so the whole block is worked
// through).  Run: build/bench/early_skip_bench.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "KernelHarness.h"
#include "commonGlobeVar.h"
#include "earlySkip.h"

using namespace h265_codec;

namespace {

// The source and prediction are 64x32 samples with rows 64 apart, and the three buffers are
// aligned to 16 bytes.
struct Blocks {
    alignas(16) uint8_t src[64 * 32];
    alignas(16) uint8_t pred[64 * 32];
    alignas(16) int16_t scratch[3 * 16 * 16];
    Blocks() {
        // The common globals are set up from the detected CPU features before any kernel runs;
        // this happens once, because blocks() builds a single static instance on first use.
        initCommonGlobeVar(cpu_feature_detect_alter());
        kernel_test::KernelRng rng(7);
        rng.smoothPixels(src, sizeof(src));
        // The prediction differs from the source by -2 to 2 per sample, clamped to 0..255, so a
        // source of 254 plus 2 gives 255.
        for (size_t i = 0; i < sizeof(src); ++i) pred[i] = uint8_t(std::clamp(src[i] + rng.uniform(-2, 2), 0, 255));
    }
};

Blocks& blocks() {
    static Blocks b;
    return b;
}

template <EarlySkipCheckFunc F>
void BM_EarlySkip(benchmark::State& state) {
    Blocks& b = blocks();
    // Every kernel gets the same inputs, and DoNotOptimize keeps the result so the call is not
    // dropped.
    for (auto _ : state) benchmark::DoNotOptimize(F(b.src, b.pred, 64, 64, 30000, b.scratch));
}

// Each portable kernel is registered next to its SSSE3 counterpart under an explicit name.
BENCHMARK_TEMPLATE(BM_EarlySkip, EarlySkipCheck4x4_c)->Name("EarlySkipCheck4x4_c");
BENCHMARK_TEMPLATE(BM_EarlySkip, EarlySkipCheck4x4_ssse3)->Name("EarlySkipCheck4x4_ssse3");
BENCHMARK_TEMPLATE(BM_EarlySkip, EarlySkipCheck8x8_c)->Name("EarlySkipCheck8x8_c");
BENCHMARK_TEMPLATE(BM_EarlySkip, EarlySkipCheck8x8_ssse3)->Name("EarlySkipCheck8x8_ssse3");
BENCHMARK_TEMPLATE(BM_EarlySkip, EarlySkipCheck16x16_c)->Name("EarlySkipCheck16x16_c");
BENCHMARK_TEMPLATE(BM_EarlySkip, EarlySkipCheck16x16_ssse3)->Name("EarlySkipCheck16x16_ssse3");
BENCHMARK_TEMPLATE(BM_EarlySkip, EarlySkipCheck32x32_c)->Name("EarlySkipCheck32x32_c");
BENCHMARK_TEMPLATE(BM_EarlySkip, EarlySkipCheck32x32_ssse3)->Name("EarlySkipCheck32x32_ssse3");

}  // namespace

BENCHMARK_MAIN();
