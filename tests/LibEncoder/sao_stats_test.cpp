// SAO statistics kernels: the portable kernel against per-pixel counts and
// difference sums kept apart (an independent form of the packed tables), the
// SSE4.1 strips and wrappers against the portable kernel on random regions
// with guarded tables and inputs, hand-made patterns with known entries, and
// the table fill by feature record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "KernelHarness.h"
#include "saoStats.h"

using namespace h265_codec;
using kernel_test::GuardedBuffer;
using kernel_test::KernelRng;

namespace {

// A CTB component: reconstruction with a 16-byte border (the padded
// picture) and the CTB-cache source block (stride 64 or 32, as many rows as
// columns).  The region starts at row 1, column 1 of the CTB.
struct Component {
    int size, recStride;
    GuardedBuffer<uint8_t> rec, src;
    explicit Component(int ctbSize)
        : size(ctbSize), recStride(ctbSize + 32), rec(size_t((ctbSize + 32) * (ctbSize + 2))),
          src(size_t(ctbSize * ctbSize)) {}
    uint8_t* recRegion() { return rec.data() + 2 * recStride + 17; }
    uint8_t* srcRegion() { return src.data() + size + 1; }
};

struct Tables {
    GuardedBuffer<int32_t> eo{64}, bo{32};
    bool same(const Tables& o) const { return eo.sameAs(o.eo) && bo.sameAs(o.bo); }
    bool intact() const { return eo.guardsIntact() && bo.guardsIntact(); }
};

int sign(int v) { return (v > 0) - (v < 0); }

// The statistics with counts and sums in separate arrays.
struct Unpacked {
    int eoCount[64] = {}, eoSum[64] = {}, boCount[32] = {}, boSum[32] = {};
    void add(const uint8_t* src, const uint8_t* rec, int recStride, int srcStride, int width, int rows) {
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < width; ++x) {
                const int r = rec[y * recStride + x];
                int d = src[y * srcStride + x] - r;
                if (d > 127) d -= 256;
                if (d < -128) d += 256;
                const int sH = sign(r - rec[y * recStride + x - 1]) + sign(r - rec[y * recStride + x + 1]);
                const int sV = sign(r - rec[(y - 1) * recStride + x]) + sign(r - rec[(y + 1) * recStride + x]);
                const int e = (sV + 2) * 8 + sH + 2;
                ++eoCount[e];
                eoSum[e] += d;
                ++boCount[r >> 3];
                boSum[r >> 3] += d;
            }
    }
    // Unpacks a kernel's table entry: low 12 bits count, the rest the sum.
    static void split(int32_t packed, int& count, int& sum) {
        count = packed & 0xFFF;
        sum = (packed - count) / 4096;
    }
};

void fillComponent(KernelRng& rng, Component& c, int style) {
    if (style == 0) {
        rng.pixels(c.rec.data(), c.rec.size());
        rng.pixels(c.src.data(), c.src.size());
    } else if (style == 1) {
        rng.smoothPixels(c.rec.data(), c.rec.size());
        for (size_t i = 0; i < c.src.size(); ++i) c.src[i] = uint8_t(std::clamp(int(c.rec[i % c.rec.size()]) + rng.uniform(-6, 6), 0, 255));
    } else {
        rng.extremePixels(c.rec.data(), c.rec.size());
        rng.extremePixels(c.src.data(), c.src.size());
    }
}

TEST(SaoStats, PortableMatchesUnpackedCounts) {
    for (int width : {1, 12, 28, 60, 62}) {
        for (int seed = 0; seed < 12; ++seed) {
            KernelRng rng(uint32_t(seed * 37 + width));
            Component c(64);
            fillComponent(rng, c, seed % 3);
            const int rows = seed == 0 ? 1 : rng.uniform(1, 62);
            Tables t;
            Unpacked u;
            statSaoBoEo01_c(t.eo.data(), t.bo.data(), c.srcRegion(), c.recRegion(), c.recStride, 64, width, rows);
            u.add(c.srcRegion(), c.recRegion(), c.recStride, 64, width, rows);
            for (int i = 0; i < 64; ++i) {
                int count, sum;
                Unpacked::split(t.eo[size_t(i)], count, sum);
                ASSERT_EQ(count, u.eoCount[i]) << "eo " << i;
                ASSERT_EQ(sum, u.eoSum[i]) << "eo " << i;
                const int sV = i / 8 - 2, sH = i % 8 - 2;
                if (sV < -2 || sV > 2 || sH < -2 || sH > 2) {
                    ASSERT_EQ(t.eo[size_t(i)], 0);
                }
            }
            for (int i = 0; i < 32; ++i) {
                int count, sum;
                Unpacked::split(t.bo[size_t(i)], count, sum);
                ASSERT_EQ(count, u.boCount[i]) << "bo " << i;
                ASSERT_EQ(sum, u.boSum[i]) << "bo " << i;
            }
            ASSERT_TRUE(t.intact());
        }
    }
}

TEST(SaoStats, NothingForEmptyRegions) {
    Component c(64);
    Tables t;
    statSaoBoEo01_c(t.eo.data(), t.bo.data(), c.srcRegion(), c.recRegion(), c.recStride, 64, 0, 10);
    statSaoBoEo01_c(t.eo.data(), t.bo.data(), c.srcRegion(), c.recRegion(), c.recStride, 64, 10, 0);
    statSaoBoEo01_w16_sse41(t.eo.data(), t.bo.data(), c.srcRegion(), c.recRegion(), c.recStride, 64, 0);
    statSaoBoEo01_w12_sse41(t.eo.data(), t.bo.data(), c.srcRegion(), c.recRegion(), c.recStride, 64, -1);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(t.eo[size_t(i)], 0);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(t.bo[size_t(i)], 0);
}

// Strips and wrappers against the portable kernel; tables start nonzero so
// that adding (not overwriting) is checked too.
TEST(SaoStats, Sse41EqualsPortable) {
    struct Member {
        const char* name;
        int ctbSize;
        int width;  // 0: a table wrapper
        SaoStatBoEo01Func wrapperC, wrapperSimd;
        void (*strip)(int32_t*, int32_t*, const uint8_t*, const uint8_t*, int, int, int);
    };
    const Member members[] = {
        {"luma", 64, 0, statSaoBoEo01_luma_c, statSaoBoEo01_luma_sse41, nullptr},
        {"chroma", 32, 0, statSaoBoEo01_chroma_c, statSaoBoEo01_chroma_sse41, nullptr},
        {"w16", 64, 16, nullptr, nullptr, statSaoBoEo01_w16_sse41},
        {"w12", 64, 12, nullptr, nullptr, statSaoBoEo01_w12_sse41},
    };
    for (const Member& m : members) {
        for (int seed = 0; seed < 90; ++seed) {
            KernelRng rng(uint32_t(seed * 101 + m.ctbSize + m.width));
            Component c(m.ctbSize);
            fillComponent(rng, c, seed % 3);
            const int rows = seed < 3 ? seed + 1 : rng.uniform(1, m.ctbSize - 2);
            Tables a, b;
            for (int i = 0; i < 64; ++i) a.eo[size_t(i)] = b.eo[size_t(i)] = int32_t(rng.uniform(0, 1000));
            for (int i = 0; i < 32; ++i) a.bo[size_t(i)] = b.bo[size_t(i)] = int32_t(rng.uniform(0, 1000));
            if (m.strip) {
                const int column = rng.uniform(0, m.ctbSize - 2 - m.width);  // any column inside the CTB
                statSaoBoEo01_c(a.eo.data(), a.bo.data(), c.srcRegion() + column, c.recRegion() + column, c.recStride,
                                m.ctbSize, m.width, rows);
                m.strip(b.eo.data(), b.bo.data(), c.srcRegion() + column, c.recRegion() + column, c.recStride,
                        m.ctbSize, rows);
            } else {
                m.wrapperC(a.eo.data(), a.bo.data(), c.srcRegion(), c.recRegion(), c.recStride, rows);
                m.wrapperSimd(b.eo.data(), b.bo.data(), c.srcRegion(), c.recRegion(), c.recStride, rows);
            }
            ASSERT_TRUE(a.same(b)) << m.name << " seed " << seed << " rows " << rows;
            ASSERT_TRUE(a.intact() && b.intact()) << m.name;
        }
    }
}

// The wrappers cover the fixed regions: luma 60 columns at source stride 64
// (also equal to one 60-column pass), chroma 28 at source stride 32.
TEST(SaoStats, WrappersCoverTheirRegions) {
    for (int ctbSize : {64, 32}) {
        KernelRng rng{uint32_t(ctbSize)};
        Component c(ctbSize);
        fillComponent(rng, c, 0);
        const int width = ctbSize - 4, rows = ctbSize - 3;
        Tables whole, wrapped, simd;
        statSaoBoEo01_c(whole.eo.data(), whole.bo.data(), c.srcRegion(), c.recRegion(), c.recStride, ctbSize, width,
                        rows);
        (ctbSize == 64 ? statSaoBoEo01_luma_c : statSaoBoEo01_chroma_c)(wrapped.eo.data(), wrapped.bo.data(),
                                                                          c.srcRegion(), c.recRegion(), c.recStride,
                                                                          rows);
        (ctbSize == 64 ? statSaoBoEo01_luma_sse41 : statSaoBoEo01_chroma_sse41)(
            simd.eo.data(), simd.bo.data(), c.srcRegion(), c.recRegion(), c.recStride, rows);
        EXPECT_TRUE(whole.same(wrapped)) << ctbSize;
        EXPECT_TRUE(whole.same(simd)) << ctbSize;
        int total = 0;
        for (int i = 0; i < 32; ++i) total += whole.bo[size_t(i)] & 0xFFF;
        EXPECT_EQ(total, width * rows);
    }
}

// Hand-made patterns: a lone pixel above/below its four neighbours, flat
// areas, and differences that wrap.
TEST(SaoStats, KnownEntries) {
    struct Case {
        const char* name;
        int centre, neighbours, source;
        int eoIndex, difference;
    };
    const Case cases[] = {
        {"local minimum", 10, 20, 10, 0, 0},
        {"local maximum", 30, 20, 31, 4 * 8 + 4, 1},
        {"flat", 20, 20, 25, 2 * 8 + 2, 5},
        {"rec 200 below source", 50, 50, 250, 2 * 8 + 2, -56},
        {"rec 200 above source", 250, 250, 50, 2 * 8 + 2, 56},
        {"difference 127", 0, 0, 127, 2 * 8 + 2, 127},
        {"difference -128", 128, 128, 0, 2 * 8 + 2, -128},
    };
    for (const Case& k : cases) {
        for (int simd = 0; simd < 2; ++simd) {
            Component c(64);
            c.rec.fill(uint8_t(k.neighbours));
            c.src.fill(uint8_t(k.source));
            // One pixel at region (5, 3) differs from its neighbours; the
            // region holds only it.
            c.recRegion()[3 * c.recStride + 5] = uint8_t(k.centre);
            Tables t;
            const uint8_t* rec = c.recRegion() + 3 * c.recStride + 5;
            const uint8_t* src = c.srcRegion() + 3 * 64 + 5;
            if (simd) {
                // A 12-column strip whose first column is the pixel; the
                // others are counted too, so subtract their known entry.
                statSaoBoEo01_w12_sse41(t.eo.data(), t.bo.data(), src, rec, c.recStride, 64, 1);
                int32_t others[64] = {}, othersBo[32] = {};
                statSaoBoEo01_c(others, othersBo, src + 1, rec + 1, c.recStride, 64, 11, 1);
                for (int i = 0; i < 64; ++i) t.eo[size_t(i)] -= others[i];
                for (int i = 0; i < 32; ++i) t.bo[size_t(i)] -= othersBo[i];
            } else {
                statSaoBoEo01_c(t.eo.data(), t.bo.data(), src, rec, c.recStride, 64, 1, 1);
            }
            const int32_t expected = k.difference * 4096 + 1;
            for (int i = 0; i < 64; ++i) EXPECT_EQ(t.eo[size_t(i)], i == k.eoIndex ? expected : 0) << k.name << " " << i;
            for (int i = 0; i < 32; ++i)
                EXPECT_EQ(t.bo[size_t(i)], i == k.centre >> 3 ? expected : 0) << k.name << " band " << i;
            // The upper 20 bits read back with an arithmetic shift.
            EXPECT_EQ(t.eo[size_t(k.eoIndex)] >> 12, k.difference) << k.name;
        }
    }
}

CPU_INFO_ALTER features(bool sse41) {
    CPU_INFO_ALTER cpu{};
    cpu.iLogicalCpuCount = 1;
    cpu.iCacheLineSize = 64;
    cpu.bSSE2 = cpu.bSSSE3 = 1;
    cpu.bSSE41 = sse41;
    return cpu;
}

TEST(SaoStats, TableByFeatureRecord) {
    InitSaoEncFunction(features(false));
    EXPECT_EQ(g_statBoEo01_funcs[0], statSaoBoEo01_luma_c);
    EXPECT_EQ(g_statBoEo01_funcs[1], statSaoBoEo01_chroma_c);
    InitSaoEncFunction(features(true));
    EXPECT_EQ(g_statBoEo01_funcs[0], statSaoBoEo01_luma_sse41);
    EXPECT_EQ(g_statBoEo01_funcs[1], statSaoBoEo01_chroma_sse41);
    InitSaoEncFunction(cpu_feature_detect_alter());
}

}  // namespace
