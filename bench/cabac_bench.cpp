// Throughput of the CABAC coder in bins per second: context bins, single
// bypass bins and grouped bypass bins.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "EncCabac.h"

using namespace h265_codec;

namespace {

const int kBins = 1 << 16;

struct BenchInput {
    std::vector<uint8_t> ctx;
    std::vector<uint8_t> bin;
    std::vector<uint32_t> group;
    BenchInput() : ctx(kBins), bin(kBins), group(kBins) {
        std::mt19937 rng(1);
        for (int i = 0; i < kBins; ++i) {
            ctx[i] = static_cast<uint8_t>(rng() % 40);  // a residual-sized working set
            bin[i] = (rng() % 8) == 0;                  // skewed like real syntax
            group[i] = static_cast<uint32_t>(rng());
        }
    }
};

const BenchInput& input() {
    static const BenchInput in;
    return in;
}

// The output buffer holds every byte a run of kBins bins can produce.
class Coder {
public:
    Coder() : m_buf(kBins * 5) { CComCabacEngine::H265_CabacGlobeInit(); }
    CEncCabacEngine& start() {
        m_enc.initSlice(kSliceTypeP, 32, m_buf.data(), m_buf.data() + m_buf.size());
        return m_enc;
    }
    CEncCabacEngine m_enc;
    std::vector<uint8_t> m_buf;
};

void BM_ContextBins(benchmark::State& state) {
    const BenchInput& in = input();
    Coder coder;
    for (auto _ : state) {
        CEncCabacEngine& enc = coder.start();
        for (int i = 0; i < kBins; ++i) enc.EncodeBin(in.ctx[i], in.bin[i]);
        benchmark::DoNotOptimize(enc.getOutPtr());
    }
    state.SetItemsProcessed(state.iterations() * kBins);
}
BENCHMARK(BM_ContextBins);

void BM_BypassBins(benchmark::State& state) {
    const BenchInput& in = input();
    Coder coder;
    for (auto _ : state) {
        CEncCabacEngine& enc = coder.start();
        for (int i = 0; i < kBins; ++i) enc.EncodeBinBypass(0u - in.bin[i]);
        benchmark::DoNotOptimize(enc.getOutPtr());
    }
    state.SetItemsProcessed(state.iterations() * kBins);
}
BENCHMARK(BM_BypassBins);

// Groups of n bins; kBins / n groups per iteration, so the same number of bins.
void BM_GroupedBypassBins(benchmark::State& state) {
    const BenchInput& in = input();
    const int n = static_cast<int>(state.range(0));
    const uint32_t mask = n == 32 ? 0xFFFFFFFFu : (1u << n) - 1;
    Coder coder;
    for (auto _ : state) {
        CEncCabacEngine& enc = coder.start();
        for (int i = 0; i < kBins / n; ++i) {
            if (n <= 8) {
                enc.EncodeBinsBypass_lt8(in.group[i] & mask, n);
            } else {
                enc.EncodeBinsBypass(in.group[i] & mask, n);
            }
        }
        benchmark::DoNotOptimize(enc.getOutPtr());
    }
    state.SetItemsProcessed(state.iterations() * (kBins / n) * n);
}
BENCHMARK(BM_GroupedBypassBins)->Arg(4)->Arg(8)->Arg(16)->Arg(32);

}  // namespace
