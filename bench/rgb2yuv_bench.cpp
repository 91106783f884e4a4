// Colour conversion speed: portable against SSE2 row kernels on one
// 1920-pixel row, and whole 1920x1080 pictures through the portable and _ASM
// picture converters (the studio ones are what the container writer runs
// before every x265 picture, so their time is overhead outside the encoder).
//
// The converters live in the converter's library; a build without it
// (ZOLVEX_TOOL=OFF) compiles this program with no benchmarks.
#if __has_include("rgb2yuv.h")

#include "rgb2yuv.h"

#include "KernelHarness.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

using RowC = uint32_t (*)(const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int);
using RowSimd = void (*)(const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int32_t);
using Picture = uint32_t (*)(const uint8_t*, uint8_t*, uint16_t, uint16_t);

// Smooth pixels from seed 1 give every converter the same input.
std::vector<uint8_t> source(size_t bytes) {
    std::vector<uint8_t> v(bytes);
    kernel_test::KernelRng(1).smoothPixels(v.data(), v.size());
    return v;
}

// One template takes both row signatures, and the count returned by the portable form is ignored.
template <typename Row>
void runRow(benchmark::State& state, Row row, int bpp) {
    // bpp is bytes per input pixel, so an RGB row takes 1920 * 3 = 5760 bytes.
    const std::vector<uint8_t> src = source(size_t(kWidth) * bpp);
    std::vector<uint8_t> y(kWidth), cb(kWidth), cr(kWidth);
    for (auto _ : state) {
        row(src.data(), y.data(), cb.data(), cr.data(), kWidth);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    // Items are pixels, so rows and pictures compare in the same unit.
    state.SetItemsProcessed(state.iterations() * kWidth);
}

void runPicture(benchmark::State& state, Picture conv, int bpp) {
    const std::vector<uint8_t> src = source(size_t(kWidth) * kHeight * bpp);
    // A 4:2:0 picture needs the luma plane plus two quarter-size chroma planes: 1920 * 1080 * 3 /
    // 2 = 3110400 bytes.
    std::vector<uint8_t> dst(size_t(kWidth) * kHeight * 3 / 2);
    for (auto _ : state) {
        // A result other than RGB2YUV_OK marks the run as failed with an error.
        if (conv(src.data(), dst.data(), kWidth, kHeight) != RGB2YUV_OK) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void runBlend(benchmark::State& state) {
    const std::vector<uint8_t> src = source(size_t(kWidth) * kHeight * 4);
    std::vector<uint8_t> work(src.size());
    for (auto _ : state) {
        // The blend works in place, so every pass needs a fresh copy of the source; pausing the
        // timer keeps that copy out of the measured time.
        state.PauseTiming();
        work = src;
        state.ResumeTiming();
        BlendRGBAAlpha(work.data(), kWidth, kHeight);
        benchmark::DoNotOptimize(work.data());
    }
}

// Row kernels, 1920 pixels.
BENCHMARK_CAPTURE(runRow, studio_RGB_c, static_cast<RowC>(ConvertRGB2YCbCrcol_opt), 3);
// The cast gives the captured argument the row type that the template is instantiated with.
BENCHMARK_CAPTURE(runRow, studio_RGB_sse2, static_cast<RowSimd>(ConvertRGB2YCbCrcol_SSE2), 3);
BENCHMARK_CAPTURE(runRow, studio_BGR_c, static_cast<RowC>(ConvertBGR2YCbCrcol_opt), 3);
BENCHMARK_CAPTURE(runRow, studio_BGR_sse2, static_cast<RowSimd>(ConvertBGR2YCbCrcol_SSE2), 3);
BENCHMARK_CAPTURE(runRow, studio_RGBA_c, static_cast<RowC>(ConvertRGBA2YCbCrcol_opt), 4);
BENCHMARK_CAPTURE(runRow, studio_RGBA_sse2, static_cast<RowSimd>(ConvertRGBA2YCbCrcol_SSE2), 4);
BENCHMARK_CAPTURE(runRow, studio_BGRA_c, static_cast<RowC>(ConvertBGRA2YCbCrcol_opt), 4);
BENCHMARK_CAPTURE(runRow, studio_BGRA_sse2, static_cast<RowSimd>(ConvertBGRA2YCbCrcol_SSE2), 4);
BENCHMARK_CAPTURE(runRow, full_RGB_c, static_cast<RowC>(ConvertRGB2YUV420col_opt), 3);
BENCHMARK_CAPTURE(runRow, full_RGB_sse2, static_cast<RowSimd>(ConvertRGB2YUV420col_SSE2), 3);
BENCHMARK_CAPTURE(runRow, full_RGBA_c, static_cast<RowC>(ConvertRGBA2YUV420col_opt), 4);
BENCHMARK_CAPTURE(runRow, full_RGBA_sse2, static_cast<RowSimd>(ConvertRGBA2YUV420col_SSE2), 4);

// Whole 1920x1080 pictures.
BENCHMARK_CAPTURE(runPicture, studio_RGB_c, ConvertRGB2YCbCr, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(runPicture, studio_RGB_asm, ConvertRGB2YCbCr_ASM, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(runPicture, studio_RGBA_c, ConvertRGBA2YCbCr, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(runPicture, studio_RGBA_asm, ConvertRGBA2YCbCr_ASM, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(runPicture, full_RGB_c, ConvertRGB2YUV420, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(runPicture, full_RGB_asm, ConvertRGB2YUV420_ASM, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(runPicture, alpha_RGBA, ConvertRGBA2ALPHA, 4)->Unit(benchmark::kMillisecond);
// runBlend takes no extra arguments, so it is registered with BENCHMARK rather than
// BENCHMARK_CAPTURE.
BENCHMARK(runBlend)->Unit(benchmark::kMillisecond);

}  // namespace

#endif
