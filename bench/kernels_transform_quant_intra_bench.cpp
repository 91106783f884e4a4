// Times the transform, quantisation and intra prediction kernels, each
// portable kernel next to its SIMD twin, on inputs of the encoder's domains.
// Run: ./kernels_transform_quant_intra_bench [--benchmark_filter=Intra]
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "KernelHarness.h"
#include "intraPred.h"
#include "quant.h"
#include "transform.h"

using namespace h265_codec;

namespace {

// One static set of aligned inputs and outputs shared by every benchmark in the file, sized for
// the largest 32x32 block; pred and dst are 32 rows of 64 bytes, so kernels can write them with a
// stride of 64.
struct Buffers {
    alignas(16) int16_t res[32 * 32];
    alignas(16) int16_t coef[32 * 32];
    alignas(16) int16_t work[32 * 32];
    alignas(16) int16_t tmp[32 * 32];
    alignas(16) uint8_t pred[32 * 64];
    alignas(16) uint8_t dst[32 * 64];
    alignas(16) uint8_t refStore[160];
    // Reference samples are passed from offset 64 of the store, which leaves 64 bytes before the
    // pointer and 96 after it for a kernel to read on either side.
    uint8_t* centre() { return refStore + 64; }
    Buffers() {
        // The fixed seed gives every run and every kernel the same inputs, so portable and SIMD
        // timings are compared on identical data.
        kernel_test::KernelRng rng(7);
        rng.residuals(res, 32 * 32);
        rng.sparseCoefficients(coef, 32 * 32, 2000, 3);
        rng.pixels(pred, sizeof(pred));
        rng.smoothPixels(refStore, sizeof(refStore));
    }
};

// A function-local static is built on its first call inside a benchmark body, before that
// benchmark's timing loop starts, so the random fill is never timed.
Buffers& buffers() {
    static Buffers b;
    return b;
}

void registerTransforms() {
    const char* sizes[5] = {"DST4x4", "4x4", "8x8", "16x16", "32x32"};
    const H265DctFunc fwdC[5] = {H265_2dDst4x4_c, H265_2dDct4x4_c, H265_2dDct8x8_c, H265_2dDct16x16_c, H265_2dDct32x32_c};
    // The DST 4x4 has no SIMD form; its null entry makes the loop skip the SIMD pass for both the
    // forward and the inverse DST.
    const H265DctFunc fwdS[5] = {nullptr, H265_2dDct4x4_sse2, H265_2dDct8x8_sse2, H265_2dDct16x16_sse2, H265_2dDct32x32_sse2};
    const H265IDctFunc invC[5] = {H265_2dIDst4x4_c, H265_2dIDct4x4_c, H265_2dIDct8x8_c, H265_2dIDct16x16_c, H265_2dIDct32x32_c};
    const H265IDctFunc invS[5] = {nullptr, H265_2dIDct4x4_sse2, H265_2dIDct8x8_sse2, H265_2dIDct16x16_ssse3, H265_2dIDct32x32_ssse3};
    for (int i = 0; i < 5; ++i) {
        // Index 0 is the 4x4 DST and the others are DCTs, so n runs 4, 4, 8, 16, 32; for example,
        // i = 3 gives 4 << 2 = 16.
        const int n = i == 0 ? 4 : 4 << (i - 1);
        for (int simd = 0; simd < 2; ++simd) {
            H265DctFunc f = simd ? fwdS[i] : fwdC[i];
            H265IDctFunc g = simd ? invS[i] : invC[i];
            if (!f) continue;
            const std::string tag = std::string(sizes[i]) + (simd ? "/simd" : "/c");
            benchmark::RegisterBenchmark(("Dct/" + tag).c_str(), [f, n](benchmark::State& st) {
                Buffers& b = buffers();
                for (auto _ : st) {
                    f(b.res, b.work, n, n, b.tmp);
                    benchmark::DoNotOptimize(b.work);
                }
            });
            benchmark::RegisterBenchmark(("IDct/" + tag).c_str(), [g, n](benchmark::State& st) {
                Buffers& b = buffers();
                for (auto _ : st) {
                    // The copy sits inside the timed loop, so IDct times include copying n*n
                    // coefficients.
                    std::memcpy(b.work, b.coef, sizeof(int16_t) * size_t(n * n));  // the portable form overwrites it
                    // The strides of 64 match the 64-byte rows of pred and dst, so even a 32x32
                    // block stays inside them.
                    g(b.work, b.dst, b.pred, n, 64, 64, b.tmp);
                    benchmark::DoNotOptimize(b.dst);
                }
            });
        }
    }
}

void registerQuant() {
    const H265QuantFunc qC[4] = {H265Quant4x4_c, H265Quant8x8_c, H265Quant16x16_c, H265Quant32x32_c};
    const H265QuantFunc qS[4] = {H265Quant4x4_ssse3, H265Quant8x8_ssse3, H265Quant16x16_ssse3, H265Quant32x32_ssse3};
    const H265DeQuantFunc dC[4] = {H265DeQuant4x4_c, H265DeQuant8x8_c, H265DeQuant16x16_c, H265DeQuant32x32_c};
    const H265DeQuantFunc dS[4] = {H265DeQuant4x4_ssse3, H265DeQuant8x8_ssse3, H265DeQuant16x16_ssse3, H265DeQuant32x32_ssse3};
    for (int i = 0; i < 4; ++i) {
        // n = 4 << i gives 4, 8, 16 and 32, and i + 2 is log2 of n.
        const int n = 4 << i;
        for (int simd = 0; simd < 2; ++simd) {
            const std::string tag = std::to_string(n) + "x" + std::to_string(n) + (simd ? "/simd" : "/c");
            H265QuantFunc q = simd ? qS[i] : qC[i];
            H265DeQuantFunc d = simd ? dS[i] : dC[i];
            benchmark::RegisterBenchmark(("Quant/" + tag).c_str(), [q, n, i](benchmark::State& st) {
                Buffers& b = buffers();
                QuantParam p;
                // Every size uses the base parameters of one fixed setting, so only the block size
                // changes between the Quant rows.
                H265_GetBaseQuantParam(30, 2, &p);
                // The shift is reduced by log2 of the block size; the rounding factor is then
                // shifted left by shift - 9, which needs the shift to be at least 9.
                const int shift = p.iQuantShift - (i + 2);
                for (auto _ : st) benchmark::DoNotOptimize(q(b.coef, b.work, n, int16_t(p.iQuantScale), p.iRoundFactor << (shift - 9), shift));
            });
            benchmark::RegisterBenchmark(("DeQuant/" + tag).c_str(), [d, n, i](benchmark::State& st) {
                Buffers& b = buffers();
                QuantParam p;
                H265_GetBaseQuantParam(30, 2, &p);
                // The dequantisation shift grows with log2 of the block size, and 1 << (shift - 1)
                // is half of its divisor; for example, a shift of 5 rounds with 16.
                const int shift = i + 2 + p.iDeQuantShiftOffset;
                for (auto _ : st) {
                    d(b.coef, b.work, n, int16_t(p.iDeQuantScale), 1 << (shift - 1), shift);
                    benchmark::DoNotOptimize(b.work);
                }
            });
        }
    }
}

void registerIntra() {
    // InitIntraPredFunction rewrites the global g_IntraPredFunction, so a copy is kept for each
    // CPU setting; the copies are indexed as [simd][..][log2n - 2][mode].
    static IntraPredFunc table[2][2][4][35];
    for (int simd = 0; simd < 2; ++simd) {
        CPU_INFO_ALTER cpu{};
        cpu.bSSE2 = 1;
        // Only the SSSE3 flag differs between the two tables; SSE2 is set for both.
        cpu.bSSSE3 = uint8_t(simd);
        InitIntraPredFunction(cpu);
        std::memcpy(table[simd], g_IntraPredFunction, sizeof(g_IntraPredFunction));
    }
    // One mode of every kernel group.
    const int modes[] = {0, 1, 2, 5, 10, 14, 18, 22, 26, 30, 34};
    // log2n from 2 to 5 covers blocks of 4 to 32 samples, with 11 modes and two tables for each
    // size.
    for (int log2n = 2; log2n <= 5; ++log2n)
        for (int mode : modes)
            for (int simd = 0; simd < 2; ++simd) {
                const int n = 1 << log2n;
                const std::string name = "Intra/" + std::to_string(n) + "x" + std::to_string(n) + "/mode" +
                                         std::to_string(mode) + (simd ? "/simd" : "/c");
                IntraPredFunc fn = table[simd][0][log2n - 2][mode];
                benchmark::RegisterBenchmark(name.c_str(), [fn, mode, log2n](benchmark::State& st) {
                    Buffers& b = buffers();
                    for (auto _ : st) {
                        // dst is written with a stride of 64, and the references are read around
                        // centre().
                        fn(b.dst, 64, b.centre(), mode, log2n, true);
                        benchmark::DoNotOptimize(b.dst);
                    }
                });
            }
}

// The registration runs during static initialisation, so every benchmark exists before the library
// lists or runs any; the bool only holds the result of the lambda.
const bool kRegistered = [] {
    registerTransforms();
    registerQuant();
    registerIntra();
    return true;
}();

}  // namespace
