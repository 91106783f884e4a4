// Whole pictures through the own encoder: a 1920x1080 I picture and a
// following P picture, on one thread and as wavefront rows on 2 and 4
// threads.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "hevcEncode.h"

namespace {

using namespace h265_codec;

// yuv holds raw pointers into y, u and v, so it stays valid only while this Frame lives.
struct Frame {
    int w, h;
    std::vector<uint8_t> y, u, v;
    ZU265YUV yuv{};
    Frame(int width, int height, int t) : w(width), h(height) {
        y.resize(static_cast<size_t>(w) * h);
        // The chroma planes are a quarter of the luma size and filled with the constants 110 and
        // 150.
        u.assign(static_cast<size_t>(w / 2) * (h / 2), 110);
        v.assign(u.size(), 150);
        // Each picture seeds a linear congruential generator from t; s >> 29 keeps the top 3 bits,
        // so 0 to 7 of noise is added to the pattern.
        uint32_t s = 12345u + static_cast<uint32_t>(t);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                s = s * 1664525u + 1013904223u;
                // The pattern (c + 2t) ^ r shifts two columns per t, so picture 1 is picture 0
                // moved sideways plus fresh noise; the uint8_t cast wraps values above 255.
                y[static_cast<size_t>(r) * w + c] = static_cast<uint8_t>(((c + 2 * t) ^ r) + (s >> 29));
            }
        yuv = ZU265YUV{w, h, y.data(), u.data(), v.data(), w, w / 2, w / 2};
    }
};

IHevcEncode* openEncoder(int threads) {
    TEncConfigExt cfg;
    // The whole config is zeroed first, so every field not set here starts at zero.
    memset(&cfg, 0, sizeof(cfg));
    cfg.eAppType = APP_TYPE_ANIMATION;
    cfg.iWidth = 1920;
    cfg.iHeight = 1080;
    cfg.dFrameRate = 8;
    cfg.iBitRate = 512;
    cfg.iGopSize = 16;
    cfg.iThreadNum = threads;
    cfg.iMinQp = cfg.iMaxQp = 30;
    FillDefaultCfgs(&cfg, APP_TYPE_ANIMATION);
    // iBaseQp is set after FillDefaultCfgs, so any value that call gives it is replaced by 30.
    cfg.iBaseQp = 30;
    return createHevcEncoder(&cfg);
}

void BM_EncodeKeyAndP1080p(benchmark::State& state) {
    IHevcEncode* enc = openEncoder(static_cast<int>(state.range(0)));
    // A null encoder skips the benchmark with an error instead of running it.
    if (!enc) {
        state.SkipWithError("encoder not created");
        return;
    }
    Frame a(1920, 1080, 0), b(1920, 1080, 1);
    int64_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {
            ZU265Picture in, out;
            memset(&in, 0, sizeof(in));
            // Each iteration encodes a key picture and then a P picture.
            in.iFrameType = i == 0 ? FRAME_TYPE_KEY : FRAME_TYPE_P_T1B;
            in.pYuv = i == 0 ? &a.yuv : &b.yuv;
            ZU265Nal* nals = nullptr;
            int count = 0;
            // The return values of encodeFrame are summed into bytes, which is divided by the
            // iteration count for the bytes/pair counter.
            bytes += enc->encodeFrame(&nals, &count, &in, &out);
        }
    }
    state.SetItemsProcessed(state.iterations() * 2);
    state.counters["bytes/pair"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
    destroyHevcEncoder(enc);
}
// UseRealTime times by wall clock, which matters when the work is spread over 2 or 4 threads.
BENCHMARK(BM_EncodeKeyAndP1080p)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
