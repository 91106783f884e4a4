// Coefficient scans and the z-scan map against the scan rules of H.265
// written out independently here.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "scanTables.h"

using namespace h265_codec;

namespace {

// Up-right diagonal: anti-diagonals x + y = 0, 1, ... in turn, each walked
// from its bottom-left end (largest y) to its top-right end.
std::vector<int> diagonal(int n) {
    std::vector<int> s;
    for (int d = 0; d <= 2 * (n - 1); ++d)
        for (int y = std::min(d, n - 1); y >= 0 && d - y < n; --y) s.push_back(y * n + (d - y));
    return s;
}
std::vector<int> horizontal(int n) {
    std::vector<int> s;
    for (int i = 0; i < n * n; ++i) s.push_back(i);
    return s;
}
std::vector<int> vertical(int n) {
    std::vector<int> s;
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y) s.push_back(y * n + x);
    return s;
}
std::vector<int> scanOfKind(int kind, int n) { return kind == 0 ? diagonal(n) : kind == 1 ? horizontal(n) : vertical(n); }

// Residual coding visits 4x4 groups in the group-grid scan and positions
// inside a group in the 4x4 scan, both of the block's scan kind.
std::vector<int> codingOrder(int kind, int n) {
    const int g = n / 4;
    std::vector<int> out;
    for (int grp : scanOfKind(kind, g))
        for (int pos : scanOfKind(kind, 4)) {
            const int x = (grp % g) * 4 + pos % 4, y = (grp / g) * 4 + pos / 4;
            out.push_back(y * n + x);
        }
    return out;
}

template <size_t N>
std::vector<int> asVector(const int16_t (&a)[N]) { return std::vector<int>(a, a + N); }
std::vector<int> asVector(const int16_t* p, int n) { return std::vector<int>(p, p + n); }

}  // namespace

TEST(ScanTables, FourByFourDiagonalSpotValues) {
    EXPECT_EQ(asVector(g_iScanIdx4[0]), (std::vector<int>{0, 4, 1, 8, 5, 2, 12, 9, 6, 3, 13, 10, 7, 14, 11, 15}));
    EXPECT_EQ(asVector(g_iScanIdx2[0]), (std::vector<int>{0, 2, 1, 3}));
    EXPECT_EQ(asVector(g_iScanIdx2[1]), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(asVector(g_iScanIdx2[2]), (std::vector<int>{0, 2, 1, 3}));
}

TEST(ScanTables, EveryScanFollowsItsRule) {
    for (int kind = 0; kind < 3; ++kind) {
        EXPECT_EQ(asVector(g_iScanIdx2[kind]), scanOfKind(kind, 2)) << kind;
        EXPECT_EQ(asVector(g_iScanIdx4[kind]), scanOfKind(kind, 4)) << kind;
        EXPECT_EQ(asVector(g_iScanIdx8[kind]), codingOrder(kind, 8)) << kind;
    }
    EXPECT_EQ(asVector(g_iScanIdx16), codingOrder(0, 16));
    EXPECT_EQ(asVector(g_iScanIdx32), codingOrder(0, 32));
    EXPECT_EQ(asVector(g_iScanCG32x32), diagonal(8));
    // Each scan is a permutation of its block.
    for (auto v : {asVector(g_iScanIdx32), asVector(g_iScanIdx16), asVector(g_iScanIdx8[1])}) {
        std::sort(v.begin(), v.end());
        for (size_t i = 0; i < v.size(); ++i) ASSERT_EQ(v[i], int(i));
    }
}

TEST(ScanTables, PointerTablesSelectBySizeAndKind) {
    for (int kind = 0; kind < 3; ++kind) {
        EXPECT_EQ(asVector(g_pScanIdx[kind][0], 16), scanOfKind(kind, 4));
        EXPECT_EQ(asVector(g_pScanIdx[kind][1], 64), codingOrder(kind, 8));
        EXPECT_EQ(asVector(g_pScanIdx[kind][2], 256), codingOrder(0, 16)) << "diagonal only at 16x16";
        EXPECT_EQ(asVector(g_pScanIdx[kind][3], 1024), codingOrder(0, 32)) << "diagonal only at 32x32";
        EXPECT_EQ(asVector(g_pCGScanIdx[kind][0], 4), scanOfKind(kind, 2));
        EXPECT_EQ(asVector(g_pCGScanIdx[kind][1], 4), scanOfKind(kind, 2));
        EXPECT_EQ(asVector(g_pCGScanIdx[kind][2], 16), diagonal(4));
        EXPECT_EQ(asVector(g_pCGScanIdx[kind][3], 64), diagonal(8));
    }
}

// z-order: quadrants in the order top-left, top-right, bottom-left,
// bottom-right at every level.
TEST(ScanTables, RasterToZscanIsRecursiveQuadrantOrder) {
    std::vector<int> z(256, -1);
    int next = 0;
    auto visit = [&](auto&& self, int x, int y, int size) -> void {
        if (size == 1) { z[y * 16 + x] = next++; return; }
        const int h = size / 2;
        self(self, x, y, h);
        self(self, x + h, y, h);
        self(self, x, y + h, h);
        self(self, x + h, y + h, h);
    };
    visit(visit, 0, 0, 16);
    for (int r = 0; r < 256; ++r) ASSERT_EQ(g_idxRasterToZscan[r], z[r]) << r;
}
