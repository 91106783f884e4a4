// Portable against SIMD timings of the pixel, interpolation, SAD/SSE and
// sub-sample SAD kernels.  Run: build/bench/kernels_pixel_interp_sad_bench
// (names end in _c or the instruction set; compare pairs of the same size).
#include <benchmark/benchmark.h>

#include <vector>

#include "KernelHarness.h"
#include "interpolation.h"
#include "pixel.h"
#include "sad.h"
#include "subMeSad.h"

using namespace h265_codec;

namespace {

// A reference area with room for filter support and read-ahead around a
// 64x64 block, a CTB-cache style source (stride 64) and output buffers.
struct Buffers {
    // The block sits at (16, 16) in a 160-wide, 96-row area, leaving 16 samples to the left and
    // above, 80 to the right and 16 below.
    static constexpr int kRefStride = 160;
    std::vector<uint8_t> ref = std::vector<uint8_t>(kRefStride * 96);
    std::vector<uint8_t> src = std::vector<uint8_t>(64 * 64);
    std::vector<uint8_t> out8 = std::vector<uint8_t>(64 * 64);
    // mid holds 80x80 16-bit samples for the vertical 16-bit input filters; out16 has rows 80
    // apart.
    std::vector<int16_t> mid = std::vector<int16_t>(80 * 80);
    std::vector<int16_t> out16 = std::vector<int16_t>(80 * 64);
    Buffers() {
        kernel_test::KernelRng rng(1);
        rng.smoothPixels(ref.data(), ref.size());
        rng.smoothPixels(src.data(), src.size());
        // mid is filled once with the portable horizontal filter, 64 wide and 72 rows at phase 2,
        // so the 16-bit input benchmarks read filtered rows rather than zeros.
        InterpolateLumaHor8to16_c(mid.data(), 80, block(), kRefStride, 64, 72, 2);
    }
    // All kernels read the reference through this pointer, with kRefStride between rows.
    uint8_t* block() { return ref.data() + 16 * kRefStride + 16; }
};

Buffers& buffers() {
    static Buffers b;
    return b;
}

template <SadFunc F, int W>
void BM_Sad(benchmark::State& state) {
    Buffers& b = buffers();
    // The reference starts one sample right of block(), with source rows 64 apart and reference
    // rows 160 apart.
    for (auto _ : state) benchmark::DoNotOptimize(F(b.src.data(), b.block() + 1, 64, Buffers::kRefStride, W));
}

template <Sad4Func F, int W>
void BM_Sad4(benchmark::State& state) {
    Buffers& b = buffers();
    uint32_t out[4];
    for (auto _ : state) {
        // One call writes four results to out, which DoNotOptimize then keeps.
        F(b.src.data(), b.block(), 64, Buffers::kRefStride, W, out);
        benchmark::DoNotOptimize(out);
    }
}

template <SseFunc F>
void BM_Sse(benchmark::State& state) {
    Buffers& b = buffers();
    // The reference starts three samples right of block(); the block size comes from the kernel
    // itself.
    for (auto _ : state) benchmark::DoNotOptimize(F(b.src.data(), b.block() + 3, 64, Buffers::kRefStride));
}

// The function type picks the output at compile time: 8-to-8 kernels write out8 with rows 64
// apart, all others write out16 with rows 80 apart.
template <typename F, F Fn, int W, int Phase>
void BM_Interp8(benchmark::State& state) {  // 8-bit input kinds
    Buffers& b = buffers();
    for (auto _ : state) {
        if constexpr (std::is_same_v<F, InterpFunc8to8>) Fn(b.out8.data(), 64, b.block(), Buffers::kRefStride, W, W, Phase);
        else Fn(b.out16.data(), 80, b.block(), Buffers::kRefStride, W, W, Phase);
        benchmark::ClobberMemory();
    }
}

template <typename F, F Fn, int W, int Phase>
void BM_Interp16(benchmark::State& state) {  // 16-bit input kinds
    Buffers& b = buffers();
    for (auto _ : state) {
        // The input starts at row 3 of mid, leaving three filtered rows above for the vertical
        // filter to read.
        if constexpr (std::is_same_v<F, InterpFunc16to8>) Fn(b.out8.data(), 64, b.mid.data() + 3 * 80, 80, W, W, Phase);
        else Fn(b.out16.data(), 80, b.mid.data() + 3 * 80, 80, W, W, Phase);
        benchmark::ClobberMemory();
    }
}

// Each iteration covers 64 columns in steps of W, four calls for W 16 and eight for W 8, and every
// call writes eight results to out.
template <SubMeMultiSadFunc F, int W>
void BM_SubMe(benchmark::State& state) {
    Buffers& b = buffers();
    uint32_t out[8];
    for (auto _ : state) {
        for (int x = 0; x < 64; x += W) F(b.block() + x, Buffers::kRefStride, b.src.data() + x, 64, out);
        benchmark::DoNotOptimize(out);
    }
}

// The residual is taken between src and the start of ref with the stride argument 64; N only names
// the instance.
template <CalcResidualFunc F, int N>
void BM_Residual(benchmark::State& state) {
    Buffers& b = buffers();
    for (auto _ : state) {
        F(b.out16.data(), b.src.data(), b.ref.data(), 64);
        benchmark::ClobberMemory();
    }
}

// W-wide copy from the reference (rows 160 apart) into out8 (rows 64 apart).
template <BlockCopyU8Func F, int W>
void BM_CopyW(benchmark::State& state) {
    Buffers& b = buffers();
    for (auto _ : state) {
        F(b.out8.data(), b.block(), 64, Buffers::kRefStride, W);
        benchmark::ClobberMemory();
    }
}

}  // namespace

// Each portable template instance is registered next to its SIMD counterpart, and the names give
// the block size.
BENCHMARK(BM_Sad<sad_c<16>, 16>)->Name("sad_16x16_c");
BENCHMARK(BM_Sad<sad_16xn_intrin_SSE2, 16>)->Name("sad_16x16_sse2");
BENCHMARK(BM_Sad<sad_c<32>, 32>)->Name("sad_32x32_c");
BENCHMARK(BM_Sad<sad_32xn_intrin_SSE2, 32>)->Name("sad_32x32_sse2");
BENCHMARK(BM_Sad<sad_c<64>, 64>)->Name("sad_64x64_c");
BENCHMARK(BM_Sad<sad_64xn_intrin_SSE2, 64>)->Name("sad_64x64_sse2");
BENCHMARK(BM_Sad<sad_c<8>, 8>)->Name("sad_8x8_c");
BENCHMARK(BM_Sad<sad_8xn_intrin_SSE2, 8>)->Name("sad_8x8_sse2");
BENCHMARK(BM_Sad4<sad4_c<16>, 16>)->Name("sad4_16x16_c");
BENCHMARK(BM_Sad4<sad4_16xn_sse2, 16>)->Name("sad4_16x16_sse2");
BENCHMARK(BM_Sad4<sad4_c<64>, 64>)->Name("sad4_64x64_c");
BENCHMARK(BM_Sad4<sad4_64xn_sse2, 64>)->Name("sad4_64x64_sse2");
BENCHMARK(BM_Sse<sse_c<16>>)->Name("sse_16x16_c");
BENCHMARK(BM_Sse<sse_16x16_intrin_SSSE3>)->Name("sse_16x16_ssse3");
BENCHMARK(BM_Sse<sse_c<32>>)->Name("sse_32x32_c");
BENCHMARK(BM_Sse<sse_32x32_intrin_SSSE3>)->Name("sse_32x32_ssse3");
BENCHMARK(BM_Sse<sse_c<64>>)->Name("sse_64x64_c");
BENCHMARK(BM_Sse<sse_64x64_intrin_SSSE3>)->Name("sse_64x64_ssse3");

// The template arguments are the function type, the kernel, the width (also used as the height)
// and the phase.
BENCHMARK(BM_Interp8<InterpFunc8to8, InterpolateLumaHor8to8_c, 16, 2>)->Name("luma_hor8to8_16x16_c");
BENCHMARK(BM_Interp8<InterpFunc8to8, InterpolateLumaHor8to8_ssse3, 16, 2>)->Name("luma_hor8to8_16x16_ssse3");
BENCHMARK(BM_Interp8<InterpFunc8to8, InterpolateLumaHor8to8_c, 64, 1>)->Name("luma_hor8to8_64x64_c");
BENCHMARK(BM_Interp8<InterpFunc8to8, InterpolateLumaHor8to8_ssse3, 64, 1>)->Name("luma_hor8to8_64x64_ssse3");
BENCHMARK(BM_Interp8<InterpFunc8to16, InterpolateLumaHor8to16_c, 32, 3>)->Name("luma_hor8to16_32x32_c");
BENCHMARK(BM_Interp8<InterpFunc8to16, InterpolateLumaHor8to16_ssse3, 32, 3>)->Name("luma_hor8to16_32x32_ssse3");
BENCHMARK(BM_Interp8<InterpFunc8to8, InterpolateLumaVer8to8_c, 16, 2>)->Name("luma_ver8to8_16x16_c");
BENCHMARK(BM_Interp8<InterpFunc8to8, InterpolateLumaVer8to8_ssse3, 16, 2>)->Name("luma_ver8to8_16x16_ssse3");
BENCHMARK(BM_Interp8<InterpFunc8to8, InterpolateLumaVer8to8_c, 64, 2>)->Name("luma_ver8to8_64x64_c");
BENCHMARK(BM_Interp8<InterpFunc8to8, InterpolateLumaVer8to8_ssse3, 64, 2>)->Name("luma_ver8to8_64x64_ssse3");
BENCHMARK(BM_Interp16<InterpFunc16to8, InterpolateLumaVer16to8_c, 16, 2>)->Name("luma_ver16to8_16x16_c");
BENCHMARK(BM_Interp16<InterpFunc16to8, InterpolateLumaVer16to8_ssse3, 16, 2>)->Name("luma_ver16to8_16x16_ssse3");
BENCHMARK(BM_Interp16<InterpFunc16to8, InterpolateLumaVer16to8_c, 64, 1>)->Name("luma_ver16to8_64x64_c");
BENCHMARK(BM_Interp16<InterpFunc16to8, InterpolateLumaVer16to8_ssse3, 64, 1>)->Name("luma_ver16to8_64x64_ssse3");
BENCHMARK(BM_Interp8<InterpFunc8to8, InterpolateChromaHor8to8_c, 16, 3>)->Name("chroma_hor8to8_16x16_c");
BENCHMARK(BM_Interp8<InterpFunc8to8, InterpolateChromaHor8to8_ssse3, 16, 3>)->Name("chroma_hor8to8_16x16_ssse3");
BENCHMARK(BM_Interp8<InterpFunc8to8, InterpolateChromaVer8to8_c, 32, 5>)->Name("chroma_ver8to8_32x32_c");
BENCHMARK(BM_Interp8<InterpFunc8to8, InterpolateChromaVer8to8_ssse3, 32, 5>)->Name("chroma_ver8to8_32x32_ssse3");
BENCHMARK(BM_Interp16<InterpFunc16to8, InterpolateChromaVer16to8_c, 16, 4>)->Name("chroma_ver16to8_16x16_c");
BENCHMARK(BM_Interp16<InterpFunc16to8, InterpolateChromaVer16to8_ssse3, 16, 4>)->Name("chroma_ver16to8_16x16_ssse3");

// The half and quarter sample SAD kernels are timed over a 64-wide strip in W-wide calls.
BENCHMARK(BM_SubMe<SubMeHpel_8Sad_w16_c, 16>)->Name("subme_hpel_64x64_w16_c");
BENCHMARK(BM_SubMe<SubMeHpel_8Sad_w16_ssse3, 16>)->Name("subme_hpel_64x64_w16_ssse3");
BENCHMARK(BM_SubMe<SubMeHpel_8Sad_w8_c, 8>)->Name("subme_hpel_64x64_w8_c");
BENCHMARK(BM_SubMe<SubMeHpel_8Sad_w8_ssse3, 8>)->Name("subme_hpel_64x64_w8_ssse3");
BENCHMARK(BM_SubMe<SubMeQpel_8Sad_w16_22_c, 16>)->Name("subme_qpel22_64x64_w16_c");
BENCHMARK(BM_SubMe<SubMeQpel_8Sad_w16_22_ssse3, 16>)->Name("subme_qpel22_64x64_w16_ssse3");
BENCHMARK(BM_SubMe<SubMeQpel_8Sad_w16_00_c, 16>)->Name("subme_qpel00_64x64_w16_c");
BENCHMARK(BM_SubMe<SubMeQpel_8Sad_w16_00_ssse3, 16>)->Name("subme_qpel00_64x64_w16_ssse3");

// Residual and block copy kernels are registered in portable and SSE2 pairs.
BENCHMARK(BM_Residual<H265_CalResidual<32>, 32>)->Name("residual_32x32_c");
BENCHMARK(BM_Residual<calc_residual_32x32_sse2, 32>)->Name("residual_32x32_sse2");
BENCHMARK(BM_CopyW<blockcpy_u8_unalign_c<16>, 16>)->Name("blockcpy_w16_c");
BENCHMARK(BM_CopyW<blockcpy_w16_u8_sse2, 16>)->Name("blockcpy_w16_sse2");
