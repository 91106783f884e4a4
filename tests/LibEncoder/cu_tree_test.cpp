// Coding-unit, prediction-unit and transform-unit trees: every node of the
// four trees of a CTB encoder is checked against an independent enumeration
// (positions from the bits of the node index, z-order from bit interleaving,
// split_cu_flag bins from a walk of the coding quadtree as a decoder parses
// it), for full CTBs and CTBs cut by the picture edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "CtbDefine.h"
#include "cuTree.h"
#include "encParam.h"

using namespace h265_codec;

namespace {

struct Node {
    int x, y, log2Size, depth, idx;
};

// Node idx of depth d: each pair of index bits, most significant first,
// picks the quadrant (bit 0 right, bit 1 lower) at the next depth.
Node nodeOf(int depth, int idx) {
    Node n{0, 0, 6 - depth, depth, idx};
    for (int j = 0; j < depth; j++) {
        const int k = (idx >> (2 * (depth - 1 - j))) & 3;
        n.x += (k & 1) * (32 >> j);
        n.y += (k >> 1) * (32 >> j);
    }
    return n;
}

// z-scan index of the 4x4 unit holding (x, y): the unit coordinates' bits
// interleaved, x in the even bits.
int morton(int x, int y) {
    int z = 0;
    for (int b = 0; b < 4; b++) z |= (((x >> 2) >> b) & 1) << (2 * b) | (((y >> 2) >> b) & 1) << (2 * b + 1);
    return z;
}

struct Bin {
    int depth, value;
};

// The split_cu_flag bins a decoder reads between the previous leaf and the
// leaf n, when n is chosen as a leaf: the flags of n's ancestors that start
// at n's position (each 1) and n's own flag (0); a flag is present only when
// its block lies wholly inside the picture and is above the depth limit.
std::vector<Bin> binsBefore(const Node& n, int width, int height, int maxDepth) {
    std::vector<Bin> bins;
    for (int d = 0; d <= n.depth; d++) {
        const int s = 64 >> d;
        const int ax = n.x / s * s, ay = n.y / s * s;
        if (ax != n.x || ay != n.y) continue;  // coded before an earlier leaf
        if (ax + s > width || ay + s > height || d >= maxDepth) continue;
        bins.push_back({d, d < n.depth ? 1 : 0});
    }
    return bins;
}

std::vector<Bin> binsOfNode(const TCodingUnit& cu) {
    std::vector<Bin> bins;
    for (int n = cu.ucNumSplitFlags - 1; n >= 0; n--)
        bins.push_back({cu.ucSplitFlagDepth + cu.ucNumSplitFlags - 1 - n, (cu.ucSplitFlagBits >> n) & 1});
    return bins;
}

std::string binText(const std::vector<Bin>& v) {
    std::string s;
    for (const Bin& b : v) s += "d" + std::to_string(b.depth) + "=" + std::to_string(b.value) + " ";
    return s;
}

class CuTreeTest : public testing::Test {
protected:
    void build(int lastWidth, int lastHeight, int maxCuDepth = 3) {
        param = TEncParam();
        param.iLastCtbWidth = lastWidth;
        param.iLastCtbHeight = lastHeight;
        param.iMaxCuDepth = maxCuDepth;
        param.iMaxTuDepth = 0;
        info = TCtbInfo();
        info.pCtbCache = cache.get();
        InitCtbCacheGlobe(cache.get());
        TCodingUnit* roots[4];
        for (int t = 0; t < 4; t++) roots[t] = &nodes[t * kNumCuInTree];
        InitCuGroupInfos(&param, roots, &info);
    }
    TCodingUnit* tree(int t) { return &nodes[t * kNumCuInTree]; }
    TBlock extent(int t) const {
        return {t & 1 ? param.iLastCtbWidth : 64, t & 2 ? param.iLastCtbHeight : 64};
    }
    TCodingUnit& cuAt(int t, int x, int y, int log2Size) {
        const int depth = 6 - log2Size;
        for (int i = 0; i < (1 << (2 * depth)); i++) {
            const Node n = nodeOf(depth, i);
            if (n.x == x && n.y == y) return tree(t)[g_CuBufOffset[depth] + i];
        }
        ADD_FAILURE() << "no node";
        return tree(t)[0];
    }
    TNborInfo* grid(int x, int y) { return &cache->astNbor[(y + 4) / 4][(x + 4) / 4]; }

    std::unique_ptr<TCtbCache> cache{new TCtbCache()};
    std::vector<TCodingUnit> nodes = std::vector<TCodingUnit>(4 * kNumCuInTree);
    TEncParam param;
    TCtbInfo info;
};

TEST(CuTreeMaxLog2Size, LowestSetBitOfEitherCoordinate) {
    struct Case { int x, y, expect; };
    const Case cases[] = {{0, 0, 6}, {32, 0, 5}, {0, 32, 5}, {16, 48, 4}, {8, 0, 3},
                          {56, 56, 3}, {4, 0, 2}, {0, 60, 2}, {32, 4, 2}, {48, 16, 4}};
    for (const Case& c : cases) EXPECT_EQ(GetMaxLog2Size(c.x, c.y), c.expect) << c.x << "," << c.y;
}

// Every node of every tree for a table of picture-edge cuts.
TEST_F(CuTreeTest, EveryNodeMatchesTheEnumeration) {
    const TBlock cuts[] = {{64, 64}, {8, 64}, {64, 8}, {24, 40}, {56, 16}, {8, 8}, {40, 64}};
    for (const TBlock& cut : cuts) {
        build(cut.width, cut.height);
        for (int t = 0; t < 4; t++) {
            const TBlock ext = extent(t);
            TCodingUnit* root = tree(t);
            for (int depth = 0; depth <= 3; depth++)
                for (int i = 0; i < (1 << (2 * depth)); i++) {
                    SCOPED_TRACE("cut " + std::to_string(cut.width) + "x" + std::to_string(cut.height) +
                                 " tree " + std::to_string(t) + " depth " + std::to_string(depth) +
                                 " idx " + std::to_string(i));
                    const Node n = nodeOf(depth, i);
                    const TCodingUnit& cu = root[g_CuBufOffset[depth] + i];
                    const int size = 1 << n.log2Size;
                    ASSERT_EQ(cu.ucCuX, n.x);
                    ASSERT_EQ(cu.ucCuY, n.y);
                    EXPECT_EQ(cu.ucDepth, depth);
                    EXPECT_EQ(cu.ucLog2Size, n.log2Size);
                    EXPECT_EQ(cu.bCuOutside, n.x >= ext.width || n.y >= ext.height);
                    EXPECT_EQ(cu.bCuCrossBorder, n.x + size > ext.width || n.y + size > ext.height);
                    EXPECT_EQ(cu.bCuCorner, n.x + size >= ext.width && n.y + size >= ext.height);
                    EXPECT_FALSE(cu.bSplitBetter);
                    // Children in z-order, null at the depth limit.
                    for (int k = 0; k < 4; k++)
                        EXPECT_EQ(cu.apChildCu[k],
                                  depth == 3 ? nullptr : &root[g_CuBufOffset[depth + 1] + 4 * i + k]);
                    // Buffers.
                    const int z = morton(n.x, n.y);
                    const int offY = n.y * 64 + n.x, offC = n.y / 2 * 32 + n.x / 2;
                    EXPECT_EQ(cu.apSrc[0], cache->aucSrcY + offY);
                    EXPECT_EQ(cu.apSrc[2], cache->aucSrcV + offC);
                    EXPECT_EQ(cu.apRec[0], cache->aucRecY + offY);
                    EXPECT_EQ(cu.apRec[1], cache->aucRecU + offC);
                    EXPECT_EQ(cu.apCoef[0], cache->asCoefY + 16 * z);
                    EXPECT_EQ(cu.apCoef[1], cache->asCoefU + 4 * z);
                    EXPECT_EQ(cu.apCoef[2], cache->asCoefV + 4 * z);
                    for (int k = 0; k < kNumPingPong; k++) {
                        EXPECT_EQ(cu.apPredBuf[k][0], cache->astPingPong[k].aucPredY + offY);
                        EXPECT_EQ(cu.apPredBuf[k][1], cache->astPingPong[k].aucPredU + offC);
                        EXPECT_EQ(cu.apResiBuf[k][0], cache->astPingPong[k].asResiY + 16 * z);
                        EXPECT_EQ(cu.apResiBuf[k][2], cache->astPingPong[k].asResiV + 4 * z);
                    }
                    // Neighbour records: own, left, above (row/column 0 outside).
                    EXPECT_EQ(cu.apNbor[0], grid(n.x, n.y));
                    EXPECT_EQ(cu.apNbor[1], grid(n.x - 1, n.y));
                    EXPECT_EQ(cu.apNbor[2], grid(n.x, n.y - 1));
                    // Split flags of a CU that can be chosen as a leaf.
                    if (!cu.bCuCrossBorder) {
                        EXPECT_EQ(binText(binsOfNode(cu)), binText(binsBefore(n, ext.width, ext.height, 3)));
                    }
                    // Transform trees reachable from both result records.
                    for (int r = 0; r < 2; r++) {
                        EXPECT_EQ(cu.aMdRt[r].pTuByDepth[0], &cu.atTuTree[r][0]);
                        EXPECT_EQ(cu.aMdRt[r].pTuByDepth[1], &cu.atTuTree[r][1]);
                        EXPECT_EQ(cu.aMdRt[r].pTuByDepth[2], &cu.atTuTree[r][5]);
                    }
                    EXPECT_EQ(cu.pPu2Nx2N, &cu.tPu2Nx2N);
                    EXPECT_EQ(cu.apPuSplit[0], cu.atPu2NxN);
                    EXPECT_EQ(cu.apPuSplit[1], cu.atPuNx2N);
                    EXPECT_EQ(cu.apPuSplit[2], cu.atPuNxN);
                }
        }
    }
}

// Geometric fields of a node, for comparing trees.
std::string geometry(const TCodingUnit& cu) {
    std::string s;
    for (int v : {int(cu.ucCuX), int(cu.ucCuY), int(cu.ucDepth), int(cu.ucLog2Size), int(cu.bCuOutside),
                  int(cu.bCuCrossBorder), int(cu.bCuCorner), int(cu.ucNumSplitFlags),
                  int(cu.ucSplitFlagBits), int(cu.ucSplitFlagDepth), int(cu.ucMaxLog2Size)})
        s += std::to_string(v) + ",";
    for (const TPredUnit* pu : {&cu.tPu2Nx2N, &cu.atPu2NxN[1], &cu.atPuNx2N[1], &cu.atPuNxN[3]})
        s += std::to_string(pu->ucBelowLeftInPic) + "/" + std::to_string(pu->ucAboveRightInPic) + "/" +
             std::to_string(pu->pNborA0 - &cu.atPuNxN[0].pNborA0[0]) + ",";
    return s;
}

TEST_F(CuTreeTest, WholeCtbWidthAndHeightGiveFourEqualTrees) {
    build(64, 64);
    for (int t = 1; t < 4; t++)
        for (int i = 0; i < kNumCuInTree; i++)
            EXPECT_EQ(geometry(tree(t)[i]), geometry(tree(0)[i])) << "tree " << t << " node " << i;
}

TEST_F(CuTreeTest, SplitFlagsOfNamedCus) {
    struct Case {
        int lastW, lastH, t, x, y, log2Size;
        int num, bits, firstDepth;  // firstDepth only checked when num > 0
    };
    const Case cases[] = {
        {64, 64, 0, 32, 32, 5, 1, 0b0, 1},     // own flag only
        {64, 64, 0, 0, 0, 4, 3, 0b110, 0},     // 1 at depth 0, 1 at depth 1, 0 at depth 2
        {64, 64, 0, 0, 0, 6, 1, 0b0, 0},       // the root unsplit
        {64, 64, 0, 0, 0, 3, 3, 0b111, 0},     // 8x8 at the limit: ancestors only
        {64, 64, 0, 8, 0, 3, 0, 0, 0},         // nothing starts at (8, 0) above it
        {64, 64, 0, 16, 16, 4, 1, 0b0, 2},
        {8, 64, 1, 0, 0, 3, 0, 0, 0},          // every flag above implied by the edge
        {8, 64, 1, 0, 16, 3, 0, 0, 0},
        {24, 64, 1, 16, 0, 3, 0, 0, 0},        // 16x16 at (16, 0) crosses x = 24
        {24, 64, 1, 0, 0, 4, 1, 0b0, 2},       // 64 and 32 implied, own flag coded
        {64, 48, 2, 0, 32, 3, 1, 0b1, 2},      // 32 implied, 16 coded as 1
        {64, 40, 2, 0, 32, 3, 0, 0, 0},        // 32 and 16 implied
        {64, 40, 2, 32, 0, 5, 1, 0b0, 1},      // fits above the edge: own flag only
    };
    for (const Case& c : cases) {
        build(c.lastW, c.lastH);
        const TCodingUnit& cu = cuAt(c.t, c.x, c.y, c.log2Size);
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " log2 " + std::to_string(c.log2Size));
        EXPECT_EQ(cu.ucNumSplitFlags, c.num);
        EXPECT_EQ(cu.ucSplitFlagBits, c.bits);
        if (c.num > 0) {
            EXPECT_EQ(cu.ucSplitFlagDepth, c.firstDepth);
        }
    }
}

TEST_F(CuTreeTest, RightEdgeOfEightSamples) {
    build(8, 64);
    TCodingUnit* root = tree(1);
    for (int i = 0; i < kNumCuInTree; i++) {
        const TCodingUnit& cu = root[i];
        if (cu.ucCuX >= 8) {
            EXPECT_TRUE(cu.bCuOutside) << i;
            EXPECT_TRUE(cu.bCuCrossBorder) << i;
        } else if (cu.ucLog2Size > 3) {
            EXPECT_TRUE(cu.bCuCrossBorder) << i;
            EXPECT_FALSE(cu.bCuOutside) << i;
        } else {
            EXPECT_FALSE(cu.bCuCrossBorder) << i;
            EXPECT_EQ(cu.ucNumSplitFlags, 0) << i;
        }
    }
}

TEST_F(CuTreeTest, ShallowerDepthLimitEndsTheTreeEarlier) {
    build(64, 64, 2);
    TCodingUnit* root = tree(0);
    for (int i = g_CuBufOffset[2]; i < g_CuBufOffset[3]; i++) {
        for (int k = 0; k < 4; k++) EXPECT_EQ(root[i].apChildCu[k], nullptr);
        // A 16x16 CU at the limit codes no flag of its own.
        const Node n = nodeOf(2, i - g_CuBufOffset[2]);
        EXPECT_EQ(binText(binsOfNode(root[i])), binText(binsBefore(n, 64, 64, 2))) << i;
    }
}

TEST_F(CuTreeTest, TransformDepthsAllowedBySizeAndParameter) {
    build(64, 64);
    for (int depth = 0; depth <= 3; depth++) {
        const TCodingUnit& cu = tree(0)[g_CuBufOffset[depth]];
        for (int k = 0; k < 3; k++) EXPECT_FALSE(cu.abTuDepthOn[k]) << "max TU depth 0";
    }
    param.iMaxTuDepth = 3;
    TCodingUnit* roots[4] = {tree(0), tree(1), tree(2), tree(3)};
    InitCuGroupInfos(&param, roots, &info);
    // depth k allowed when 2 + k <= log2 size <= 4 + k.
    const bool expect[4][3] = {{false, true, true},   // 64: 2 and 3
                               {true, true, true},    // 32
                               {true, true, false},   // 16
                               {true, false, false}}; // 8
    for (int depth = 0; depth <= 3; depth++)
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(tree(0)[g_CuBufOffset[depth]].abTuDepthOn[k], expect[depth][k]) << depth << " " << k;
}

// Address of sample (x, y) of component c in the intra reference sources,
// x and y from -1 relative to the CTB: the top line above, the left buffer
// (corner first) to the left, the reconstruction inside.
const uint8_t* refSample(TCtbCache* cache, int c, int x, int y) {
    uint8_t* rec[3] = {cache->aucRecY, cache->aucRecU, cache->aucRecV};
    uint8_t* top[3] = {cache->aucTopLineY, cache->aucTopLineU, cache->aucTopLineV};
    uint8_t* left[3] = {cache->aucLeftY, cache->aucLeftU, cache->aucLeftV};
    if (x < 0) return left[c] + 1 + y;
    if (y < 0) return top[c] + x;
    return rec[c] + y * (c ? 32 : 64) + x;
}

TEST_F(CuTreeTest, PredictionUnitsOfEveryPartition) {
    const TBlock cuts[] = {{64, 64}, {24, 40}, {8, 8}};
    for (const TBlock& cut : cuts) {
        build(cut.width, cut.height);
        for (int t = 0; t < 4; t++) {
            const TBlock ext = extent(t);
            for (int i = 0; i < kNumCuInTree; i++) {
                TCodingUnit& cu = tree(t)[i];
                const int size = 1 << cu.ucLog2Size, half = size / 2;
                struct Part { TPredUnit* pu; int mode, idx, dx, dy, w, h; };
                const Part parts[] = {
                    {&cu.tPu2Nx2N, 0, 0, 0, 0, size, size},
                    {&cu.atPu2NxN[0], 1, 0, 0, 0, size, half}, {&cu.atPu2NxN[1], 1, 1, 0, half, size, half},
                    {&cu.atPuNx2N[0], 2, 0, 0, 0, half, size}, {&cu.atPuNx2N[1], 2, 1, half, 0, half, size},
                    {&cu.atPuNxN[0], 3, 0, 0, 0, half, half}, {&cu.atPuNxN[1], 3, 1, half, 0, half, half},
                    {&cu.atPuNxN[2], 3, 2, 0, half, half, half}, {&cu.atPuNxN[3], 3, 3, half, half, half, half}};
                for (const Part& p : parts) {
                    const TPredUnit& pu = *p.pu;
                    const int x = cu.ucCuX + p.dx, y = cu.ucCuY + p.dy, w = p.w, h = p.h;
                    SCOPED_TRACE("tree " + std::to_string(t) + " cu " + std::to_string(i) + " mode " +
                                 std::to_string(p.mode) + " idx " + std::to_string(p.idx));
                    ASSERT_EQ(pu.ucPuX, x);
                    ASSERT_EQ(pu.ucPuY, y);
                    EXPECT_EQ(1 << pu.ucLog2Width, w);
                    EXPECT_EQ(1 << pu.ucLog2Height, h);
                    EXPECT_EQ(pu.ucPartMode, p.mode);
                    EXPECT_EQ(pu.ucPartIdx, p.idx);
                    EXPECT_EQ(pu.ucNumPart, p.mode == 0 ? 1 : p.mode == 3 ? 4 : 2);
                    EXPECT_EQ(cu.apRec[0] + pu.sLumaOffset, cache->aucRecY + y * 64 + x);
                    EXPECT_EQ(cu.apRec[1] + pu.sChromaOffset, cache->aucRecU + y / 2 * 32 + x / 2);
                    EXPECT_EQ(cu.apCoef[0] + pu.sCoefOffset, cache->asCoefY + 16 * morton(x, y));
                    EXPECT_EQ(pu.pSrc, cache->aucSrcY + y * 64 + x);
                    // Candidate positions: unavailable past the valid extent
                    // (B0/B1 only below the CTB's top row).
                    TNborInfo* un = &cache->tNborUnavail;
                    EXPECT_EQ(pu.pNborIntraLeft, grid(x - 1, y));
                    EXPECT_EQ(pu.pNborIntraAbove, grid(x, y - 1));
                    EXPECT_EQ(pu.pNborA0, y + h >= ext.height ? un : grid(x - 1, y + h));
                    EXPECT_EQ(pu.pNborA1, y + h > ext.height ? un : grid(x - 1, y + h - 1));
                    EXPECT_EQ(pu.pNborB2, grid(x - 1, y - 1));
                    EXPECT_EQ(pu.pNborB1, x + w > ext.width && y > 0 ? un : grid(x + w - 1, y - 1));
                    EXPECT_EQ(pu.pNborB0, x + w >= ext.width && y > 0 ? un : grid(x + w, y - 1));
                    // Intra reference sources and the step between left samples.
                    for (int c = 0; c < 3; c++) {
                        const int cx = c ? x / 2 : x, cy = c ? y / 2 : y;
                        const int step = c ? pu.ucLeftStrideC : pu.ucLeftStrideY;
                        EXPECT_EQ(pu.apRefTop[c], refSample(cache.get(), c, cx, cy - 1)) << c;
                        EXPECT_EQ(pu.apRefTopLeft[c], refSample(cache.get(), c, cx - 1, cy - 1)) << c;
                        EXPECT_EQ(pu.apRefLeft[c], refSample(cache.get(), c, cx - 1, cy)) << c;
                        EXPECT_EQ(pu.apRefLeft[c] + step, refSample(cache.get(), c, cx - 1, cy + 1)) << c;
                    }
                    // Below-left and above-right samples inside the picture.
                    const int bl = ext.height < 64 ? std::max(0, std::min(h, ext.height - y - h)) : h;
                    const int ar = ext.width < 64 ? std::max(0, std::min(w, ext.width - x - w)) : w;
                    EXPECT_EQ(pu.ucBelowLeftInPic, bl);
                    EXPECT_EQ(pu.ucAboveRightInPic, ar);
                }
            }
        }
    }
}

TEST_F(CuTreeTest, NamedPredictionUnitNeighbours) {
    build(40, 64);
    // A PU at x = 0 reads its left samples from the left buffer with step 1,
    // one at y = 0 its row above from the top line.
    TCodingUnit& a = cuAt(0, 0, 16, 4);
    EXPECT_EQ(a.tPu2Nx2N.apRefLeft[0], cache->aucLeftY + 17);
    EXPECT_EQ(a.tPu2Nx2N.ucLeftStrideY, 1);
    EXPECT_EQ(a.tPu2Nx2N.ucLeftStrideC, 1);
    TCodingUnit& b = cuAt(0, 16, 0, 4);
    EXPECT_EQ(b.tPu2Nx2N.apRefTop[0], cache->aucTopLineY + 16);
    EXPECT_EQ(b.tPu2Nx2N.apRefTop[2], cache->aucTopLineV + 8);
    EXPECT_EQ(b.tPu2Nx2N.ucLeftStrideY, 64);
    // B0 of a PU touching the right edge of the extent below the top row is
    // unavailable; in the top row it is the grid's row 0.
    TCodingUnit& c = cuAt(1, 32, 8, 3);
    EXPECT_EQ(c.tPu2Nx2N.pNborB0, &cache->tNborUnavail);
    EXPECT_EQ(c.tPu2Nx2N.pNborB1, &cache->astNbor[2][10]);
    TCodingUnit& d = cuAt(1, 32, 0, 3);
    EXPECT_EQ(d.tPu2Nx2N.pNborB0, &cache->astNbor[0][11]);
    // In the full tree the above-right of the top-right 8x8 CU is column 17.
    TCodingUnit& e = cuAt(0, 56, 0, 3);
    EXPECT_EQ(e.tPu2Nx2N.pNborB0, &cache->astNbor[0][17]);
    // At the CTB's bottom the below-left candidate is unavailable.
    TCodingUnit& f = cuAt(0, 0, 56, 3);
    EXPECT_EQ(f.tPu2Nx2N.pNborA0, &cache->tNborUnavail);
    EXPECT_EQ(f.tPu2Nx2N.pNborA1, &cache->astNbor[16][0]);
}

TEST_F(CuTreeTest, TransformUnitsOfBothTrees) {
    build(64, 64);
    for (int i = 0; i < kNumCuInTree; i++) {
        TCodingUnit& cu = tree(0)[i];
        const int cuLog2 = cu.ucLog2Size, cuSize = 1 << cuLog2;
        for (int depth = 0; depth <= 2; depth++) {
            uint32_t covered = 0;
            for (int idx = 0; idx < (1 << (2 * depth)); idx++) {
                const TTransUnit& tu = cu.aMdRt[0].pTuByDepth[depth][idx];
                const TTransUnit& tu1 = cu.aMdRt[1].pTuByDepth[depth][idx];
                SCOPED_TRACE("cu " + std::to_string(i) + " depth " + std::to_string(depth) + " idx " +
                             std::to_string(idx));
                // The TU's position from its index bits, as for CU nodes.
                int dx = 0, dy = 0;
                for (int j = 0; j < depth; j++) {
                    const int k = (idx >> (2 * (depth - 1 - j))) & 3;
                    dx += (k & 1) * (cuSize >> (j + 1));
                    dy += (k >> 1) * (cuSize >> (j + 1));
                }
                const int x = cu.ucCuX + dx, y = cu.ucCuY + dy, log2 = cuLog2 - depth;
                ASSERT_EQ(tu.ucTuX, x);
                ASSERT_EQ(tu.ucTuY, y);
                EXPECT_EQ(tu.ucTuIdx, idx);
                EXPECT_EQ(tu.ucDepth, depth);
                EXPECT_EQ(tu.ucLog2Size, log2);
                EXPECT_EQ(tu.ucLog2SizeC, log2 == 2 ? 2 : log2 - 1);
                EXPECT_EQ(tu.sArea, 1 << (2 * log2));
                EXPECT_EQ(tu.sAreaC, 1 << (2 * tu.ucLog2SizeC));
                EXPECT_EQ(tu.sLumaOffset, dy * 64 + dx);
                EXPECT_EQ(tu.sChromaOffset, dy / 2 * 32 + dx / 2);
                EXPECT_EQ(tu.sLumaOffsetCu, dy * cuSize + dx);
                EXPECT_EQ(tu.sChromaOffsetCu, dy / 2 * (cuSize / 2) + dx / 2);
                if (log2 >= 2) {
                    EXPECT_EQ(tu.sCoefOffset, 16 * (morton(x, y) - morton(cu.ucCuX, cu.ucCuY)));
                    // Alignment depth: how many levels the CU lies above the
                    // largest block (4x4 at least) starting at the TU's position.
                    int aligned = 6;
                    while (aligned > 2 && ((x | y) & ((1 << aligned) - 1) & 60)) aligned--;
                    const int align = std::max(0, cuLog2 - aligned);
                    EXPECT_EQ(tu.ucAlignDepth, align);
                    EXPECT_EQ(tu.ucAlignDepthM1, std::max(0, align - 1));
                }
                for (int k = 0; k <= depth; k++) EXPECT_EQ(tu.aucIdxByDepth[k], idx >> (2 * (depth - k)));
                const int quad = depth == 0 ? 0 : idx >> (2 * (depth - 1));
                EXPECT_EQ(tu.ucQuadIdx, quad);
                EXPECT_EQ(tu.ucQuadX, quad & 1);
                EXPECT_EQ(tu.ucQuadY, quad >> 1);
                EXPECT_EQ(tu.ucZero, 0);
                // Per partition, the PU that holds the TU's top-left sample.
                EXPECT_EQ(tu.acPuIdx[0], 0);
                EXPECT_EQ(tu.acPuIdx[1], dy >= cuSize / 2 ? 1 : 0);
                EXPECT_EQ(tu.acPuIdx[2], dx >= cuSize / 2 ? 1 : 0);
                EXPECT_EQ(tu.acPuIdx[3], (dy >= cuSize / 2) * 2 + (dx >= cuSize / 2));
                // The TU's cbf bits are disjoint from its siblings' and,
                // together, cover the CU's 16-bit mask.
                const uint32_t bits = (uint32_t(tu.usCbfMask) << tu.ucCbfShift) & 0xFFFF;
                EXPECT_NE(bits, 0u);
                EXPECT_EQ(covered & bits, 0u);
                covered |= bits;
                // A depth-2 TU's bit lies inside its depth-1 parent's bits.
                if (depth == 2) {
                    const TTransUnit& parent = cu.aMdRt[0].pTuByDepth[1][idx >> 2];
                    EXPECT_NE(bits & (uint32_t(parent.usCbfMask) << parent.ucCbfShift), 0u);
                }
                // Both transform trees hold the same geometry, each its own records.
                EXPECT_NE(&tu, &tu1);
                EXPECT_EQ(tu1.ucTuX, tu.ucTuX);
                EXPECT_EQ(tu1.ucTuY, tu.ucTuY);
                EXPECT_EQ(tu1.ucCbfShift, tu.ucCbfShift);
                EXPECT_EQ(tu1.sCoefOffset, tu.sCoefOffset);
                EXPECT_EQ(tu1.usNumNonZeroY, 0);
                EXPECT_EQ(tu1.abBitsCached[0], 0);
            }
            EXPECT_EQ(covered, 0xFFFFu) << "cu " << i << " depth " << depth;
        }
    }
}

TEST_F(CuTreeTest, RebuildClearsDecisionState) {
    build(64, 64);
    TCodingUnit& cu = cuAt(0, 16, 16, 4);
    cu.bSplitBetter = true;
    cu.atTuTree[1][3].usNumNonZeroY = 9;
    cu.atTuTree[0][0].abBitsCached[1] = 1;
    build(24, 40);  // a picture-size change rebuilds every tree
    EXPECT_FALSE(cu.bSplitBetter);
    EXPECT_EQ(cu.atTuTree[1][3].usNumNonZeroY, 0);
    EXPECT_EQ(cu.atTuTree[0][0].abBitsCached[1], 0);
    EXPECT_EQ(cu.aMdRt[1].pTuByDepth[1], &cu.atTuTree[1][1]);
}

}  // namespace
