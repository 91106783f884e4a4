// Wavefront scaling: one 1920x1080 still picture (an I picture at a fixed
// QP) coded with the library's thread count set to 1, 2, 4 and 8, plus one
// thread with wavefront rows forced on, which isolates the cost of the row
// mechanics from the parallelism.
//
// BM_WavefrontEncode reuses one encoder and times encodeFrame alone;
// BM_WavefrontCreateEncode times an encoder's whole life for one picture,
// as the converter uses it per file.  Both measure the process CPU time, so
// "CPU / Time" is the number of cores the encode kept busy.  The counter
// "stream" is a six-digit checksum of the coded slice (printed exactly):
// equal checksums at 2..8 threads, and before and after a change, mean
// equal streams.
//
// The picture: a raw 1920x1080 I420 file given as the first argument after
// the benchmark flags, else a synthetic picture whose detail varies from
// band to band, like a photo's.  bench/wavefront_scaling.sh makes a photo,
// runs this with repetitions and prints the table of ratios.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hevcEncode.h"

namespace {

using namespace h265_codec;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Picture {
    std::vector<uint8_t> y, u, v;
    ZU265YUV yuv{};
    void bind() { yuv = ZU265YUV{kWidth, kHeight, y.data(), u.data(), v.data(), kWidth, kWidth / 2, kWidth / 2}; }
};

Picture g_picture;

// Smooth shading, edges and a noise level that changes every 200 rows.
void makeSynthetic(Picture& p) {
    p.y.resize(static_cast<size_t>(kWidth) * kHeight);
    p.u.resize(static_cast<size_t>(kWidth / 2) * (kHeight / 2));
    p.v.resize(p.u.size());
    uint32_t s = 2024u;
    for (int r = 0; r < kHeight; ++r) {
        const int noise = (r / 200) % 3 == 1 ? 24 : 4;
        for (int c = 0; c < kWidth; ++c) {
            s = s * 1664525u + 1013904223u;
            const double base = 128 + 60 * std::sin(c / 97.0) * std::cos(r / 71.0) + ((c / 160 + r / 120) % 2) * 30;
            const int v = static_cast<int>(base) + static_cast<int>(s >> 27) * noise / 32 - noise / 2;
            p.y[static_cast<size_t>(r) * kWidth + c] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    }
    for (size_t i = 0; i < p.u.size(); ++i) {
        p.u[i] = static_cast<uint8_t>(112 + (i / 960) % 32);
        p.v[i] = static_cast<uint8_t>(140 - (i % 960) / 40);
    }
}

bool loadI420(Picture& p, const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    p.y.resize(static_cast<size_t>(kWidth) * kHeight);
    p.u.resize(static_cast<size_t>(kWidth / 2) * (kHeight / 2));
    p.v.resize(p.u.size());
    const bool ok = fread(p.y.data(), 1, p.y.size(), f) == p.y.size() &&
                    fread(p.u.data(), 1, p.u.size(), f) == p.u.size() &&
                    fread(p.v.data(), 1, p.v.size(), f) == p.v.size();
    fclose(f);
    return ok;
}

IHevcEncode* openEncoder(int threads, bool wpp) {
    TEncConfigExt cfg;
    memset(&cfg, 0, sizeof(cfg));
    FillDefaultCfgs(&cfg, APP_TYPE_STILL);
    cfg.iWidth = kWidth;
    cfg.iHeight = kHeight;
    cfg.dFrameRate = 8;
    cfg.iBitRate = 512;
    cfg.iGopSize = 16;
    cfg.iThreadNum = threads;
    cfg.bWpp = wpp ? 1 : 0;
    cfg.iMinQp = cfg.iMaxQp = cfg.iBaseQp = 30;
    return createHevcEncoder(&cfg);
}

// Codes the picture as a key picture; adds the slice bytes to *bytes and
// folds them into *sum (FNV-1a, reduced to six decimal digits).
void encodeKey(IHevcEncode* enc, int64_t* bytes, uint32_t* sum) {
    ZU265Picture in, out;
    memset(&in, 0, sizeof(in));
    in.iFrameType = FRAME_TYPE_KEY;
    in.pYuv = &g_picture.yuv;
    ZU265Nal* nals = nullptr;
    int count = 0;
    *bytes += enc->encodeFrame(&nals, &count, &in, &out);
    uint32_t h = 2166136261u;
    for (int n = 0; n < count; ++n)
        for (int i = 0; i < nals[n].iSize; ++i) h = (h ^ nals[n].pPayload[i]) * 16777619u;
    *sum = h % 1000000u;
}

void report(benchmark::State& state, int64_t bytes, uint32_t sum) {
    state.counters["bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
    state.counters["stream"] = static_cast<double>(sum);
}

// Arguments: thread count, wavefront forced on (for one thread).
void BM_WavefrontEncode(benchmark::State& state) {
    IHevcEncode* enc = openEncoder(static_cast<int>(state.range(0)), state.range(1) != 0);
    if (!enc) {
        state.SkipWithError("encoder not created");
        return;
    }
    int64_t bytes = 0;
    uint32_t sum = 0;
    for (auto _ : state) encodeKey(enc, &bytes, &sum);
    report(state, bytes, sum);
    destroyHevcEncoder(enc);
}

void BM_WavefrontCreateEncode(benchmark::State& state) {
    int64_t bytes = 0;
    uint32_t sum = 0;
    for (auto _ : state) {
        IHevcEncode* enc = openEncoder(static_cast<int>(state.range(0)), state.range(1) != 0);
        if (!enc) {
            state.SkipWithError("encoder not created");
            return;
        }
        encodeKey(enc, &bytes, &sum);
        destroyHevcEncoder(enc);
    }
    report(state, bytes, sum);
}

void threadArgs(benchmark::internal::Benchmark* b) {
    b->Args({1, 0})->Args({1, 1});
    for (int t : {2, 4, 8}) b->Args({t, 1});
    b->ArgNames({"threads", "wpp"})->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
}
BENCHMARK(BM_WavefrontEncode)->Apply(threadArgs);
BENCHMARK(BM_WavefrontCreateEncode)->Apply(threadArgs);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc > 1) {
        if (!loadI420(g_picture, argv[1])) {
            fprintf(stderr, "cannot read a 1920x1080 I420 picture from %s\n", argv[1]);
            return 2;
        }
    } else {
        makeSynthetic(g_picture);
    }
    g_picture.bind();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
