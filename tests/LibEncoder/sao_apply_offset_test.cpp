// The per-CTB SAO applicator on whole reconstructed pictures: CTBs filtered
// in raster order through the dispatch tables (portable and detected
// records) give the samples of the standard's SAO process (8.7.3) on every
// plane, for pictures with partial last CTB columns and rows and random
// per-CTB parameters; the saved-column and saved-row bookkeeping, the buffer
// layout and the geometry set by the constructor.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "KernelHarness.h"
#include "commonGlobeVar.h"
#include "frameInfo.h"
#include "memAlloc.h"
#include "picBuffer.h"
#include "saoApplyOffset.h"
#include "saoReference.h"

using namespace h265_codec;
using kernel_test::KernelRng;

namespace {

CPU_INFO_ALTER features(bool simd) {
    CPU_INFO_ALTER cpu{};
    cpu.iLogicalCpuCount = 1;
    cpu.iCacheLineSize = 64;
    cpu.bSSE2 = cpu.bSSSE3 = cpu.bSSE41 = simd;
    return cpu;
}

struct RestoreDetected {
    ~RestoreDetected() { initCommonGlobeVar(cpu_feature_detect_alter()); }
};

// A picture with its frame records: CTB addresses, SAO parameters and the
// SAO row buffer, as the frame set-up provides them.
struct Frame {
    int width, height, cols, rows;
    YUV* rec = nullptr;
    std::vector<TAddr> addr;
    std::vector<TSaoParam> sao;
    uint8_t* rowBuffer = nullptr;

    Frame(int w, int h) : width(w), height(h), cols((w + 63) / 64), rows((h + 63) / 64) {
        rec = CreateYUV(short(w), short(h), nullptr, kRefPicAlign, kRefPicPadX, kRefPicPadY);
        rowBuffer = static_cast<uint8_t*>(mallocBase(4 * ((w + 63) & ~63), __FILE__, __LINE__));
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
                addr.push_back(TAddr{x, y, y * cols + x, x == cols - 1, y == rows - 1, x == cols - 1 && y == rows - 1});
        sao.resize(addr.size());
    }
    ~Frame() {
        DestoryYUV(rec);
        freeBase(rowBuffer, __FILE__, __LINE__);
    }
    uint8_t* plane(int c) { return c == 0 ? rec->pOrgY : c == 1 ? rec->pOrgU : rec->pOrgV; }
    int stride(int c) { return c == 0 ? rec->iStrideY : rec->iStrideC; }
    sao_ref::Plane copy(int c) {
        const int w = c ? width / 2 : width, h = c ? height / 2 : height;
        sao_ref::Plane p(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) p(x, y) = plane(c)[y * stride(c) + x];
        return p;
    }
};

void randomParams(KernelRng& rng, TSaoParam& p) {
    // Mostly edge classes so that saved columns and rows are made and used;
    // the diagonal classes 2 and 3 appear too (the application ignores them).
    const int8_t types[] = {kSaoTypeOff, kSaoTypeEdge0, kSaoTypeEdge0, kSaoTypeEdge1, kSaoTypeEdge1,
                            kSaoTypeBand, kSaoTypeEdge2, kSaoTypeEdge3};
    p.saoTypeIdx[0] = types[rng.uniform(0, 7)];
    p.saoTypeIdx[1] = types[rng.uniform(0, 7)];
    for (int c = 0; c < 3; ++c) {
        p.saoBandPosition[c] = int8_t(rng.uniform(0, 27));
        for (int k = 0; k < 5; ++k) p.saoOffset[c][k] = int8_t(rng.uniform(-3, 3));
        // Edge offsets carry the category's sign: 1 and 2 up, 3 and 4 down.
        if (rng.uniform(0, 1)) {
            for (int k = 0; k < 4; ++k) p.saoOffset[c][k] = int8_t(k < 2 ? rng.uniform(0, 7) : -rng.uniform(0, 7));
        }
    }
    p.saoMergeLeftFlag = p.saoMergeUpFlag = 0;
    p.saoApplyStatus[0] = p.saoApplyStatus[1] = 0xAA;  // must be rewritten
}

sao_ref::CtbSao modelParams(const TSaoParam& p, int component) {
    const int type = p.saoTypeIdx[component ? 1 : 0];
    sao_ref::CtbSao m{};
    m.SaoTypeIdx = type == kSaoTypeBand ? 1 : (type == kSaoTypeEdge0 || type == kSaoTypeEdge1) ? 2 : 0;
    m.SaoEoClass = type == kSaoTypeEdge1 ? 1 : 0;
    m.sao_band_position = p.saoBandPosition[component];
    for (int k = 0; k < 4; ++k) m.SaoOffsetVal[k + 1] = p.saoOffset[component][k];
    return m;
}

struct PictureCase {
    int width, height;
};

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.width << "x" << c.height; }

class SaoApplyOffsetPicture : public ::testing::TestWithParam<PictureCase> {};

TEST_P(SaoApplyOffsetPicture, EqualsStandardModelOnEveryPlane) {
    RestoreDetected restore;
    const PictureCase pc = GetParam();
    for (bool simd : {false, true}) {
        initCommonGlobeVar(simd ? cpu_feature_detect_alter() : features(false));
        for (int seed = 0; seed < 6; ++seed) {
            KernelRng rng(uint32_t(seed * 7919 + pc.width * 3 + pc.height));
            Frame f(pc.width, pc.height);
            ASSERT_NE(f.rec, nullptr);
            (seed % 2 ? rng.smoothPixels(f.rec->pBufY, size_t(f.rec->iBufSize))
                      : rng.pixels(f.rec->pBufY, size_t(f.rec->iBufSize)));
            for (TSaoParam& p : f.sao) randomParams(rng, p);

            std::vector<sao_ref::Plane> expected;
            for (int c = 0; c < 3; ++c) {
                const sao_ref::Plane recPicture = f.copy(c);
                sao_ref::Plane saoPicture = recPicture;
                for (const TAddr& a : f.addr)
                    sao_ref::ctbModificationProcess(recPicture, saoPicture, a.ctbX, a.ctbY, c ? 32 : 64,
                                                    modelParams(f.sao[size_t(a.ctbAddr)], c));
                expected.push_back(saoPicture);
            }

            CSaoApplyOffset applicator(pc.width, pc.height, f.sao.data(), f.addr.data(), f.rowBuffer, 6, nullptr);
            ASSERT_TRUE(applicator.isValid());
            applicator.m_pRecYuv = f.rec;
            for (const TAddr& a : f.addr) applicator.ApplyOffset(&a);

            for (int c = 0; c < 3; ++c) {
                const sao_ref::Plane got = f.copy(c);
                for (int y = 0; y < got.height; ++y)
                    for (int x = 0; x < got.width; ++x)
                        ASSERT_EQ(got(x, y), expected[size_t(c)](x, y))
                            << (simd ? "simd" : "portable") << " seed " << seed << " plane " << c << " at " << x
                            << "," << y << " luma type "
                            << int(f.sao[size_t((y >> (6 - (c > 0))) * f.cols + (x >> (6 - (c > 0))))].saoTypeIdx[0])
                            << " chroma type "
                            << int(f.sao[size_t((y >> (6 - (c > 0))) * f.cols + (x >> (6 - (c > 0))))].saoTypeIdx[1]);
            }

            // Status: what each CTB saved for its right and lower neighbours.
            for (const TAddr& a : f.addr) {
                const TSaoParam& p = f.sao[size_t(a.ctbAddr)];
                for (int t = 0; t < 2; ++t) {
                    int want = 0;
                    if (p.saoTypeIdx[t] != kSaoTypeOff) {
                        if (!a.isLastCtbCol) {
                            const int right = f.sao[size_t(a.ctbAddr + 1)].saoTypeIdx[t];
                            want |= right != kSaoTypeOff && right != kSaoTypeEdge1;
                        }
                        if (!a.isLastCtbRow) {
                            const int below = f.sao[size_t(a.ctbAddr + f.cols)].saoTypeIdx[t];
                            want |= (below != kSaoTypeOff && below != kSaoTypeEdge0) << 1;
                        }
                    }
                    EXPECT_EQ(p.saoApplyStatus[t], want) << "ctb " << a.ctbAddr << " component type " << t;
                }
            }
        }
    }
}

// Sizes are multiples of 8 (coded sizes); last CTB columns and rows of 64,
// 8 and in between; one to four CTBs each way.
INSTANTIATE_TEST_SUITE_P(Sizes, SaoApplyOffsetPicture,
                         ::testing::Values(PictureCase{64, 64}, PictureCase{8, 8}, PictureCase{136, 72},
                                           PictureCase{200, 136}, PictureCase{72, 200}, PictureCase{256, 192},
                                           PictureCase{120, 16}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

TEST(SaoApplyOffset, GeometryAndBufferLayout) {
    struct Case {
        int width, height, ctbColumns, lastWidth, lastHeight;
    };
    for (const Case c : {Case{64, 64, 1, 64, 64}, Case{136, 72, 3, 8, 8}, Case{1920, 1080, 30, 64, 56},
                         Case{8, 200, 1, 8, 8}}) {
        std::vector<uint8_t> rowBuffer(size_t(4 * ((c.width + 63) & ~63)));
        CSaoApplyOffset a(c.width, c.height, nullptr, nullptr, rowBuffer.data(), 6, nullptr);
        EXPECT_EQ(a.m_iPicWidthbyCtb, c.ctbColumns);
        EXPECT_EQ(a.m_iLastCtbWidth, c.lastWidth);
        EXPECT_EQ(a.m_iLastCtbHeight, c.lastHeight);
        EXPECT_EQ(a.m_iLog2CtbSize, 6);
        ASSERT_TRUE(a.isValid());
        uint8_t* block = a.m_apSavedCol[0][0];
        const int col[2][3] = {{0, 128, 192}, {64, 160, 224}};
        const int b = (c.width + 63) & ~63;
        const int row[2][3] = {{0, 2 * b, 3 * b}, {b, 2 * b + b / 2, 3 * b + b / 2}};
        for (int s = 0; s < 2; ++s)
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(a.m_apSavedCol[s][k], block + col[s][k]);
                EXPECT_EQ(a.m_apSavedRow[s][k], rowBuffer.data() + row[s][k]);
            }
        // The block is the pool's: Init gives it back and takes one again.
        EXPECT_EQ(a.Init(c.width, rowBuffer.data()), 0u);
        EXPECT_TRUE(a.isValid());
        a.Uninit();
        EXPECT_FALSE(a.isValid());
        a.Uninit();  // a second release does nothing
    }
}

// The application ignores the diagonal classes and leaves an all-off
// picture alone; status bytes are cleared even for CTBs that are off.
TEST(SaoApplyOffset, OffAndDiagonalTypesLeaveSamples) {
    Frame f(136, 72);
    KernelRng rng(5);
    rng.pixels(f.rec->pBufY, size_t(f.rec->iBufSize));
    const std::vector<uint8_t> before(f.rec->pBufY, f.rec->pBufY + f.rec->iBufSize);
    for (size_t i = 0; i < f.sao.size(); ++i) {
        randomParams(rng, f.sao[i]);
        const int8_t types[] = {kSaoTypeOff, kSaoTypeEdge2, kSaoTypeEdge3};
        f.sao[i].saoTypeIdx[0] = types[i % 3];
        f.sao[i].saoTypeIdx[1] = types[(i + 1) % 3];
    }
    CSaoApplyOffset applicator(136, 72, f.sao.data(), f.addr.data(), f.rowBuffer, 6, nullptr);
    applicator.m_pRecYuv = f.rec;
    for (const TAddr& a : f.addr) applicator.ApplyOffset(&a);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), f.rec->pBufY));
    for (const TSaoParam& p : f.sao) {
        for (int t = 0; t < 2; ++t) {
            if (p.saoTypeIdx[t] == kSaoTypeOff) {
                EXPECT_EQ(p.saoApplyStatus[t], 0);
            }
        }
    }
}

}  // namespace
