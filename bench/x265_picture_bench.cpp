// Where the time of one 1920x1080 still picture goes at levels 1 and 2:
//   ColourConversion   packed RGB -> I420 (SSE2 and portable forms)
//   X265OpenClose      opening and closing x265 for the picture size
//   X265Encode         coding one key picture (x265 only)
//   ContainerWrite     the whole writer: create, convert, code, frame, close
// The writer's own overhead is ContainerWrite minus the three parts above;
// bench/x265_picture_bench.sh runs this program and prints that sum.
//
//   build/bench/x265_picture_bench --benchmark_filter='Colour|Level:1'
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "H265Enc2.h"
#include "rgb2yuv.h"
#include "zolvexEnc.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A photo-like picture: smooth shapes, edges and mild noise.
const std::vector<uint8_t>& rgbPicture() {
    // Built once on the first call, as a function-local static, with the fixed seed 7, so every
    // benchmark and every run converts and codes the same pixels; packed RGB, 3 bytes per pixel,
    // rows without padding (1920 * 1080 * 3 = 6,220,800 bytes).
    static const std::vector<uint8_t> px = [] {
        std::vector<uint8_t> p(size_t(kWidth) * kHeight * 3);
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> noise(-6, 6);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const double fx = double(x) / kWidth, fy = double(y) / kHeight;
                // A disc of radius 300 around (700, 500) adds 60 to red and takes 50 from blue;
                // every fifth diagonal cell of 37 x 53 pixels takes 40 from green. For (0, 0): no
                // disc (740000 > 90000), stripe yes, so r = 90, g = 70 + 25 - 40 = 55, b = 180,
                // each then moved by noise -6..6 and clamped to 0..255.
                const bool disc = (x - 700) * (x - 700) + (y - 500) * (y - 500) < 300 * 300;
                const bool stripe = ((x / 37) + (y / 53)) % 5 == 0;
                int r = int(90 + 120 * fx + 30 * std::sin(20 * fy)) + (disc ? 60 : 0);
                int g = int(70 + 140 * fy + 25 * std::cos(17 * fx)) - (stripe ? 40 : 0);
                int b = int(180 - 100 * fx * fy) + (disc ? -50 : 0);
                uint8_t* q = &p[(size_t(y) * kWidth + x) * 3];
                q[0] = uint8_t(std::min(255, std::max(0, r + noise(rng))));
                q[1] = uint8_t(std::min(255, std::max(0, g + noise(rng))));
                q[2] = uint8_t(std::min(255, std::max(0, b + noise(rng))));
            }
        return p;
    }();
    return px;
}

// Converted once from the RGB picture, so X265Encode times only the coding; Y plane plus two
// quarter-size chroma planes, 1920 * 1080 * 3 / 2 = 3,110,400 bytes.
const std::vector<uint8_t>& i420Picture() {
    static const std::vector<uint8_t> yuv = [] {
        std::vector<uint8_t> out(size_t(kWidth) * kHeight * 3 / 2);
        ConvertRGB2YCbCr_ASM(rgbPicture().data(), out.data(), kWidth, kHeight);
        return out;
    }();
    return yuv;
}

void ColourConversion_SSE2(benchmark::State& state) {
    const std::vector<uint8_t>& rgb = rgbPicture();
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 3 / 2);
    for (auto _ : state) {
        ConvertRGB2YCbCr_ASM(rgb.data(), out.data(), kWidth, kHeight);
        // Marks the output as used so the conversion cannot be dropped from the timed loop.
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(ColourConversion_SSE2)->Unit(benchmark::kMillisecond);

void ColourConversion_Portable(benchmark::State& state) {
    const std::vector<uint8_t>& rgb = rgbPicture();
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 3 / 2);
    for (auto _ : state) {
        ConvertRGB2YCbCr(rgb.data(), out.data(), kWidth, kHeight);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(ColourConversion_Portable)->Unit(benchmark::kMillisecond);

void X265OpenClose(benchmark::State& state) {
    const int level = int(state.range(0));
    for (auto _ : state) {
        // Created inside the loop, so each iteration times exactly one open and one close at the
        // level from the argument.
        H265Enc2 enc;
        if (enc.create(kWidth, kHeight, 22, level) != 0) {
            state.SkipWithError("x265 did not open");
            return;
        }
        enc.close();
    }
}
BENCHMARK(X265OpenClose)->ArgName("Level")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void X265Encode(benchmark::State& state) {
    const int level = int(state.range(0));
    const std::vector<uint8_t>& yuv = i420Picture();
    // 8 << 20 bytes, 8 MiB; its size goes to encodeFrame with it.
    std::vector<uint8_t> out(8 << 20);
    uint64_t bytes = 0;
    for (auto _ : state) {
        // Creating and closing run with the clock paused, so only encodeFrame is timed, and each
        // timed encode starts from a freshly opened encoder.
        state.PauseTiming();
        H265Enc2 enc;
        if (enc.create(kWidth, kHeight, 22, level) != 0) {
            state.SkipWithError("x265 did not open");
            return;
        }
        state.ResumeTiming();
        const uint64_t r = enc.encodeFrame(yuv.data(), 26, out.data(), int64_t(out.size()),
                                           H265Enc2::kSliceIdr, false);
        state.PauseTiming();
        // The result packs a status and a count: a nonzero status skips the benchmark, otherwise
        // the count is the coded size, reported for the last iteration.
        if (ZolvexResultStatus(r) != 0) {
            state.SkipWithError("x265 failed");
            return;
        }
        bytes = ZolvexResultCount(r);
        enc.close();
        state.ResumeTiming();
    }
    state.counters["coded_bytes"] = double(bytes);
}
// Three fixed iterations, reported as wall-clock time rather than the calling thread's CPU time.
BENCHMARK(X265Encode)->ArgName("Level")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)
    ->UseRealTime()->Iterations(3);

void ContainerWrite(benchmark::State& state) {
    const int level = int(state.range(0));
    std::vector<uint8_t> rgb = rgbPicture();
    std::vector<uint8_t> out(8 << 20);
    uint64_t bytes = 0;
    for (auto _ : state) {
        // Value-initialised, so every field not set below is zero; the whole create, convert,
        // code, frame and destroy is timed.
        _ZolvexEncInitParam p{};
        p.iWidth = kWidth;
        p.iHeight = kHeight;
        p.iLevel = level;
        p.fScale = 1.0f;
        p.pOutBuf = out.data();
        p.iOutBufSize = int(out.size());
        p.iLayers = 1;
        p.eImageMode = IMAGE_MODE_OPAQUE;
        zolvexEnc* w = zolvexEncCreate(&p);
        if (!w) {
            state.SkipWithError("writer did not start");
            return;
        }
        // Only the first entry is set, to 26 as in X265Encode, so the two benchmarks code at the
        // same value and their times compare.
        int qps[3] = {26, 0, 0};
        _ZolvexInFrame f{rgb.data(), RAW_FORMAT_RGB, 0};
        const uint64_t r = zolvexEncodeImage(w, &f, qps, 0);
        // Destroyed before the status is checked, so the writer is released on failure too.
        zolvexEncDestroy(w);
        if (ZolvexResultStatus(r) != 0) {
            state.SkipWithError("writer failed");
            return;
        }
        bytes = ZolvexResultCount(r);
    }
    // Whole output of the last iteration; set beside coded_bytes it shows what the writer adds
    // around the coded picture.
    state.counters["container_bytes"] = double(bytes);
}
BENCHMARK(ContainerWrite)->ArgName("Level")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)
    ->UseRealTime()->Iterations(3);

}  // namespace
