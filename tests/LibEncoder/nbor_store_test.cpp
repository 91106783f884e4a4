// Neighbour stores: a chosen CU of the precomputed trees writes the records
// of its right column and bottom row into the CTB cache's grid and nothing
// else.  Each case is checked against a model that finds, for every written
// unit, the PU and the TU covering it by their rectangles.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CtbDefine.h"
#include "cuTree.h"
#include "encParam.h"
#include "nborStore.h"

using namespace h265_codec;

namespace {

// Fill value for all three fields of every grid entry; an entry that still holds it after a store
// call was not written by that call.
constexpr uint32_t kSentinel = 0x5A5A5A5A;

// Fixture with four CU trees laid out back to back in one vector, and one CTB cache; the last-CTB
// size of 24 by 40 is what the edge-tree cases rely on.
class NborStoreTest : public testing::Test {
protected:
    void SetUp() override {
        param.iLastCtbWidth = 24;
        param.iLastCtbHeight = 40;
        param.iMaxCuDepth = 3;
        info.pCtbCache = cache.get();
        InitCtbCacheGlobe(cache.get());
        TCodingUnit* roots[4];
        for (int t = 0; t < 4; t++) roots[t] = &nodes[t * kNumCuInTree];
        InitCuGroupInfos(&param, roots, &info);
        // The grid is filled after both init calls, so anything they wrote is replaced and only
        // the store under test can leave non-sentinel values.
        for (auto& row : cache->astNbor)
            for (TNborInfo& n : row) n = TNborInfo{kSentinel, MvFromWord(kSentinel), kSentinel};
    }
    // Linear search of tree t for the node at that position and size; a miss records a failure and
    // returns the root so the loop over cases goes on.
    TCodingUnit& cuAt(int t, int x, int y, int log2Size) {
        TCodingUnit* root = &nodes[t * kNumCuInTree];
        for (int i = 0; i < kNumCuInTree; i++)
            if (root[i].ucCuX == x && root[i].ucCuY == y && root[i].ucLog2Size == log2Size) return root[i];
        ADD_FAILURE() << "no node";
        return root[0];
    }
    // Maps a luma sample of the CTB to its 4x4 grid entry; the +1 skips row 0 and column 0, which
    // sit at -4, above and left of the CTB. Example: sample (28, 28) is astNbor[8][8].
    TNborInfo& unit(int x, int y) { return cache->astNbor[y / 4 + 1][x / 4 + 1]; }

    std::unique_ptr<TCtbCache> cache{new TCtbCache()};
    std::vector<TCodingUnit> nodes = std::vector<TCodingUnit>(4 * kNumCuInTree);
    TEncParam param = TEncParam();
    TCtbInfo info = TCtbInfo();
};

// One store call: tree index, CU top-left in CTB samples, CU log2 size, prediction kind, partition
// mode, TU split depth below the CU and merge flag.
struct StoreCase {
    int tree, x, y, log2Size;
    bool inter;
    int partMode;  // intra: 0 or 3 (8x8 only); inter: 0, 1, 2
    int tuDepth;
    bool merge;
};

std::string name(const StoreCase& c) {
    return std::string(c.inter ? "inter" : "intra") + " tree " + std::to_string(c.tree) + " at " +
           std::to_string(c.x) + "," + std::to_string(c.y) + " size " + std::to_string(1 << c.log2Size) +
           " part " + std::to_string(c.partMode) + " tu depth " + std::to_string(c.tuDepth) +
           (c.merge ? " merged" : "");
}

// The PU of the chosen partition holding luma sample (x, y) of the CTB.
const TPredUnit& coveringPu(const TCodingUnit& cu, int partMode, int x, int y) {
    // Part mode 0 has the single 2Nx2N PU, 1 the two 2NxN, 2 the two Nx2N and any other value the
    // four NxN; the covering PU is found by testing each rectangle.
    const TPredUnit* pus = partMode == 0 ? &cu.tPu2Nx2N
                           : partMode == 1 ? cu.atPu2NxN
                           : partMode == 2 ? cu.atPuNx2N
                                           : cu.atPuNxN;
    const int n = partMode == 0 ? 1 : partMode == 3 ? 4 : 2;
    for (int k = 0; k < n; k++) {
        const TPredUnit& p = pus[k];
        if (x >= p.ucPuX && x < p.ucPuX + (1 << p.ucLog2Width) && y >= p.ucPuY &&
            y < p.ucPuY + (1 << p.ucLog2Height))
            return p;
    }
    ADD_FAILURE() << "no PU covers " << x << "," << y;
    return pus[0];
}

// Depth d holds 4^d TUs, e.g. 16 at depth 2; the first whose square contains the sample is
// returned.
const TTransUnit& coveringTu(const TMdResult& r, int depth, int x, int y) {
    for (int k = 0; k < (1 << (2 * depth)); k++) {
        const TTransUnit& t = r.pTuByDepth[depth][k];
        if (x >= t.ucTuX && x < t.ucTuX + (1 << t.ucLog2Size) && y >= t.ucTuY &&
            y < t.ucTuY + (1 << t.ucLog2Size))
            return t;
    }
    ADD_FAILURE() << "no TU covers " << x << "," << y;
    return r.pTuByDepth[0][0];
}

TEST_F(NborStoreTest, WritesTheEdgeUnitsOfChosenCus) {
    const StoreCase cases[] = {
        // Intra, every size, at CTB corners and edges; NxN of an 8x8 CU.
        {0, 56, 56, 3, false, 0, 0, false}, {0, 0, 48, 4, false, 0, 0, false},
        {0, 32, 0, 5, false, 0, 0, false},  {0, 0, 0, 6, false, 0, 0, false},
        {0, 56, 0, 3, false, 3, 1, false},  {0, 0, 56, 3, false, 3, 1, false},
        // Inter, every table entry, all three partitions.
        {0, 0, 0, 3, true, 0, 0, true},     {0, 56, 8, 3, true, 2, 1, false},
        {0, 48, 48, 4, true, 1, 0, false},  {0, 16, 0, 4, true, 1, 1, false},
        {0, 0, 16, 4, true, 2, 2, false},   {0, 32, 32, 5, true, 0, 0, false},
        {0, 0, 32, 5, true, 2, 1, false},   {0, 32, 0, 5, true, 1, 2, false},
        {0, 0, 0, 6, true, 0, 1, false},    {0, 0, 0, 6, true, 1, 2, false},
        // CUs of the edge trees (last CTB column 24 wide, last row 40 high).
        {1, 16, 8, 3, true, 0, 0, false},   {3, 16, 32, 3, false, 3, 1, false},
        {2, 32, 32, 3, false, 0, 0, false}, {3, 0, 16, 4, true, 2, 1, false},
    };
    // Fixed seed so the random QPs, modes, vectors and coefficient counts repeat on every run.
    std::mt19937 rng(7);
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(name(c));
        // Calling SetUp per case refills the grid with the sentinel and rebuilds the tree links,
        // so one case's writes cannot pass as the next one's.
        SetUp();
        TCodingUnit& cu = cuAt(c.tree, c.x, c.y, c.log2Size);
        const int size = 1 << c.log2Size;
        TMdResult& best = *cu.pBestMdRt;
        best.bInterFlag = c.inter;
        best.bMergeFlag = c.merge;
        best.ucPartMode = uint8_t(c.partMode);
        // TU log2 size is the CU's minus the depth, e.g. a 32x32 CU at depth 2 gives 3, that is
        // 8x8 TUs.
        best.ucTuLog2Size = uint8_t(c.log2Size - c.tuDepth);
        // Merged cases get no luma cbf bits, so their units must come out uncoded.
        best.cbf.cbfY = c.merge ? 0 : uint16_t(rng());
        cu.cCuQp = int8_t(rng() % 52);
        cu.ucDepth = int8_t(6 - c.log2Size);
        TPredUnit* all[9] = {&cu.tPu2Nx2N, &cu.atPu2NxN[0], &cu.atPu2NxN[1], &cu.atPuNx2N[0],
                             &cu.atPuNx2N[1], &cu.atPuNxN[0], &cu.atPuNxN[1], &cu.atPuNxN[2],
                             &cu.atPuNxN[3]};
        for (TPredUnit* p : all) {
            p->cLumaMode = int8_t(rng() % 35);
            p->cRefIdx = int8_t(rng() % 4);
            p->mv = MVType{int16_t(rng()), int16_t(rng())};
        }
        for (int d = 0; d < 3; d++)
            for (int k = 0; k < (1 << (2 * d)); k++)
                best.pTuByDepth[d][k].usNumNonZeroY = uint16_t(rng() % 3);
        // The depth-0 count becomes 8 for cases with x bit 3 set (x = 56) and 0 otherwise, so the
        // intra coded bit is checked both set and clear; NxN cases read depth-1 TUs instead.
        if (!c.inter) best.pTuByDepth[0][0].usNumNonZeroY = uint16_t(c.x & 8);  // both ways over the cases

        // Inter index is TU depth plus 4 times (log2 CU minus 3), e.g. 16x16 at depth 2 gives 6;
        // intra index is log2 CU minus 3, plus 4 for NxN, since part mode 3 has bit 0 set.
        StoreNborFunc f = c.inter
            ? g_encStoreNborFuncsInter[(c.log2Size - best.ucTuLog2Size) + 4 * (c.log2Size - 3)]
            : g_encStoreNborFuncsIntra[(c.log2Size - 3) + 4 * (c.partMode & 1)];
        ASSERT_NE(f, nullptr);
        f(&cu);

        // Bits every written unit shares: CU depth (6 minus log2 size) at bit 0, part mode at bit
        // 2, merge at bit 6, TU log2 size at bit 7, QP at bit 25, and bit 31 set.
        const uint32_t common = uint32_t(6 - c.log2Size) | uint32_t(c.partMode) << 2 |
                                uint32_t(c.merge) << 6 | uint32_t(c.log2Size - c.tuDepth) << 7 |
                                uint32_t(cu.cCuQp) << 25 | 1u << 31;
        for (int r = 0; r < kNborRows; r++)
            for (int col = 0; col < kNborCols; col++) {
                const TNborInfo& n = cache->astNbor[r][col];
                // Column and row 0 map to -4, so units outside the CTB are also checked to stay
                // untouched.
                const int x = (col - 1) * 4, y = (r - 1) * 4;  // unit's top-left sample
                const bool inCu = x >= c.x && x < c.x + size && y >= c.y && y < c.y + size;
                // Only units in the CU's last 4-sample column or row are expected; an 8x8 CU at
                // (56, 56) thus writes (60, 56), (56, 60) and (60, 60).
                const bool edge = inCu && (x == c.x + size - 4 || y == c.y + size - 4);
                // The NxN store leaves the interior unit (0, 0) of the CU.
                const bool written = edge && !(c.partMode == 3 && x == c.x && y == c.y);
                SCOPED_TRACE("unit " + std::to_string(x) + "," + std::to_string(y));
                if (!written) {
                    EXPECT_EQ(n.uiInfo, kSentinel);
                    EXPECT_EQ(MvWord(n.mv), kSentinel);
                    EXPECT_EQ(n.uiExtra, kSentinel);
                    continue;
                }
                const TPredUnit& pu = coveringPu(cu, c.partMode, x, y);
                uint32_t expect = common;
                // Inter units add bit 4, a 1 at bit 10 where intra puts its luma mode, the PU's
                // reference index at bit 16, and at bit 24 whether cbfY has any bit of the
                // covering TU's mask shifted into place.
                if (c.inter) {
                    const TTransUnit& tu = coveringTu(best, c.tuDepth, x, y);
                    const bool coded = (best.cbf.cbfY & (tu.usCbfMask << tu.ucCbfShift)) != 0;
                    expect |= 1u << 4 | 1u << 10 | uint32_t(pu.cRefIdx) << 16 | uint32_t(coded) << 24;
                    EXPECT_EQ(n.mv, pu.mv);
                } else {
                    // Intra NxN reads the four depth-1 TUs, 2Nx2N the single depth-0 TU; bit 24 is
                    // set when that TU has any nonzero luma coefficient.
                    const TTransUnit& tu = coveringTu(best, c.partMode == 3 ? 1 : 0, x, y);
                    expect |= uint32_t(pu.cLumaMode) << 10 | uint32_t(tu.usNumNonZeroY != 0) << 24;
                    EXPECT_EQ(MvWord(n.mv), kSentinel) << "intra stores write no vector";
                }
                EXPECT_EQ(n.uiInfo, expect);
                // uiExtra is never touched by these stores, written units included.
                EXPECT_EQ(n.uiExtra, kSentinel);
            }
    }
}

// A merged 16x16 inter CU; fields are read back through UnpackNborInfo instead of by bit position,
// at the bottom-right unit, and the vector at the top of the right column.
TEST_F(NborStoreTest, SkippedCuCarriesMergeQpAndNoResidual) {
    TCodingUnit& cu = cuAt(0, 16, 16, 4);
    cu.cCuQp = 27;
    TMdResult& best = *cu.pBestMdRt;
    best.bInterFlag = 1;
    best.bMergeFlag = 1;
    best.ucTuLog2Size = 4;
    cu.tPu2Nx2N.mv = MVType{-5, 12};
    StoreNborInterP_16x16<0>(&cu);
    const TNborFields f = UnpackNborInfo(unit(28, 28).uiInfo);
    EXPECT_TRUE(f.inter);
    EXPECT_TRUE(f.merge);
    EXPECT_FALSE(f.cbfY);
    EXPECT_EQ(f.qp, 27);
    EXPECT_EQ(f.depth, 2);
    EXPECT_EQ(f.intraMode, 1);
    EXPECT_TRUE(f.coded);
    EXPECT_EQ(unit(28, 16).mv, (MVType{-5, 12}));
}

// 16x16 CU at (32, 16) split into two 16x8 PUs: the right column sits at x = 44, rows 16 and 20
// belong to the upper PU, rows 24 and 28 to the lower one, which also covers the whole bottom row.
TEST_F(NborStoreTest, UpperAndLowerVectorsOf2NxN) {
    TCodingUnit& cu = cuAt(0, 32, 16, 4);
    cu.pBestMdRt->bInterFlag = 1;
    cu.pBestMdRt->ucPartMode = 1;
    cu.pBestMdRt->ucTuLog2Size = 4;
    cu.atPu2NxN[0].mv = MVType{4, 4};
    cu.atPu2NxN[1].mv = MVType{-8, 0};
    cu.atPu2NxN[1].cRefIdx = 1;
    StoreNborInterP_16x16<0>(&cu);
    // Right column: upper half from PU 0, lower half and bottom row from PU 1.
    EXPECT_EQ(unit(44, 16).mv, (MVType{4, 4}));
    EXPECT_EQ(unit(44, 20).mv, (MVType{4, 4}));
    EXPECT_EQ(unit(44, 24).mv, (MVType{-8, 0}));
    EXPECT_EQ(unit(32, 28).mv, (MVType{-8, 0}));
    EXPECT_EQ(NborRefIdx(unit(44, 20).uiInfo), 0);
    EXPECT_EQ(NborRefIdx(unit(36, 28).uiInfo), 1);
}

// Pins the dispatch tables: intra by size and NxN, inter by 5 times log2 CU minus log2 TU minus
// 12, which equals the test's TU depth plus 4 times (log2 CU minus 3).
TEST(NborStoreTables, EntriesByIndexRule) {
    EXPECT_EQ(g_encStoreNborFuncsIntra[0], &StoreNborIntra_8x8_2Nx2N);
    EXPECT_EQ(g_encStoreNborFuncsIntra[3], &StoreNborIntra_64x64_2Nx2N);
    EXPECT_EQ(g_encStoreNborFuncsIntra[4], &StoreNborIntra_8x8_NxN);
    // 5 * log2 CU - log2 TU - 12.
    EXPECT_EQ(g_encStoreNborFuncsInter[5 * 6 - 5 - 12], &StoreNborInterP_64x64<1>);
    EXPECT_EQ(g_encStoreNborFuncsInter[5 * 5 - 5 - 12], &StoreNborInterP_32x32<0>);
    EXPECT_EQ(g_encStoreNborFuncsInter[5 * 3 - 3 - 12], &StoreNborInterP_8x8<0>);
    EXPECT_EQ(g_encStoreNborFuncsInter[5 * 4 - 2 - 12], &StoreNborInterP_16x16<2>);
    // Of the 32 inter entries exactly these ten are set: depths 0-1 for 8x8, 0-2 for 16x16 and
    // 32x32, 1-2 for 64x64; n walks the list as i rises.
    const int filled[] = {0, 1, 4, 5, 6, 8, 9, 10, 13, 14};
    int n = 0;
    for (int i = 0; i < 32; i++) {
        const bool expect = n < 10 && filled[n] == i;
        EXPECT_EQ(g_encStoreNborFuncsInter[i] != nullptr, expect) << i;
        if (expect) n++;
    }
    const int8_t puIdx[12] = {0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 0, 1};
    for (int i = 0; i < 12; i++) EXPECT_EQ(g_iPuIdx[i], puIdx[i]) << i;
}

}  // namespace
