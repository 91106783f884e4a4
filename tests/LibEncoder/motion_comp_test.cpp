// Motion compensation of prediction units: every fractional phase, PU sizes
// 8x8 to 64x64, luma and chroma, vectors inside the picture, into the padded
// borders and far beyond them, against a literal model of the HEVC
// fractional sample interpolation with clipped reference coordinates; the
// luma copy from the sub-sample search's planes; list 1; the bi-prediction
// interpolators' 16-bit output.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "H265InterpolationModel.h"
#include "InterPrediction.h"
#include "motionTestSupport.h"

using namespace h265_codec;
using namespace motion_test;

namespace {

constexpr int kPicW = 144, kPicH = 80;

uint8_t textureSample(int plane, int x, int y) {
    // Deterministic texture with edges and gradients, different per plane.
    uint32_t v = uint32_t(x * 7919 + y * 104729 + plane * 31337);
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    v ^= v >> 15;
    return uint8_t((v & 0xFF) / 2 + ((x + 3 * y) & 64));
}

// HEVC prediction sample of the plane at integer position (xi, yi) plus the
// fraction, from a patch of clipped reference samples around it.
int modelSample(const RefPicture& ref, int plane, int xi, int yi, int xFrac, int yFrac) {
    constexpr int kPatch = 8;
    const int before = plane ? 1 : 3;
    const int taps = plane ? 4 : 8;
    uint8_t patch[kPatch * kPatch];
    for (int j = 0; j < taps; ++j)
        for (int i = 0; i < taps; ++i) patch[j * kPatch + i] = uint8_t(ref.clipped(plane, xi + i - before, yi + j - before));
    const uint8_t* centre = patch + before * kPatch + before;
    const int p = plane ? h265_model::chromaPredSample(centre, kPatch, xFrac, yFrac)
                        : h265_model::lumaPredSample(centre, kPatch, xFrac, yFrac);
    return p;
}

// Prediction buffers with the encoder's strides, guarded by a known fill.
struct PredBuffers {
    alignas(64) uint8_t y[64 * 64 + 64];
    alignas(64) uint8_t u[32 * 32 + 64];
    alignas(64) uint8_t v[32 * 32 + 64];
    uint8_t* planes[3] = {y, u, v};
    void fill() {
        memset(y, 0xA5, sizeof(y));
        memset(u, 0xA5, sizeof(u));
        memset(v, 0xA5, sizeof(v));
    }
};

// Compares the PU's three predicted planes with the model; samples outside
// the PU must keep the fill.
void expectPuMatchesModel(const PredBuffers& buf, const RefPicture& ref, const TPredUnit& pu, MVType mv,
                          const std::string& what) {
    const int w = 1 << pu.ucLog2Width, h = 1 << pu.ucLog2Height;
    int bad = 0;
    for (int y = 0; y < 64 && bad < 3; ++y)
        for (int x = 0; x < 64 && bad < 3; ++x) {
            const int got = buf.y[y * 64 + x];
            int want = 0xA5;
            if (x < w && y < h)
                want = h265_model::uniPrediction(
                    modelSample(ref, 0, pu.iAbsX + (mv.x >> 2) + x, pu.iAbsY + (mv.y >> 2) + y, mv.x & 3, mv.y & 3));
            if (got != want) {
                ADD_FAILURE() << what << " luma (" << x << "," << y << ") got " << got << " want " << want;
                ++bad;
            }
        }
    for (int plane = 1; plane <= 2; ++plane)
        for (int y = 0; y < 32 && bad < 3; ++y)
            for (int x = 0; x < 32 && bad < 3; ++x) {
                const int got = (plane == 1 ? buf.u : buf.v)[y * 32 + x];
                int want = 0xA5;
                if (x < w / 2 && y < h / 2)
                    want = h265_model::uniPrediction(modelSample(ref, plane, pu.iAbsX / 2 + (mv.x >> 3) + x,
                                                                 pu.iAbsY / 2 + (mv.y >> 3) + y, mv.x & 7, mv.y & 7));
                if (got != want) {
                    ADD_FAILURE() << what << " chroma " << plane << " (" << x << "," << y << ") got " << got
                                  << " want " << want;
                    ++bad;
                }
            }
}

TPredUnit makePu(int log2Size, int absX, int absY, MVType mv) {
    TPredUnit pu = TPredUnit();
    pu.ucLog2Width = pu.ucLog2Height = int8_t(log2Size);
    pu.iAbsX = absX;
    pu.iAbsY = absY;
    pu.cInterDir = 1;
    pu.cRefIdx = 0;
    pu.mv = mv;
    return pu;
}

// Base vectors (quarter samples) of the position table, for a PU of size n
// at (absX, absY): inside, reaching into each border, and far beyond.
struct PlaceCase {
    const char* name;
    int absX, absY;
    int mvX, mvY;  // base vector; the phase loop adds 0..7 to each component
};

std::vector<PlaceCase> placeCases(int n) {
    return {
        {"inside", 16, 8, 4 * 3, -4 * 2},
        {"top-left border", 0, 0, -4 * (n + 2), -4 * (n + 1)},
        {"bottom-right border", kPicW - n, kPicH - n, 4 * (n - 3), 4 * 5},
        {"left edge straddled", 8, 16, -4 * 12, 4},
        {"far beyond top-left", 0, 0, -32768, -32768},
        {"far beyond bottom-right", kPicW - n, kPicH - n, 32760, 32760},
        {"far right, inside rows", kPicW - n, 0, 4 * 400, 4 * 6},
    };
}

TEST(MotionCompensation, PusMatchTheStandardInterpolation) {
    RestoreKernels restore;
    MotionBench bench;
    RefPicture& ref = bench.addRef(kPicW, kPicH, 0, textureSample);
    CacheBlock cache;
    PredBuffers buf;
    for (const KernelSet& ks : kernelSets()) {
        ASSERT_EQ(InitEncGlobeVar(nullptr, ks.cpu), 0u);
        for (int log2Size = 3; log2Size <= 6; ++log2Size) {
            const int n = 1 << log2Size;
            // Every luma and chroma phase pair for the small PUs; for the large
            // ones each chroma phase in both directions at least once.
            std::vector<std::pair<int, int>> phases;
            for (int py = 0; py < 8; ++py)
                for (int px = 0; px < 8; ++px)
                    if (n <= 16 || px == py || px == (py * 3 + 1) % 8) phases.emplace_back(px, py);
            for (const PlaceCase& pc : placeCases(n)) {
                for (auto [px, py] : phases) {
                    const int mvx = std::min(pc.mvX + px, 32767), mvy = std::min(pc.mvY + py, 32767);
                    const MVType mv{int16_t(mvx), int16_t(mvy)};
                    TPredUnit pu = makePu(log2Size, pc.absX, pc.absY, mv);
                    buf.fill();
                    g_interpolationPuFuncs[pu.cInterDir](buf.planes, &bench.param, &pu, cache.cache);
                    expectPuMatchesModel(buf, ref, pu, mv,
                                         std::string(ks.name) + " " + pc.name + " " + std::to_string(n) + " mv (" +
                                             std::to_string(mvx) + "," + std::to_string(mvy) + ")");
                    if (HasFailure()) return;
                }
            }
        }
    }
}

// The examples worked out by hand: vector (-1, 0) reads luma x - 1 at phase
// 3 and chroma x/2 - 1 at phase 7; (4, 2) copies luma columns one to the
// right at vertical phase 2; (4, 4) copies luma and interpolates chroma.
TEST(MotionCompensation, HandWorkedVectors) {
    RestoreKernels restore;
    MotionBench bench;
    RefPicture& ref = bench.addRef(kPicW, kPicH, 0, textureSample);
    CacheBlock cache;
    PredBuffers buf;
    const MVType cases[] = {{0, 0}, {-1, 0}, {4, 2}, {4, 4}};
    for (const MVType mv : cases) {
        TPredUnit pu = makePu(3, 32, 16, mv);
        buf.fill();
        InterpolatePu(buf.planes, &bench.param, &pu, cache.cache);
        expectPuMatchesModel(buf, ref, pu, mv, "hand-worked");
        // An integer luma vector is a plain copy of the displaced block.
        if ((mv.x & 3) == 0 && (mv.y & 3) == 0) {
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    EXPECT_EQ(buf.y[y * 64 + x], ref.clipped(0, 32 + mv.x / 4 + x, 16 + mv.y / 4 + y));
        }
    }
    EXPECT_EQ(g_interpolationPuFuncs[0], nullptr);
    EXPECT_EQ(g_interpolationPuFuncs[3], nullptr);
}

// Inter direction 2 predicts from list 1 with its own index and vector.
TEST(MotionCompensation, ListOneUsesItsOwnReferenceAndVector) {
    RestoreKernels restore;
    MotionBench bench;
    bench.addRef(kPicW, kPicH, 0, [](int p, int x, int y) { return uint8_t(p * 50 + x + y); });
    RefPicture& l1 = bench.addRef(kPicW, kPicH, 1, textureSample);
    bench.lists.apRefPicL1[0] = l1.pic.get();
    bench.lists.aiNumRefIdx[1] = 1;
    CacheBlock cache;
    PredBuffers buf;
    TPredUnit pu = makePu(4, 16, 16, MVType{0, 0});
    pu.cInterDir = 2;
    pu.cRefIdx = 0;  // list 0 would pick the gradient picture
    pu.cRefIdxL1 = 0;
    pu.mvL1 = MVType{-7, 13};
    buf.fill();
    g_interpolationPuFuncs[2](buf.planes, &bench.param, &pu, cache.cache);
    expectPuMatchesModel(buf, l1, pu, pu.mvL1, "list 1");
}

// InterpolatePuCopyLuma takes a fractional luma block from the sub-sample
// plane named by tME (stride twice the PU width) and an integer one from the
// reference; chroma is interpolated either way.
TEST(MotionCompensation, CopyLumaTakesTheSearchPlaneForFractionalVectors) {
    RestoreKernels restore;
    MotionBench bench;
    RefPicture& ref = bench.addRef(kPicW, kPicH, 0, textureSample);
    CacheBlock cache;
    PredBuffers buf;
    for (int log2Size = 3; log2Size <= 6; ++log2Size) {
        const int n = 1 << log2Size;
        for (const MVType mv : {MVType{5, -6}, MVType{8, -12}}) {
            TPredUnit pu = makePu(log2Size, 16, 8, mv);
            tME me = tME();
            me.acSubPelPlane[0] = 3;
            me.aiSubPelOffset[0] = 2 * n + 1;
            uint8_t* plane = cache.cache->aSubPelPlane[3];
            for (int i = 0; i < kSubPelPlaneBytes; ++i) plane[i] = uint8_t(i * 13 + 7);
            buf.fill();
            InterpolatePuCopyLuma(buf.planes, &bench.param, &pu, cache.cache, &me);
            const bool frac = (mv.x & 3) || (mv.y & 3);
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    const int want = frac ? plane[2 * n + 1 + y * 2 * n + x]
                                          : ref.clipped(0, 16 + (mv.x >> 2) + x, 8 + (mv.y >> 2) + y);
                    ASSERT_EQ(buf.y[y * 64 + x], want) << n << " (" << x << "," << y << ")";
                }
            // Chroma as InterpolatePu computes it.
            PredBuffers full;
            full.fill();
            InterpolatePu(full.planes, &bench.param, &pu, cache.cache);
            EXPECT_EQ(memcmp(full.u, buf.u, sizeof(buf.u)), 0);
            EXPECT_EQ(memcmp(full.v, buf.v, sizeof(buf.v)), 0);
        }
    }
}

// The bi-prediction interpolators give the standard's 14-bit prediction
// samples minus 8192, for luma and chroma, every class of phase pair.
TEST(MotionCompensation, BiPredictionInterpolatorsGiveOffsetIntermediates) {
    RestoreKernels restore;
    MotionBench bench;
    RefPicture& ref = bench.addRef(kPicW, kPicH, 0, textureSample);
    CacheBlock cache;
    int16_t* tmp = reinterpret_cast<int16_t*>(cache.cache->aSubPelPlane[0]);
    alignas(64) static int16_t out[3][64 * 64];
    for (const KernelSet& ks : kernelSets()) {
        ASSERT_EQ(InitEncGlobeVar(nullptr, ks.cpu), 0u);
        const YUV* yuv = ref.pic->pYuv;
        for (int log2Size = 3; log2Size <= 6; log2Size += 3) {
            const int n = 1 << log2Size;
            for (int px : {0, 1, 2, 3})
                for (int py : {0, 2, 3}) {
                    const int x0 = 40, y0 = 8;
                    const TBlock size{log2Size, log2Size}, phase{px, py};
                    g_InterpolateLumaBi_funcs[(px != 0) + 2 * (py != 0)](
                        out[0], 64, yuv->pOrgY + x0 + y0 * yuv->iStrideY, yuv->iStrideY, size, phase, tmp);
                    const TBlock sizeC{log2Size - 1, log2Size - 1}, phaseC{px * 2 + 1 - (px == 0), py * 2};
                    g_InterpolateChromaBi_funcs[(phaseC.width != 0) + 2 * (phaseC.height != 0)](
                        out[1], out[2], 32, yuv->pOrgU + x0 / 2 + y0 / 2 * yuv->iStrideC,
                        yuv->pOrgV + x0 / 2 + y0 / 2 * yuv->iStrideC, yuv->iStrideC, sizeC, phaseC, tmp);
                    for (int y = 0; y < n; ++y)
                        for (int x = 0; x < n; ++x)
                            ASSERT_EQ(out[0][y * 64 + x], modelSample(ref, 0, x0 + x, y0 + y, px, py) - 8192)
                                << ks.name << " luma " << n << " phase " << px << py;
                    for (int plane = 1; plane <= 2; ++plane)
                        for (int y = 0; y < n / 2; ++y)
                            for (int x = 0; x < n / 2; ++x)
                                ASSERT_EQ(out[plane][y * 32 + x],
                                          modelSample(ref, plane, x0 / 2 + x, y0 / 2 + y, phaseC.width,
                                                      phaseC.height) -
                                              8192)
                                    << ks.name << " chroma " << n << " phase " << phaseC.width << phaseC.height;
                }
        }
    }
}

}  // namespace
