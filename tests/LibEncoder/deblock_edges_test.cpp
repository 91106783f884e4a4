// Deblocking edges and boundary strengths of the CTB-by-CTB filter.
//
// Strengths are observed on a checkerboard of 8x8 luma (4x4 chroma) blocks
// of 100 and 104 with every CU at QP 25: there a segment of strength 2 moves
// its q0 sample by 2 (strong filter, tC 2), strength 1 by 1 (normal filter,
// tC 1), strength 0 not at all, and chroma moves only with strength 2 on the
// 16-sample grid.  Sample values are compared with a literal whole-picture
// model of the standard's deblocking (loopFilterPicture.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encDeblockFilter.h"
#include "loopFilterPicture.h"

using namespace h265_codec;
using namespace lf_test;

namespace {

void deblockCtb(LoopFilterPicture& pic, TCtbInfo* info) {
    CtbDeblockFilterVer(&pic.param_, info);
    CtbDeblockFilterHor(&pic.param_, info);
}

// The strength a luma segment at (x, y) of a vertical (ver) or horizontal
// edge was filtered with, read from its p0 and q0 on a line of the segment
// that the other direction's filters leave alone: the strong filter moves
// them by 2 and 1 (3 together), the normal filter with tC 1 by 1 each, no
// filtering by 0.  -1 for any other change.
int lumaChange(const Plane& before, const Plane& after, bool ver, int x, int y) {
    int qx = x, qy = y;
    if (ver)
        qy = (y % 8 == 0) ? y + 3 : y;
    else
        qx = (x % 8 == 0) ? x + 3 : x;
    int sum = std::abs(after.at(qx, qy) - before.at(qx, qy));
    if ((ver ? x : y) > 0) {
        const int px = ver ? qx - 1 : qx, py = ver ? qy : qy - 1;
        sum += std::abs(after.at(px, py) - before.at(px, py));
    }
    return sum == 3 ? 2 : (sum == 2 ? 1 : (sum == 0 ? 0 : -1));
}

// Whether a chroma q0 sample of the segment changed, in Cb or Cr.
bool chromaChanged(const Plane before[3], const Plane after[3], bool ver, int x, int y) {
    int cx = x / 2, cy = y / 2;
    int& along = ver ? cy : cx;
    if (along % 8 == 0) along++;  // away from the other direction's chroma edges
    for (int c = 1; c < 3; c++)
        if (after[c].at(cx, cy) != before[c].at(cx, cy)) return true;
    return false;
}

// The strength the standard gives the segment at luma (x, y), 0 where there
// is no transform or prediction block edge.
int expectedBs(const LoopFilterPicture& pic, bool ver, int x, int y) {
    const int w4 = pic.width_ / 4;
    const Unit& q = pic.units_[size_t((y / 4) * w4 + x / 4)];
    const Unit& p = pic.units_[size_t((ver ? y / 4 : y / 4 - 1) * w4 + (ver ? x / 4 - 1 : x / 4))];
    if (p.tu == q.tu && p.pu == q.pu) return 0;
    return model::BoundaryStrength(p, q, p.tu != q.tu);
}

// --- Whole pictures against the model --------------------------------------

struct PictureCase {
    int width, height;
    uint32_t seed;
    int betaOffset, tcOffset;  // slice offsets in QP units (twice the coded values)
};

TEST(DeblockEdges, WholePictureEqualsTheModel) {
    const PictureCase cases[] = {
        {192, 128, 1, 0, 0},   {136, 104, 2, 0, 0},   {64, 64, 3, 0, 0},    {200, 72, 4, 6, -4},
        {72, 200, 5, -12, 12}, {128, 40, 6, 12, 2},   {256, 192, 7, -2, 0}, {64, 8, 8, 0, 0},
        {8, 64, 9, 0, 0},      {136, 136, 10, 4, 12},
    };
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " seed " + std::to_string(c.seed));
        LoopFilterPicture pic(c.width, c.height, false);
        pic.setRandomDecisions(c.seed);
        pic.sh_.slice_beta_offset = int8_t(c.betaOffset);
        pic.sh_.slice_tc_offset = int8_t(c.tcOffset);
        pic.run([&](TCtbInfo* info) { deblockCtb(pic, info); });

        Plane expect[3] = {pic.unfiltered_[0], pic.unfiltered_[1], pic.unfiltered_[2]};
        model::DeblockPicture(expect, pic.units_, c.betaOffset, c.tcOffset);
        int changed = 0;
        for (int comp = 0; comp < 3; comp++) {
            const Plane got = pic.picturePlane(comp);
            for (int y = 0; y < got.h; y++)
                for (int x = 0; x < got.w; x++) {
                    changed += got.at(x, y) != pic.unfiltered_[comp].at(x, y);
                    ASSERT_EQ(got.at(x, y), expect[comp].at(x, y))
                        << "plane " << comp << " at " << x << "," << y << " before "
                        << pic.unfiltered_[comp].at(x, y);
                }
        }
        if (c.width > 8 && c.height > 8) {
            EXPECT_GT(changed, 0) << "the picture should have filtered edges";
        }
    }
}

// --- Strengths of random layouts ---------------------------------------------

TEST(DeblockEdges, StrengthOfEverySegmentFollowsTheRules) {
    const PictureCase cases[] = {{192, 128, 11, 0, 0}, {136, 104, 12, 0, 0}, {128, 192, 13, 0, 0}};
    for (const PictureCase& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        LoopFilterPicture pic(c.width, c.height, false);
        pic.setRandomDecisions(c.seed);
        pic.fixedQp = 25;
        pic.setCheckerboard(true);
        pic.run([&](TCtbInfo* info) { deblockCtb(pic, info); });
        Plane after[3] = {pic.picturePlane(0), pic.picturePlane(1), pic.picturePlane(2)};
        int counts[3] = {};
        for (int dir = 0; dir < 2; dir++) {
            const bool ver = dir == 0;
            for (int e = 8; e < (ver ? c.width : c.height); e += 8)
                for (int s = 0; s < (ver ? c.height : c.width); s += 4) {
                    const int x = ver ? e : s, y = ver ? s : e;
                    const int bs = expectedBs(pic, ver, x, y);
                    counts[bs]++;
                    ASSERT_EQ(lumaChange(pic.unfiltered_[0], after[0], ver, x, y), bs)
                        << (ver ? "vertical" : "horizontal") << " edge at " << x << "," << y;
                    ASSERT_EQ(chromaChanged(pic.unfiltered_, after, ver, x, y), bs == 2 && e % 16 == 0)
                        << (ver ? "vertical" : "horizontal") << " chroma edge at " << x << "," << y;
                }
        }
        for (int bs = 0; bs < 3; bs++) EXPECT_GT(counts[bs], 20) << "few segments of strength " << bs;
    }
}

// --- Hand-made layouts -------------------------------------------------------

// One scripted CU of a 128x64 picture (two CTBs); CUs not listed are inter
// 2Nx2N without coefficients and with zero motion.
struct ScriptCu {
    int ctb, x, y, log2Size;
    bool intra;
    int partMode, tuDepth;
    uint16_t cbfY;
    PuChoice pu0, pu1;
};

struct Expect {
    bool ver;
    int x, y;  // luma position in the picture
    int bs;
};

struct HandCase {
    const char* name;
    std::vector<ScriptCu> cus;
    std::vector<Expect> expects;
};

const PuChoice kZero{0, 0, 0};

TEST(DeblockEdges, StrengthOfHandMadeLayouts) {
    const HandCase cases[] = {
        {"motion differing by (3,-3) is not filtered",
         {{0, 32, 0, 5, false, 0, 0, 0, {0, 3, -3}, kZero}},
         {{true, 32, 0, 0}, {true, 32, 28, 0}, {true, 64, 0, 0}}},
        {"motion differing by (4,0) is filtered with strength 1",
         {{0, 32, 0, 5, false, 0, 0, 0, {0, 4, 0}, kZero}},
         {{true, 32, 0, 1}, {true, 32, 28, 1}, {true, 64, 4, 1}, {false, 36, 32, 1}, {false, 28, 32, 0}}},
        {"motion differing by (0,-4) is filtered",
         {{0, 0, 32, 5, false, 0, 0, 0, {0, 0, -4}, kZero}},
         {{false, 0, 32, 1}, {false, 28, 32, 1}, {true, 32, 32, 1}}},
        {"a different reference picture is filtered",
         {{0, 32, 32, 5, false, 0, 0, 0, {1, 0, 0}, kZero}},
         {{true, 32, 32, 1}, {false, 32, 32, 1}, {false, 60, 32, 1}, {true, 64, 32, 1}}},
        {"coded luma coefficients on one side are filtered",
         {{0, 32, 0, 5, false, 0, 0, 0xFFFF, kZero, kZero}},
         {{true, 32, 0, 1}, {true, 64, 16, 1}, {false, 32, 32, 1}, {false, 60, 32, 1}}},
        {"intra beside inter: strength 2, chroma on the 16-sample grid only",
         {{0, 8, 8, 3, true, 0, 0, 0, kZero, kZero}},
         {{true, 8, 8, 2}, {true, 16, 8, 2}, {false, 8, 8, 2}, {false, 8, 16, 2}, {true, 8, 16, 0}}},
        {"intra 32x32 beside 8x8 neighbours, each with its own segment",
         {{0, 32, 32, 5, true, 0, 0, 0, kZero, kZero},
          {0, 24, 32, 3, false, 0, 0, 0, {0, 8, 8}, kZero},
          {0, 24, 40, 3, true, 0, 0, 0, kZero, kZero}},
         {{true, 32, 32, 2}, {true, 32, 40, 2}, {true, 32, 48, 2}, {true, 24, 32, 1}, {true, 24, 40, 2},
          {false, 24, 40, 2}, {false, 60, 32, 2}, {true, 64, 32, 2}}},
        {"inner 8x8 transform edges of a 32x32 CU follow their coefficients",
         {{1, 0, 0, 5, false, 0, 2, 0x0001, kZero, kZero}},
         {{true, 72, 0, 1}, {true, 80, 0, 0}, {false, 64, 8, 1}, {false, 72, 8, 0}, {true, 72, 8, 0}}},
        {"16x16 CU with 4x4 transform blocks: its middle edges at 8",
         {{0, 16, 16, 4, false, 0, 2, 0x0008, kZero, kZero}},
         {{true, 24, 16, 0}, {true, 24, 20, 1}, {false, 16, 24, 0}, {false, 20, 24, 1}}},
        {"Nx2N prediction edge: motion decides, coefficients do not",
         {{0, 16, 0, 4, false, 2, 0, 0xFFFF, kZero, {0, 4, 4}}, {0, 32, 0, 4, false, 2, 0, 0xFFFF, kZero, kZero}},
         {{true, 24, 0, 1}, {true, 24, 12, 1}, {true, 40, 0, 0}, {true, 40, 12, 0}, {true, 32, 0, 1}}},
        {"2NxN prediction edge in the deferred columns",
         {{0, 48, 0, 4, false, 1, 0, 0, kZero, {0, -4, 0}}},
         {{false, 48, 8, 1}, {false, 60, 8, 1}, {false, 60, 16, 1}, {false, 60, 32, 0}}},
        {"CTB edge and the left CTB's deferred columns over an 8x8 grid",
         {{0, 56, 16, 3, true, 0, 0, 0, kZero, kZero},
          {0, 56, 24, 3, false, 0, 1, 0, {0, 0, 4}, kZero},
          {1, 0, 0, 6, false, 0, 1, 0, {0, -4, 0}, kZero}},
         {{false, 60, 16, 2}, {false, 60, 24, 2}, {false, 60, 32, 1}, {false, 56, 32, 1}, {true, 64, 0, 1},
          {true, 64, 16, 2}, {true, 64, 24, 1}, {true, 56, 16, 2}}},
        {"picture borders are never filtered",
         {{0, 0, 0, 3, true, 0, 0, 0, kZero, kZero}},
         {{true, 0, 0, 0}, {true, 0, 4, 0}, {false, 0, 0, 0}, {false, 4, 0, 0}, {true, 8, 0, 2}}},
    };
    for (const HandCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoopFilterPicture pic(128, 64, false);
        pic.setCheckerboard(true);
        pic.setDecider([&](int ctbX, int, const TCodingUnit* cu, CuChoice& s) {
            bool inside = false;
            for (const ScriptCu& sc : c.cus) {
                if (sc.ctb != ctbX) continue;
                if (sc.x == cu->ucCuX && sc.y == cu->ucCuY && sc.log2Size == cu->ucLog2Size) {
                    s.intra = sc.intra;
                    s.partMode = sc.partMode;
                    s.tuDepth = sc.tuDepth;
                    s.cbfY = sc.cbfY;
                    s.pu[0] = sc.pu0;
                    s.pu[1] = sc.pu1;
                    return true;
                }
                const int size = 1 << cu->ucLog2Size;
                inside |= sc.x >= cu->ucCuX && sc.x < cu->ucCuX + size && sc.y >= cu->ucCuY &&
                          sc.y < cu->ucCuY + size;
            }
            return !inside;
        });
        pic.run([&](TCtbInfo* info) { deblockCtb(pic, info); });
        Plane after[3] = {pic.picturePlane(0), pic.picturePlane(1), pic.picturePlane(2)};
        for (const Expect& e : c.expects) {
            SCOPED_TRACE(std::string(e.ver ? "vertical" : "horizontal") + " edge at " + std::to_string(e.x) + "," +
                         std::to_string(e.y));
            if ((e.ver ? e.x : e.y) > 0) {
                EXPECT_EQ(expectedBs(pic, e.ver, e.x, e.y), e.bs) << "the model's strength";
            }
            EXPECT_EQ(lumaChange(pic.unfiltered_[0], after[0], e.ver, e.x, e.y), e.bs);
            EXPECT_EQ(chromaChanged(pic.unfiltered_, after, e.ver, e.x, e.y),
                      e.bs == 2 && (e.ver ? e.x : e.y) % 16 == 0);
        }
    }
}

// --- Deferral of the last four columns ---------------------------------------

// After the first CTB of a row only, the horizontal edges over its last four
// columns are untouched and their strengths are kept in the cache; the next
// CTB filters them.  In the last CTB row of height 40 the deferred walk stops
// at row 40.
TEST(DeblockEdges, LastFourColumnsWaitForTheNextCtb) {
    LoopFilterPicture pic(128, 40, false);
    pic.setCheckerboard(true);
    pic.setDecider([](int ctbX, int, const TCodingUnit* cu, CuChoice& s) {
        if (ctbX == 0 && cu->ucLog2Size == 3) {
            s.intra = (cu->ucCuX == 56 && cu->ucCuY == 16);
            s.pu[0] = PuChoice{0, (cu->ucCuY & 8) ? 4 : 0, 0};
            return true;
        }
        return ctbX == 1 || cu->ucLog2Size == 3;
    });
    Plane afterFirst;
    uint8_t kept[16] = {};
    pic.run([&](TCtbInfo* info) {
        deblockCtb(pic, info);
        if (info->pCurAddr->ctbX == 0) {
            afterFirst = pic.picturePlane(0);
            memcpy(kept, info->pCtbCache->aucBsRight, sizeof(kept));
        }
    });
    const Plane final0 = pic.picturePlane(0);
    // Rows 8, 24 and 32: motion differs (strength 1); row 16: the intra CU's
    // top edge (strength 2); row 24: its bottom edge (strength 2).
    const int rows[] = {8, 16, 24, 32};
    const int bsOf[] = {1, 2, 2, 1};
    for (int k = 0; k < 4; k++) {
        const int y = rows[k];
        SCOPED_TRACE("row " + std::to_string(y));
        EXPECT_EQ(kept[y / 4], bsOf[k]);
        EXPECT_EQ(lumaChange(pic.unfiltered_[0], afterFirst, false, 56, y), bsOf[k]);
        EXPECT_EQ(lumaChange(pic.unfiltered_[0], afterFirst, false, 60, y), 0) << "deferred";
        EXPECT_EQ(lumaChange(pic.unfiltered_[0], final0, false, 60, y), bsOf[k]) << "done by the next CTB";
    }
    Plane expect[3] = {pic.unfiltered_[0], pic.unfiltered_[1], pic.unfiltered_[2]};
    model::DeblockPicture(expect, pic.units_, 0, 0);
    for (int comp = 0; comp < 3; comp++) EXPECT_EQ(pic.picturePlane(comp).v, expect[comp].v) << "plane " << comp;
}

// Threshold indices are clipped: QP 51 with a beta offset of +12 uses beta'
// of Q 51, QP 0 with -12 beta' of Q 0, and the tC index stays inside 0..53.
TEST(DeblockEdges, ThresholdTablesAndClipping) {
    EXPECT_EQ(uiBetaTable[15], 0);
    EXPECT_EQ(uiBetaTable[16], 6);
    EXPECT_EQ(uiBetaTable[28], 18);
    EXPECT_EQ(uiBetaTable[29], 20);
    EXPECT_EQ(uiBetaTable[51], 64);
    EXPECT_EQ(uiTCTable[17], 0);
    EXPECT_EQ(uiTCTable[18], 1);
    EXPECT_EQ(uiTCTable[27], 2);
    EXPECT_EQ(uiTCTable[47], 13);
    EXPECT_EQ(uiTCTable[53], 24);
    const int qps[] = {0, 51};
    const int offsets[] = {-12, 12};
    for (int qp : qps)
        for (int off : offsets) {
            SCOPED_TRACE("QP " + std::to_string(qp) + " offsets " + std::to_string(off));
            LoopFilterPicture pic(128, 64, false);
            pic.setRandomDecisions(uint32_t(qp + off + 100));
            pic.fixedQp = qp;
            pic.sh_.slice_beta_offset = int8_t(off);
            pic.sh_.slice_tc_offset = int8_t(off);
            pic.run([&](TCtbInfo* info) { deblockCtb(pic, info); });
            Plane expect[3] = {pic.unfiltered_[0], pic.unfiltered_[1], pic.unfiltered_[2]};
            model::DeblockPicture(expect, pic.units_, off, off);
            for (int comp = 0; comp < 3; comp++)
                EXPECT_EQ(pic.picturePlane(comp).v, expect[comp].v) << "plane " << comp;
        }
}

}  // namespace
