// Transforms: the portable inverse against the decoder's scaling-free
// transformation and reconstruction, the portable forward transform against
// its matrix formula, the SIMD kernels against their portable twins, and
// the transform dispatch tables.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KernelHarness.h"
#include "hevcReference.h"
#include "kernelInputs.h"
#include "transform.h"
#include "transformMatrix.h"

using namespace h265_codec;
using kernel_test::GuardedBlock;
using kernel_test::GuardedBuffer;
using kernel_test::KernelRng;

namespace {

// Describes one slot of the kernel tables: index picks the entry in kForwardC, kInverseC,
// kForwardSimd and kInverseSimd, n is the block side, and dst marks the 4x4 DST, which uses a
// different matrix from the 4x4 DCT.
struct Size {
    int index;  // table index: 0 DST, 1..4 DCT 4..32
    int n;
    bool dst;
};
// All five table slots in table order. DST4 and DCT4 share n = 4, so the seeds derived from n give
// them the same random streams.
const Size kSizes[] = {{0, 4, true}, {1, 4, false}, {2, 8, false}, {3, 16, false}, {4, 32, false}};

const H265DctFunc kForwardC[5] = {H265_2dDst4x4_c, H265_2dDct4x4_c, H265_2dDct8x8_c, H265_2dDct16x16_c,
                                  H265_2dDct32x32_c};
const H265IDctFunc kInverseC[5] = {H265_2dIDst4x4_c, H265_2dIDct4x4_c, H265_2dIDct8x8_c, H265_2dIDct16x16_c,
                                   H265_2dIDct32x32_c};
// Slot 0 is null because there is no SIMD DST. Every SIMD loop below starts at index 1, so the
// null is never called.
const H265DctFunc kForwardSimd[5] = {nullptr, H265_2dDct4x4_sse2, H265_2dDct8x8_sse2, H265_2dDct16x16_sse2,
                                     H265_2dDct32x32_sse2};
// Inverse 4x4 and 8x8 use SSE2 kernels, while 16x16 and 32x32 use SSSE3. TablesFollowFeatureFlags
// expects this same split.
const H265IDctFunc kInverseSimd[5] = {nullptr, H265_2dIDct4x4_sse2, H265_2dIDct8x8_sse2, H265_2dIDct16x16_ssse3,
                                      H265_2dIDct32x32_ssse3};

// Forward transform by its definition: rows with the first shift (2, 4, 6,
// 8), then columns with shift 7, each y = (sum M x + half) >> shift.
std::vector<int> forwardByFormula(const std::vector<int>& res, int n, bool dst) {
    // m[k][j] is basis function k at sample j. The DST matrix is used only for 4x4.
    const auto m = dst ? hevc_ref::dstMatrix() : hevc_ref::transMatrix(n);
    // shift1 is 2*log2(n) - 2, so 4→2, 8→4, 16→6, 32→8. Each stage adds 1 << (shift - 1) before
    // the arithmetic shift, which rounds halves upward.
    const int shift1 = n == 4 ? 2 : n == 8 ? 4 : n == 16 ? 6 : 8;
    std::vector<int> tmp(n * n), out(n * n);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k) {
            // Worked trace for a 4x4 DCT row of 64s: m[0][j] is 64, so s = 4*64*64 = 16384, and
            // (16384 + 2) >> 2 gives 4096 in tmp[i*4 + 0].
            int s = 0;
            for (int j = 0; j < n; ++j) s += m[k][j] * res[i * n + j];
            tmp[i * n + k] = (s + (1 << (shift1 - 1))) >> shift1;  // row i, frequency k
        }
    // The column pass reads tmp down column h and writes out row-major as (vertical k, horizontal
    // h). Continuing the flat example, 4*64*4096 = 1048576, and (1048576 + 64) >> 7 gives 8192.
    for (int k = 0; k < n; ++k)      // vertical frequency
        for (int h = 0; h < n; ++h) {  // horizontal frequency
            int s = 0;
            for (int i = 0; i < n; ++i) s += m[k][i] * tmp[i * n + h];
            out[k * n + h] = (s + 64) >> 7;
        }
    return out;
}

// Each style stresses a different input range for the inverse kernels. Full covers all of int16
// including -32768. Sparse is mostly zeros. Small keeps values within ±300. Extreme uses ±32767
// only. DcOnly sets only the first coefficient.
enum class CoefStyle { Full, Sparse, Small, Extreme, DcOnly };

// Writes only the n×n block at the given stride, so stride padding keeps whatever the buffer held.
void fillCoefficients(KernelRng& rng, int16_t* p, int n, int stride, CoefStyle style) {
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            int16_t v = 0;
            switch (style) {
                case CoefStyle::Full: v = int16_t(rng.uniform(-32768, 32767)); break;
                // A coefficient is nonzero only when uniform(0, 5) returns 0; otherwise it is 0.
                case CoefStyle::Sparse: v = rng.uniform(0, 5) ? 0 : int16_t(rng.uniform(-4000, 4000)); break;
                case CoefStyle::Small: v = int16_t(rng.uniform(-300, 300)); break;
                case CoefStyle::Extreme: v = rng.uniform(0, 1) ? 32767 : -32767; break;
                case CoefStyle::DcOnly: v = (x == 0 && y == 0) ? int16_t(rng.uniform(-32768, 32767)) : 0; break;
            }
            p[y * stride + x] = v;
        }
}
const CoefStyle kCoefStyles[] = {CoefStyle::Full, CoefStyle::Sparse, CoefStyle::Small, CoefStyle::Extreme,
                                 CoefStyle::DcOnly};

// Gives labels such as "DST4" or "DCT16" for failure messages.
std::string sizeName(const Size& s) { return (s.dst ? "DST" : "DCT") + std::to_string(s.n); }

}  // namespace

// The matrix the kernels use is the standard's.
TEST(TransformMatrix, EqualsTheStandardMatrixAtEverySize) {
    // Checks each n-point matrix two ways: through the accessor, and as every (32/n)-th row of the
    // 32-point table. For example, row 3 of the 8-point matrix is row 12 of g_uiTr32.
    for (int n : {4, 8, 16, 32}) {
        const auto m = hevc_ref::transMatrix(n);
        for (int k = 0; k < n; ++k)
            for (int j = 0; j < n; ++j) {
                ASSERT_EQ(H265TransformCoef(n, k, j), m[k][j]) << n << " " << k << " " << j;
                ASSERT_EQ(g_uiTr32[k * (32 / n)][j], m[k][j]) << n << " " << k << " " << j;
            }
    }
    // Rows of the 32-point matrix are nearly orthogonal with norm 64^2 * 32.
    for (int a = 0; a < 32; ++a)
        for (int b = 0; b < 32; ++b) {
            // The tolerance is 1% of 64*64*32 = 131072, about 1310, both for diagonal norms and
            // for off-diagonal leakage.
            int dot = 0;
            for (int j = 0; j < 32; ++j) dot += g_uiTr32[a][j] * g_uiTr32[b][j];
            if (a == b) EXPECT_NEAR(dot, 64 * 64 * 32, 64 * 64 * 32 / 100) << a;
            else EXPECT_LT(std::abs(dot), 64 * 64 * 32 / 100) << a << " " << b;
        }
}

// The portable inverse with reconstruction equals the decoder's
// transformation process followed by picture construction.
TEST(InverseTransform, PortableMatchesDecoderProcess) {
    for (const Size& s : kSizes) {
        const int n = s.n;
        for (CoefStyle style : kCoefStyles)
            for (int seed = 0; seed < 12; ++seed) {
                // Twelve seeds per style and size. Mixing n into the seed gives each size its own
                // coefficients.
                KernelRng rng(seed * 31 + n);
                // Coefficient stride n+8 and pixel stride 64 differ from n, so any kernel that
                // ignores its strides fails.
                GuardedBlock<int16_t> coef(n, n + 8);
                GuardedBlock<uint8_t> pred(n, 64), dst(n, 64);
                GuardedBuffer<int16_t> tmp(size_t(n * n));
                fillCoefficients(rng, coef.data(), n, coef.stride, style);
                rng.pixels(pred.data(), pred.buf.size());
                // Dense n×n copies for the reference, which takes unpadded row-major blocks.
                std::vector<int> d(n * n);
                std::vector<uint8_t> p(n * n);
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x) {
                        d[y * n + x] = coef.at(x, y);
                        p[y * n + x] = pred.at(x, y);
                    }
                // The reference computes the residual first, then adds the prediction and clips to
                // give the expected pixels.
                const auto res = hevc_ref::transformBlock(d, n, s.dst);
                const auto expect = hevc_ref::reconstruct(p, res);
                // Fills the destination with 0x5A so that writes past column n show up in the
                // check below.
                dst.buf.fill(0x5A);
                // Inverse arguments are coefficients, destination, prediction, then their three
                // strides, then scratch.
                kInverseC[s.index](coef.data(), dst.data(), pred.data(), coef.stride, dst.stride, pred.stride,
                                   tmp.data());
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x) {
                        ASSERT_EQ(dst.at(x, y), expect[y * n + x]) << sizeName(s) << " seed " << seed << " x" << x << " y" << y;
                        // The residual is left in the coefficient buffer (clipped to 16 bits).
                        ASSERT_EQ(coef.at(x, y), hevc_ref::clip3(-32768, 32767, res[y * n + x]));
                    }
                // Padding between column n and the stride must still hold the fill value.
                for (int y = 0; y < n; ++y)
                    for (int x = n; x < dst.stride; ++x) ASSERT_EQ(dst.at(x, y), 0x5A) << "wrote past the block";
                ASSERT_TRUE(dst.intact() && coef.intact() && tmp.guardsIntact());
            }
    }
}

// A lone DC coefficient d gives the residual (((64d + 64) >> 7) * 64 + 2048) >> 12
// everywhere, clipped at 0 and 255 after adding the prediction.
TEST(InverseTransform, DcOnlyBlockGivesFlatResidual) {
    // Worked traces of the formula. For dc = 64: (4096+64)>>7 = 32, then (32*64 + 2048)>>12 = 1,
    // so 10 becomes 11. For dc = -64: the first shift floors to -32, which gives 0, so 10 stays
    // 10. For dc = 32767 the residual is 256, which clips to 255 on pred 0. For dc = -32768 it is
    // -256, which clips to 0 on pred 255.
    struct Case { int dc; int pred; };
    const Case cases[] = {{0, 77}, {64, 10}, {-64, 10}, {1000, 200}, {-1000, 30}, {32767, 0}, {-32768, 255}, {4096, 128}};
    // idx 1..4 gives n = 4, 8, 16, 32, covering only the DCT slots, where a lone DC gives a flat
    // block.
    for (int idx = 1; idx <= 4; ++idx) {
        const int n = 4 << (idx - 1);
        for (const Case& c : cases) {
            const int residual = ((((64 * c.dc + 64) >> 7) * 64) + 2048) >> 12;
            const int expect = hevc_ref::clip3(0, 255, c.pred + residual);
            for (const H265IDctFunc fn : {kInverseC[idx], kInverseSimd[idx]}) {
                std::vector<int16_t> coef(n * n, 0), tmp(n * n);
                std::vector<uint8_t> pred(n * n, uint8_t(c.pred)), dst(n * n, 0);
                coef[0] = int16_t(c.dc);
                // All strides equal n, so buffers are dense and no padding is checked here.
                fn(coef.data(), dst.data(), pred.data(), n, n, n, tmp.data());
                for (int i = 0; i < n * n; ++i) ASSERT_EQ(dst[i], expect) << n << " dc " << c.dc;
            }
        }
    }
}

// Forward transforms by their formula, and the all-255 block.
TEST(ForwardTransform, PortableMatchesFormula) {
    for (const Size& s : kSizes) {
        const int n = s.n;
        for (int seed = 0; seed < 20; ++seed) {
            KernelRng rng(seed + 100 * n);
            // Input stride n+16 and output stride n+8 test both strides separately.
            GuardedBlock<int16_t> res(n, n + 16), coef(n, n + 8);
            GuardedBuffer<int16_t> tmp(size_t(n * n));
            // Inputs cycle through three kinds by seed % 3: default residuals, ±255 with random
            // signs, and residuals drawn with argument 20.
            if (seed % 3 == 0) rng.residuals(res.data(), res.buf.size());
            else if (seed % 3 == 1) for (size_t i = 0; i < res.buf.size(); ++i) res.buf[i] = int16_t(rng.uniform(0, 1) ? 255 : -255);
            else rng.residuals(res.data(), res.buf.size(), 20);
            std::vector<int> r(n * n);
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) r[y * n + x] = res.at(x, y);
            // Snapshot of the whole input buffer, so the check below catches any write to the
            // input, padding included.
            const std::vector<int16_t> before(res.data(), res.data() + res.buf.size());
            // Forward arguments are source, destination, source stride, destination stride,
            // scratch.
            kForwardC[s.index](res.data(), coef.data(), res.stride, coef.stride, tmp.data());
            const auto expect = forwardByFormula(r, n, s.dst);
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) ASSERT_EQ(coef.at(x, y), expect[y * n + x]) << sizeName(s) << " seed " << seed;
            ASSERT_TRUE(std::equal(before.begin(), before.end(), res.data())) << "residual changed";
            ASSERT_TRUE(coef.intact() && res.intact() && tmp.guardsIntact());
        }
    }
}

// A flat ±255 block must give only a DC coefficient. Filling coef with 99 makes any position the
// kernel skips fail.
TEST(ForwardTransform, FlatBlocksGiveOnlyDc) {
    for (int idx = 1; idx <= 4; ++idx) {
        const int n = 4 << (idx - 1);
        for (int v : {255, -255}) {
            for (const H265DctFunc fn : {kForwardC[idx], kForwardSimd[idx]}) {
                std::vector<int16_t> res(n * n, int16_t(v)), coef(n * n, 99), tmp(n * n);
                fn(res.data(), coef.data(), n, n, tmp.data());
                // Traced through forwardByFormula, every size gives 32640. For n=4: 4*64*255 >> 2
                // = 16320, then 4*64*16320 + 64 >> 7 = 32640. For n=32: 32*64*255 >> 8 = 2040,
                // then 32*64*2040 gives the same 32640.
                EXPECT_EQ(coef[0], v > 0 ? 32640 : -32640) << n;
                for (int i = 1; i < n * n; ++i) ASSERT_EQ(coef[i], 0) << n << " at " << i;
            }
        }
    }
}

// The 1-D stages write their output transposed.
TEST(ForwardTransform, OneDimensionalStagesTranspose) {
    // Only row 2 of the input is nonzero (flat 64): its DC lands in column 2
    // of output row 0, everything else is 0.
    std::vector<int16_t> src(16, 0), dst(16, 0);
    // Only row 2 is nonzero. The expected 4096 is 4*64*64 = 16384 >> 2, which matches the last
    // argument 2.
    for (int n = 0; n < 4; ++n) src[2 * 4 + n] = 64;  // row 2 flat
    H265_Dct4x4_c(src.data(), dst.data(), 4, 4, 2);
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 4; ++i) EXPECT_EQ(dst[k * 4 + i], (k == 0 && i == 2) ? 64 * 64 * 4 / 4 : 0) << k << i;
}

// SIMD forward kernels equal the portable ones on residuals within +-255.
TEST(TransformSimd, ForwardEqualsPortable) {
    for (int idx = 1; idx <= 4; ++idx) {
        const int n = 4 << (idx - 1);
        for (int seed = 0; seed < 150; ++seed) {
            KernelRng rng(seed * 7 + idx);
            // Stride is n, n+16 or n+32, so SIMD loads must follow the stride rather than assume
            // dense rows.
            const int stride = n + 16 * rng.uniform(0, 2);
            GuardedBlock<int16_t> res(n, stride), coefC(n, stride), coefS(n, stride);
            GuardedBuffer<int16_t> tmpC(size_t(n * n)), tmpS(size_t(n * n));
            switch (seed % 5) {
                case 4: {
                    // +-255 with the signs of two basis functions: drives the
                    // first- and second-stage sums of one coefficient to their
                    // largest magnitude, where 16-bit intermediates are tightest.
                    const int k = rng.uniform(0, n - 1), h = rng.uniform(0, n - 1), sgn = rng.uniform(0, 1) ? 1 : -1;
                    for (int y = 0; y < n; ++y)
                        for (int x = 0; x < n; ++x) {
                            // a and b are the signs of vertical basis k at row y and horizontal
                            // basis h at column x. Matching the residual sign to their product
                            // makes every term of coefficient (k, h) add with the same sign.
                            const int a = H265TransformCoef(n, k, y), b = H265TransformCoef(n, h, x);
                            res.at(x, y) = int16_t(((a < 0) != (b < 0) ? -255 : 255) * sgn);
                        }
                    break;
                }
                case 0: rng.residuals(res.data(), res.buf.size()); break;
                case 1: for (size_t i = 0; i < res.buf.size(); ++i) res.buf[i] = int16_t(rng.uniform(0, 1) ? 255 : -255); break;
                case 2: rng.residuals(res.data(), res.buf.size(), 8); break;
                // Reached for seed % 5 == 3. uint8 subtraction promotes to int, so values stay
                // within ±255.
                default: { // difference of two smooth pictures
                    std::vector<uint8_t> a(res.buf.size()), b(res.buf.size());
                    rng.smoothPixels(a.data(), a.size());
                    rng.smoothPixels(b.data(), b.size());
                    for (size_t i = 0; i < a.size(); ++i) res.buf[i] = int16_t(a[i] - b[i]);
                }
            }
            // The input must survive both kernels unchanged, because both read the same buffer.
            const std::vector<int16_t> before(res.data(), res.data() + res.buf.size());
            kForwardC[idx](res.data(), coefC.data(), res.stride, coefC.stride, tmpC.data());
            kForwardSimd[idx](res.data(), coefS.data(), res.stride, coefS.stride, tmpS.data());
            ASSERT_TRUE(coefC.sameAs(coefS)) << "N=" << n << " seed " << seed << " first diff "
                                             << coefC.buf.firstDifference(coefS.buf);
            ASSERT_TRUE(std::equal(before.begin(), before.end(), res.data()));
            ASSERT_TRUE(coefS.intact() && res.intact() && tmpS.guardsIntact());
        }
        // Timing uses a fixed dense block and is separate from the correctness loop above.
        GuardedBlock<int16_t> res(n, n), coef(n, n);
        GuardedBuffer<int16_t> tmp(size_t(n * n));
        KernelRng(n).residuals(res.data(), res.buf.size(), 40);
        kernel_test::benchmarkPair("dct_" + std::to_string(n) + "x" + std::to_string(n),
                                   [&] { kForwardC[idx](res.data(), coef.data(), n, n, tmp.data()); },
                                   [&] { kForwardSimd[idx](res.data(), coef.data(), n, n, tmp.data()); });
    }
}

// SIMD inverse kernels give the portable pixels for any int16 coefficients,
// reconstruct in place, and leave the coefficients unchanged.
TEST(TransformSimd, InverseEqualsPortable) {
    for (int idx = 1; idx <= 4; ++idx) {
        const int n = 4 << (idx - 1);
        for (CoefStyle style : kCoefStyles)
            for (int seed = 0; seed < 40; ++seed) {
                KernelRng rng(seed * 13 + idx);
                // Alternating pixel strides of 32 and 64 also vary pointer alignment between rows.
                const int pixStride = seed % 2 ? 64 : 32;
                GuardedBlock<int16_t> coefC(n, n), coefS(n, n);
                GuardedBlock<uint8_t> pred(n, pixStride), dstC(n, pixStride), dstS(n, pixStride);
                GuardedBuffer<int16_t> tmpC(size_t(n * n)), tmpS(size_t(n * n));
                fillCoefficients(rng, coefC.data(), n, n, style);
                // Both kernels start from identical coefficients; the size is 2 bytes per int16.
                std::memcpy(coefS.data(), coefC.data(), size_t(n * n) * 2);
                const std::vector<int16_t> coefBefore(coefS.data(), coefS.data() + n * n);
                rng.pixels(pred.data(), pred.buf.size());
                // Destinations start as the prediction because the calls below pass dst as pred.
                std::memcpy(dstC.data(), pred.data(), pred.buf.size());
                std::memcpy(dstS.data(), pred.data(), pred.buf.size());
                // In place (dst == pred), as the callers reconstruct.
                kInverseC[idx](coefC.data(), dstC.data(), dstC.data(), n, pixStride, pixStride, tmpC.data());
                kInverseSimd[idx](coefS.data(), dstS.data(), dstS.data(), n, pixStride, pixStride, tmpS.data());
                ASSERT_TRUE(dstC.sameAs(dstS)) << "N=" << n << " seed " << seed << " first diff "
                                               << dstC.buf.firstDifference(dstS.buf);
                // Only the SIMD coefficients are required to stay unchanged. The portable inverse
                // leaves its residual there, as PortableMatchesDecoderProcess shows.
                ASSERT_TRUE(std::equal(coefBefore.begin(), coefBefore.end(), coefS.data()));
                // Separate prediction buffer gives the same pixels.
                GuardedBlock<uint8_t> dst2(n, pixStride);
                // Restores the coefficients anyway, so the second call sees exactly the original
                // input.
                std::memcpy(coefS.data(), coefBefore.data(), size_t(n * n) * 2);
                kInverseSimd[idx](coefS.data(), dst2.data(), pred.data(), n, pixStride, pixStride, tmpS.data());
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x) ASSERT_EQ(dst2.at(x, y), dstS.at(x, y));
                // Relies on dst2 starting zeroed, so any nonzero byte past column n means an
                // out-of-block write.
                for (int y = 0; y < n; ++y)
                    for (int x = n; x < pixStride; ++x) ASSERT_EQ(dst2.at(x, y), 0) << "wrote past the block";
                ASSERT_TRUE(dstS.intact() && dst2.intact() && coefS.intact() && tmpS.guardsIntact());
            }
        // Timing on sparse coefficients, reconstructing in place at stride
        // 64; the portable kernel may overwrite its coefficients, so both
        // start from a fresh copy.
        GuardedBlock<int16_t> levels(n, n), coef(n, n);
        GuardedBlock<uint8_t> dst(n, 64);
        GuardedBuffer<int16_t> tmp(size_t(n * n));
        KernelRng rng(n);
        // Sparse levels model typical decoded blocks. Both timed lambdas copy from these same
        // levels each round.
        rng.sparseCoefficients(levels.data(), levels.buf.size(), 2000, 3);
        rng.smoothPixels(dst.data(), dst.buf.size());
        const size_t bytes = size_t(n * n) * 2;
        kernel_test::benchmarkPair(
            "idct_" + std::to_string(n) + "x" + std::to_string(n),
            [&] {
                std::memcpy(coef.data(), levels.data(), bytes);
                kInverseC[idx](coef.data(), dst.data(), dst.data(), n, 64, 64, tmp.data());
            },
            [&] {
                std::memcpy(coef.data(), levels.data(), bytes);
                kInverseSimd[idx](coef.data(), dst.data(), dst.data(), n, 64, 64, tmp.data());
            });
    }
}

TEST(TransformDispatch, TablesFollowFeatureFlags) {
    struct Case {
        const char* name;
        bool sse2, ssse3;
    };
    const Case cases[] = {{"none", false, false}, {"sse2", true, false}, {"ssse3 only", false, true}, {"both", true, true}};
    for (const Case& c : cases) {
        // Value-initialized, so every flag not set here stays false.
        CPU_INFO_ALTER cpu{};
        cpu.bSSE2 = c.sse2;
        cpu.bSSSE3 = c.ssse3;
        // A zero return means initialization reported success for every flag combination,
        // including none.
        EXPECT_EQ(InitDCT_Function(cpu), 0u);
        // Slot 0 stays portable whatever the flags, since no SIMD DST exists.
        EXPECT_EQ(g_H265_2dDct_Func[0], H265_2dDst4x4_c) << c.name;
        EXPECT_EQ(g_H265_2dIDct_Func[0], H265_2dIDst4x4_c) << c.name;
        for (int i = 1; i <= 4; ++i) {
            EXPECT_EQ(g_H265_2dDct_Func[i], c.sse2 ? kForwardSimd[i] : kForwardC[i]) << c.name << i;
            // Forward SIMD needs only SSE2. Inverse SIMD needs SSE2 at 4 and 8 but SSSE3 at 16 and
            // 32, so "ssse3 only" gets SIMD inverse just for the two larger sizes.
            const bool simdInverse = i <= 2 ? c.sse2 : c.ssse3;
            EXPECT_EQ(g_H265_2dIDct_Func[i], simdInverse ? kInverseSimd[i] : kInverseC[i]) << c.name << i;
        }
    }
}
