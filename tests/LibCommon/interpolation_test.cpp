// Interpolation filters: the portable kernels and the SSSE3 dispatchers
// against a literal model of the standard's interpolation, against each other
// (every kind, width, height and phase, with exact-footprint sources and
// guarded destinations), and the value edge cases.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "H265InterpolationModel.h"
#include "KernelHarness.h"
#include "interpolation.h"

using namespace h265_codec;
using kernel_test::GuardedBuffer;
using kernel_test::KernelRng;

namespace {

struct InterpSet {
    const char* name;
    bool luma;
    InterpFunc8to8 hor8to8;
    InterpFunc8to16 hor8to16;
    InterpFunc8to8 ver8to8;
    InterpFunc8to16 ver8to16;
    InterpFunc16to8 ver16to8;
    InterpFunc16to16 ver16to16;
};

const InterpSet kSets[] = {
    {"luma_c", true, InterpolateLumaHor8to8_c, InterpolateLumaHor8to16_c, InterpolateLumaVer8to8_c,
     InterpolateLumaVer8to16_c, InterpolateLumaVer16to8_c, InterpolateLumaVer16to16_c},
    {"luma_ssse3", true, InterpolateLumaHor8to8_ssse3, InterpolateLumaHor8to16_ssse3, InterpolateLumaVer8to8_ssse3,
     InterpolateLumaVer8to16_ssse3, InterpolateLumaVer16to8_ssse3, InterpolateLumaVer16to16_ssse3},
    {"chroma_c", false, InterpolateChromaHor8to8_c, InterpolateChromaHor8to16_c, InterpolateChromaVer8to8_c,
     InterpolateChromaVer8to16_c, InterpolateChromaVer16to8_c, InterpolateChromaVer16to16_c},
    {"chroma_ssse3", false, InterpolateChromaHor8to8_ssse3, InterpolateChromaHor8to16_ssse3,
     InterpolateChromaVer8to8_ssse3, InterpolateChromaVer8to16_ssse3, InterpolateChromaVer16to8_ssse3,
     InterpolateChromaVer16to16_ssse3},
};

constexpr int kTmpStride = 80;  // the intermediate buffers' stride

// Predicts a w x h block at fraction (xf, yf) the way motion compensation
// does: one pass for a one-dimensional fraction, a horizontal pass into
// 16-bit intermediates and a vertical pass for a two-dimensional one.
// Writes the 8-bit prediction (stride 64) and the 16-bit one (stride 80).
void predict(const InterpSet& s, const uint8_t* ref, int stride, int w, int h, int xf, int yf, uint8_t* out8,
             int16_t* out16) {
    const int before = s.luma ? 3 : 1;
    const int taps = s.luma ? 8 : 4;
    if (yf == 0) {
        s.hor8to8(out8, 64, ref, stride, w, h, xf);
        s.hor8to16(out16, kTmpStride, ref, stride, w, h, xf);
    } else if (xf == 0) {
        s.ver8to8(out8, 64, ref, stride, w, h, yf);
        s.ver8to16(out16, kTmpStride, ref, stride, w, h, yf);
    } else {
        std::vector<int16_t> tmp(kTmpStride * (64 + 8));
        s.hor8to16(tmp.data(), kTmpStride, ref - before * stride, stride, w, h + taps - 1, xf);
        s.ver16to8(out8, 64, tmp.data() + before * kTmpStride, kTmpStride, w, h, yf);
        s.ver16to16(out16, kTmpStride, tmp.data() + before * kTmpStride, kTmpStride, w, h, yf);
    }
}

class InterpolationModelTest : public ::testing::TestWithParam<InterpSet> {};

// Every fractional position and block size agrees with the standard's
// equations: the 8-bit output with the default uni-prediction of the model's
// sample, the 16-bit output with the model's sample minus 8192.
TEST_P(InterpolationModelTest, MatchesStandardEquations) {
    const InterpSet& s = GetParam();
    const int phases = s.luma ? 4 : 8;
    const std::vector<std::pair<int, int>> sizes =
        s.luma ? std::vector<std::pair<int, int>>{{4, 4},   {8, 8},   {12, 12}, {16, 16}, {24, 24}, {32, 32},
                                                  {48, 48}, {64, 64}, {8, 4},   {4, 8},   {16, 12}, {64, 16}}
               : std::vector<std::pair<int, int>>{{2, 2},   {4, 4},   {6, 6},   {8, 8},   {12, 12}, {16, 16},
                                                  {24, 24}, {32, 32}, {48, 48}, {64, 64}, {2, 8},   {8, 2}};
    constexpr int kPitch = 112, kOrigin = 20;
    std::vector<uint8_t> picture(kPitch * kPitch);
    std::vector<uint8_t> out8(64 * 64);
    std::vector<int16_t> out16(kTmpStride * 64);
    int seed = 0;
    for (auto [w, h] : sizes) {
        for (int content = 0; content < 2; ++content) {
            KernelRng rng(++seed);
            if (content == 0) rng.smoothPixels(picture.data(), picture.size());
            else rng.extremePixels(picture.data(), picture.size());
            const uint8_t* ref = picture.data() + kOrigin * kPitch + kOrigin;
            for (int yf = 0; yf < phases; ++yf) {
                for (int xf = 0; xf < phases; ++xf) {
                    predict(s, ref, kPitch, w, h, xf, yf, out8.data(), out16.data());
                    for (int y = 0; y < h; ++y) {
                        for (int x = 0; x < w; ++x) {
                            const uint8_t* at = ref + y * kPitch + x;
                            const int model = s.luma ? h265_model::lumaPredSample(at, kPitch, xf, yf)
                                                     : h265_model::chromaPredSample(at, kPitch, xf, yf);
                            ASSERT_EQ(out8[y * 64 + x], h265_model::uniPrediction(model))
                                << w << "x" << h << " frac " << xf << "," << yf << " at " << x << "," << y;
                            ASSERT_EQ(out16[y * kTmpStride + x], model - 8192)
                                << w << "x" << h << " frac " << xf << "," << yf << " at " << x << "," << y;
                        }
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllSets, InterpolationModelTest, ::testing::ValuesIn(kSets),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- SSSE3 dispatchers against the portable kernels ------------------------

// A source holding exactly the samples a kernel may read: the filter support
// around the block plus the allowed read-ahead at the right end of a row.
// Anything read beyond it is outside the allocation, which the sanitizer
// build reports.
template <typename T>
struct ExactSource {
    std::unique_ptr<T[]> storage;
    T* origin = nullptr;
    int stride = 0;
    ExactSource(int w, int h, int before, int after, bool vertical, int readAhead, int extraStride) {
        const int cols = vertical ? w : before + w + after + readAhead;
        const int rows = vertical ? before + h + after : h;
        stride = cols + extraStride;
        const size_t total = size_t(rows - 1) * stride + cols;
        storage.reset(new T[total]);
        origin = storage.get() + (vertical ? before * stride : before);
    }
};

enum class Dir { Hor, Ver };

template <typename TD, typename TS>
using Kernel = void (*)(TD*, int, const TS*, int, int, int, int);

struct SrcFill {
    // 8-bit sources: random pixels.  16-bit sources: intermediates of the
    // range a first pass produces (luma -14312..14248, chroma -10742..10678).
    static void fill(KernelRng& rng, uint8_t* p, size_t n) {
        if (rng.uniform(0, 3) == 0) rng.extremePixels(p, n);
        else rng.pixels(p, n);
    }
    static void fill(KernelRng& rng, int16_t* p, size_t n, bool luma) {
        const int lo = luma ? -14312 : -10742, hi = luma ? 14248 : 10678;
        const bool extremes = rng.uniform(0, 3) == 0;
        for (size_t i = 0; i < n; ++i)
            p[i] = int16_t(extremes ? (rng.uniform(0, 1) ? hi : lo) : rng.uniform(lo, hi));
    }
};

constexpr size_t kDstCapacity = 88 * 64;

template <typename TD, typename TS>
void checkTwins(const char* name, Kernel<TD, TS> portable, Kernel<TD, TS> simd, bool luma, Dir dir) {
    const int before = luma ? 3 : 1, after = luma ? 4 : 2;
    const int phases = luma ? 4 : 8;
    const int minWidth = luma ? 4 : 2;
    const int heights[] = {1, 2, 3, 4, 8, 13, 16, 64};
    int seed = 1000;
    for (int w = minWidth; w <= 64; w += minWidth) {
        for (int h : heights) {
            for (int phase = 0; phase < phases; ++phase) {
                KernelRng rng(++seed);
                const int extraStride = rng.uniform(0, 1) ? 0 : rng.uniform(1, 40);
                ExactSource<TS> src(w, h, before, after, dir == Dir::Ver, dir == Dir::Hor ? 7 : 0, extraStride);
                const int srcRows = dir == Dir::Ver ? before + h + after : h;
                const size_t srcCount = size_t(srcRows - 1) * src.stride + (src.stride - extraStride);
                if constexpr (sizeof(TS) == 1) SrcFill::fill(rng, src.storage.get(), srcCount);
                else SrcFill::fill(rng, src.storage.get(), srcCount, luma);

                const int dstStride = w + rng.uniform(0, 24);
                // Both destinations start as the same sentinel: any write outside
                // the block differs from the portable result or hits a guard.
                GuardedBuffer<TD> expected(kDstCapacity), actual(kDstCapacity);
                for (size_t i = 0; i < expected.size(); ++i) expected[i] = actual[i] = TD(0x5A);
                portable(expected.data(), dstStride, src.origin, src.stride, w, h, phase);
                simd(actual.data(), dstStride, src.origin, src.stride, w, h, phase);
                ASSERT_EQ(actual.firstDifference(expected), -1)
                    << name << " " << w << "x" << h << " phase " << phase << " stride " << dstStride;
                ASSERT_TRUE(actual.guardsIntact()) << name << " " << w << "x" << h << " phase " << phase;
            }
        }
    }
    // Timings of square blocks at the half-sample phase, from a padded 1080p
    // reference (8-bit sources) or the intermediate buffer (16-bit sources)
    // into a prediction buffer.
    const int srcStride = sizeof(TS) == 1 ? 2080 : kTmpStride;
    std::vector<TS> src(size_t(srcStride) * 80);
    KernelRng rng(7);
    if constexpr (sizeof(TS) == 1) rng.smoothPixels(src.data(), src.size());
    else SrcFill::fill(rng, src.data(), src.size(), luma);
    GuardedBuffer<TD> dst(kTmpStride * 64);
    const TS* origin = src.data() + 4 * srcStride + 8;
    const int half = phases / 2;
    for (int w = minWidth == 2 ? 4 : minWidth; w <= 64; w *= 2)
        kernel_test::benchmarkPair(std::string(name) + "_" + std::to_string(w) + "x" + std::to_string(w),
                                   [&] { portable(dst.data(), kTmpStride, origin, srcStride, w, w, half); },
                                   [&] { simd(dst.data(), kTmpStride, origin, srcStride, w, w, half); });
}

TEST(InterpolationTwins, LumaKindsMatchPortable) {
    checkTwins<uint8_t, uint8_t>("LumaHor8to8", InterpolateLumaHor8to8_c, InterpolateLumaHor8to8_ssse3, true, Dir::Hor);
    checkTwins<int16_t, uint8_t>("LumaHor8to16", InterpolateLumaHor8to16_c, InterpolateLumaHor8to16_ssse3, true, Dir::Hor);
    checkTwins<uint8_t, uint8_t>("LumaVer8to8", InterpolateLumaVer8to8_c, InterpolateLumaVer8to8_ssse3, true, Dir::Ver);
    checkTwins<int16_t, uint8_t>("LumaVer8to16", InterpolateLumaVer8to16_c, InterpolateLumaVer8to16_ssse3, true, Dir::Ver);
    checkTwins<uint8_t, int16_t>("LumaVer16to8", InterpolateLumaVer16to8_c, InterpolateLumaVer16to8_ssse3, true, Dir::Ver);
    checkTwins<int16_t, int16_t>("LumaVer16to16", InterpolateLumaVer16to16_c, InterpolateLumaVer16to16_ssse3, true, Dir::Ver);
}

TEST(InterpolationTwins, ChromaKindsMatchPortable) {
    checkTwins<uint8_t, uint8_t>("ChromaHor8to8", InterpolateChromaHor8to8_c, InterpolateChromaHor8to8_ssse3, false, Dir::Hor);
    checkTwins<int16_t, uint8_t>("ChromaHor8to16", InterpolateChromaHor8to16_c, InterpolateChromaHor8to16_ssse3, false, Dir::Hor);
    checkTwins<uint8_t, uint8_t>("ChromaVer8to8", InterpolateChromaVer8to8_c, InterpolateChromaVer8to8_ssse3, false, Dir::Ver);
    checkTwins<int16_t, uint8_t>("ChromaVer8to16", InterpolateChromaVer8to16_c, InterpolateChromaVer8to16_ssse3, false, Dir::Ver);
    checkTwins<uint8_t, int16_t>("ChromaVer16to8", InterpolateChromaVer16to8_c, InterpolateChromaVer16to8_ssse3, false, Dir::Ver);
    checkTwins<int16_t, int16_t>("ChromaVer16to16", InterpolateChromaVer16to16_c, InterpolateChromaVer16to16_ssse3, false, Dir::Ver);
}

// A block of size 0 (or negative) writes nothing and reads nothing.
TEST(InterpolationTwins, EmptyBlocksTouchNothing) {
    GuardedBuffer<uint8_t> dst(64);
    for (const InterpSet& s : kSets) {
        for (auto [w, h] : {std::pair{0, 4}, {4, 0}, {-4, 4}, {8, -1}}) {
            s.hor8to8(dst.data(), 8, nullptr, 8, w, h, 1);
            s.ver8to8(dst.data(), 8, nullptr, 8, w, h, 1);
            s.ver16to8(dst.data(), 8, nullptr, 8, w, h, 1);
        }
        EXPECT_TRUE(dst.guardsIntact()) << s.name;
        for (size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0) << s.name;
    }
}

// ---- value edge cases -------------------------------------------------------

// The half-sample luma filter overshoots on alternating content; the 8-bit
// kinds clip, the 16-bit kind keeps the raw sum.
TEST(InterpolationValues, HalfSampleOvershootIsClipped) {
    struct Case { uint8_t samples[8]; int raw; int clipped; };
    const Case cases[] = {
        {{0, 255, 0, 255, 255, 0, 255, 0}, 22440, 255},  // (22440 + 32) >> 6 = 351,
        {{255, 0, 255, 0, 0, 255, 0, 255}, -6120, 0},  // (-6120 + 32) >> 6 = -96,
    };
    for (const InterpSet& s : kSets) {
        if (!s.luma) continue;
        for (const Case& c : cases) {
            // Row layout: samples x-3..x+4 for output x = 3, padded for read-ahead.
            uint8_t row[32] = {};
            std::copy(c.samples, c.samples + 8, row);
            uint8_t out8[4];
            int16_t out16[4];
            s.hor8to8(out8, 4, row + 3, 32, 4, 1, 2);
            s.hor8to16(out16, 4, row + 3, 32, 4, 1, 2);
            EXPECT_EQ(out8[0], c.clipped) << s.name;
            EXPECT_EQ(out16[0], c.raw - 8192) << s.name;
        }
    }
}

// Flat content of value v stays v at every phase and kind (each coefficient
// row sums to 64), and phase 0 passes samples through.
TEST(InterpolationValues, FlatAreasAndIntegerPhase) {
    for (const InterpSet& s : kSets) {
        const int phases = s.luma ? 4 : 8;
        for (int v : {0, 1, 128, 254, 255}) {
            std::vector<uint8_t> pic(40 * 40, uint8_t(v));
            std::vector<int16_t> mid(40 * 40, int16_t(64 * v - 8192));
            const uint8_t* ref = pic.data() + 8 * 40 + 8;
            const int16_t* refMid = mid.data() + 8 * 40 + 8;
            for (int phase = 0; phase < phases; ++phase) {
                uint8_t o8[16 * 8];
                int16_t o16[16 * 8];
                s.hor8to8(o8, 16, ref, 40, 16, 8, phase);
                for (uint8_t x : o8) ASSERT_EQ(x, v) << s.name << " phase " << phase;
                s.ver8to8(o8, 16, ref, 40, 16, 8, phase);
                for (uint8_t x : o8) ASSERT_EQ(x, v) << s.name << " phase " << phase;
                s.ver16to8(o8, 16, refMid, 40, 16, 8, phase);
                for (uint8_t x : o8) ASSERT_EQ(x, v) << s.name << " phase " << phase;
                s.hor8to16(o16, 16, ref, 40, 16, 8, phase);
                for (int16_t x : o16) ASSERT_EQ(x, 64 * v - 8192) << s.name << " phase " << phase;
                s.ver16to16(o16, 16, refMid, 40, 16, 8, phase);
                for (int16_t x : o16) ASSERT_EQ(x, 64 * v - 8192) << s.name << " phase " << phase;
            }
        }
    }
}

}  // namespace
