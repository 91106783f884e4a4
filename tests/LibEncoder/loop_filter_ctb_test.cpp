// The per-CTB loop-filter driver on whole pictures coded CTB by CTB: after
// the last CTB the picture equals the model's deblocking followed by the
// standard's SAO with the parameters the driver chose, every CTB is
// SAO-filtered exactly when its deblocked samples have become final, and the
// switches turn each filter off on its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EncLoopFilter.h"
#include "encGlobeVar.h"
#include "loopFilterPicture.h"
#include "saoReference.h"

using namespace h265_codec;
using namespace lf_test;

namespace {

class LoopFilterCtbTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(InitEncGlobeVar(nullptr), 0u); }
};

// The standard's variables of one CTB component from its record.
sao_ref::CtbSao ctbSaoOf(const TSaoParam& r, int comp) {
    sao_ref::CtbSao s = {};
    const int type = r.saoTypeIdx[comp ? 1 : 0];
    if (type == kSaoTypeOff) return s;
    s.SaoTypeIdx = type == kSaoTypeBand ? 1 : 2;
    s.SaoEoClass = type == kSaoTypeBand ? 0 : type;
    s.sao_band_position = r.saoBandPosition[comp];
    for (int k = 0; k < 4; k++) s.SaoOffsetVal[k + 1] = r.saoOffset[comp][k];
    return s;
}

// SAO of the whole picture with the chosen records.
void applySaoModel(const Plane in[3], Plane out[3], const LoopFilterPicture& pic) {
    for (int c = 0; c < 3; c++) {
        sao_ref::Plane rec(in[c].w, in[c].h), sao(in[c].w, in[c].h);
        rec.v = in[c].v;
        sao.v = in[c].v;
        for (const TAddr& a : pic.addrs_)
            sao_ref::ctbModificationProcess(rec, sao, a.ctbX, a.ctbY, c ? 32 : 64,
                                            ctbSaoOf(pic.saoParams_[size_t(a.ctbAddr)], c));
        out[c] = in[c];
        out[c].v = sao.v;
    }
}

struct Geometry {
    int width, height;
    uint32_t seed;
};

const Geometry kGeometries[] = {
    {64, 64, 21},    // one CTB
    {64, 200, 22},   // one CTB column
    {200, 64, 23},   // one CTB row
    {192, 128, 24},  // whole CTBs
    {136, 104, 25},  // last column 8 wide, last row 40 high
    {128, 72, 26},   // last row 8 high
    {256, 256, 27},
};

std::string name(const Geometry& g) { return std::to_string(g.width) + "x" + std::to_string(g.height); }

TEST_F(LoopFilterCtbTest, PictureEqualsDeblockingThenSao) {
    int sao = 0;
    for (const Geometry& g : kGeometries) {
        SCOPED_TRACE(name(g));
        LoopFilterPicture pic(g.width, g.height, true);
        pic.setRandomDecisions(g.seed);
        pic.param_.iQp = 22;
        CLoopFilterCtb lf(&pic.param_, pic.info_);
        ASSERT_TRUE(lf.isValid());
        ASSERT_NE(lf.m_pEncSao, nullptr);
        ASSERT_NE(lf.m_pSaoApply, nullptr);
        lf.reconfig();
        lf.InitOnTaskStart();
        pic.run([&](TCtbInfo*) { EXPECT_EQ(lf.Execute(), 0); });

        Plane deblocked[3] = {pic.unfiltered_[0], pic.unfiltered_[1], pic.unfiltered_[2]};
        model::DeblockPicture(deblocked, pic.units_, 0, 0);
        Plane expect[3];
        applySaoModel(deblocked, expect, pic);
        for (int c = 0; c < 3; c++) EXPECT_EQ(pic.picturePlane(c).v, expect[c].v) << "plane " << c;
        for (const TSaoParam& r : pic.saoParams_) sao += r.saoTypeIdx[0] != kSaoTypeOff;
    }
    EXPECT_GT(sao, 10) << "too few CTBs with SAO to test the application";
}

// CTB (a, b) is final, and so SAO-filtered, once CTB (a + 1, b + 1) has been
// deblocked, the last CTB of a row once the CTB below it has, and the last
// row once its last CTB has.  After each Execute every filtered CTB holds its
// final samples, and every CTB not yet filtered whose SAO changes samples
// does not.
TEST_F(LoopFilterCtbTest, SaoFollowsTheCtbsWhoseSamplesAreFinal) {
    const Geometry cases[] = {{64, 200, 31}, {200, 64, 32}, {192, 192, 33}, {136, 104, 34}, {64, 64, 35}};
    for (const Geometry& g : cases) {
        SCOPED_TRACE(name(g));
        // A first pass gives the final picture; a second identical pass is
        // watched CTB by CTB.
        Plane final[3];
        for (int pass = 0; pass < 2; pass++) {
            LoopFilterPicture pic(g.width, g.height, true);
            pic.setRandomDecisions(g.seed);
            pic.param_.iQp = 22;
            CLoopFilterCtb lf(&pic.param_, pic.info_);
            lf.reconfig();
            lf.InitOnTaskStart();
            if (pass == 0) {
                pic.run([&](TCtbInfo*) { lf.Execute(); });
                for (int c = 0; c < 3; c++) final[c] = pic.picturePlane(c);
                continue;
            }
            const int W = pic.cols_, H = pic.rows_;
            int filteredSome = 0, pendingSome = 0;
            pic.run([&](TCtbInfo* info) {
                lf.Execute();
                const int x = info->pCurAddr->ctbX, y = info->pCurAddr->ctbY;
                const Plane now = pic.picturePlane(0);
                for (int b = 0; b < H; b++)
                    for (int a = 0; a < W; a++) {
                        const bool done = b < y - 1 || (b == y - 1 && (a < x || x == W - 1)) ||
                                          (x == W - 1 && y == H - 1);
                        int differ = 0;
                        for (int j = 64 * b; j < std::min(64 * b + 64, g.height); j++)
                            for (int i = 64 * a; i < std::min(64 * a + 64, g.width); i++)
                                differ += now.at(i, j) != final[0].at(i, j);
                        const TSaoParam& r = pic.saoParams_[size_t(b * W + a)];
                        if (done) {
                            EXPECT_EQ(differ, 0) << "CTB " << a << "," << b << " after CTB " << x << "," << y;
                            filteredSome++;
                        } else if ((b < y || (b == y && a <= x)) && r.saoTypeIdx[0] != kSaoTypeOff) {
                            // Decided but not filtered yet: SAO still to come.
                            const bool changes = [&] {
                                for (int j = 64 * b; j < std::min(64 * b + 64, g.height); j++)
                                    for (int i = 64 * a; i < std::min(64 * a + 64, g.width); i++)
                                        if (pic.unfiltered_[0].at(i, j) != final[0].at(i, j)) return true;
                                return false;
                            }();
                            if (changes) {
                                EXPECT_GT(differ, 0) << "CTB " << a << "," << b << " filtered early, after CTB "
                                                     << x << "," << y;
                                pendingSome++;
                            }
                        }
                    }
            });
            EXPECT_GT(filteredSome, 0);
            if (W > 1 || H > 1) {
                EXPECT_GT(pendingSome, 0) << "the order was not observable";
            }
        }
    }
}

TEST_F(LoopFilterCtbTest, SaoOffOnlyDeblocks) {
    LoopFilterPicture pic(136, 104, false);
    pic.setRandomDecisions(41);
    CLoopFilterCtb lf(&pic.param_, pic.info_);
    EXPECT_TRUE(lf.isValid());
    EXPECT_EQ(lf.m_pEncSao, nullptr);
    EXPECT_EQ(lf.m_pSaoApply, nullptr);
    lf.reconfig();
    lf.InitOnTaskStart();
    pic.run([&](TCtbInfo*) { EXPECT_EQ(lf.Execute(), 0); });
    Plane expect[3] = {pic.unfiltered_[0], pic.unfiltered_[1], pic.unfiltered_[2]};
    model::DeblockPicture(expect, pic.units_, 0, 0);
    for (int c = 0; c < 3; c++) EXPECT_EQ(pic.picturePlane(c).v, expect[c].v) << "plane " << c;
}

// With deblocking off the SAO decision and application work on the
// reconstruction as stored; switching SAO off after construction stops it.
TEST_F(LoopFilterCtbTest, SwitchesAreReadAtEveryCtb) {
    for (int saoOn = 0; saoOn < 2; saoOn++) {
        SCOPED_TRACE(saoOn ? "SAO on, deblocking off" : "both off after construction");
        LoopFilterPicture pic(192, 128, true);
        pic.setRandomDecisions(42);
        pic.param_.iQp = 22;
        CLoopFilterCtb lf(&pic.param_, pic.info_);
        lf.reconfig();
        lf.InitOnTaskStart();
        pic.param_.bDeblock = 0;
        pic.param_.bSao = uint8_t(saoOn);
        pic.run([&](TCtbInfo*) { lf.Execute(); });
        Plane expect[3];
        if (saoOn) {
            applySaoModel(pic.unfiltered_, expect, pic);
        } else {
            for (int c = 0; c < 3; c++) expect[c] = pic.unfiltered_[c];
        }
        for (int c = 0; c < 3; c++) EXPECT_EQ(pic.picturePlane(c).v, expect[c].v) << "plane " << c;
        if (saoOn) {
            int changed = 0;
            for (int c = 0; c < 3; c++) changed += pic.picturePlane(c).v != pic.unfiltered_[c].v;
            EXPECT_GT(changed, 0);
        }
    }
}

}  // namespace
