// SAO parameter decision: offset refinement, edge and band estimates, the
// choice on synthetic CTBs (which must lower the distortion), merge costs
// and their strict tie rules, and the CTBs that stay off at picture edges.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CtbDefine.h"
#include "encGlobeVar.h"
#include "encParam.h"
#include "encSao.h"
#include "frameInfo.h"
#include "lambdaTables.h"
#include "memAlloc.h"
#include "picBuffer.h"
#include "picBufferRefPicture.h"
#include "saoReference.h"

using namespace h265_codec;

namespace {

// A picture of CTBs whose reconstruction and source samples a test draws.
class SaoPicture {
public:
    SaoPicture(int width, int height, int qp) : width_(width), height_(height) {
        pool_ = createMemPool();
        cols_ = (width + 63) / 64;
        rows_ = (height + 63) / 64;
        param_.pMemPool = pool_;
        param_.iPicWidth = width;
        param_.iPicHeight = height;
        param_.iPicWidthbyCtb = cols_;
        param_.iPicHeightbyCtb = rows_;
        param_.iLastCtbWidth = width - 64 * (cols_ - 1);
        param_.iLastCtbHeight = height - 64 * (rows_ - 1);
        param_.iQp = qp;
        rec_.reset(new SRefPicture(short(width), short(height), pool_, kRefPicAlign, kRefPicPadX, kRefPicPadY));
        memset(rec_->pYuv->pBufY, 128, size_t(rec_->pYuv->iBufSize));
        param_.pCurRecPic = rec_.get();
        addrs_.resize(size_t(cols_ * rows_));
        initCtbAddrInfoForSingleSlice(&param_, addrs_.data());
        records_.assign(size_t(cols_ * rows_), TSaoParam());
        info_ = createCtbInfo(&param_);
        info_->iQp = qp;  // the QP the CTB is coded at
        sao_.reset(new CEncSao(&param_, info_, records_.data()));
    }
    ~SaoPicture() {
        sao_.reset();
        destroyCtbInfo(info_);
        rec_.reset();
        deleteMemPool(pool_);
    }

    // Draws CTB (x, y): rec(c, i, j) and src(c, i, j) give component c's
    // samples at CTB position (i, j); the reconstruction around the CTB keeps
    // whatever it had.
    void draw(int x, int y, const std::function<int(int, int, int)>& rec,
              const std::function<int(int, int, int)>& src) {
        YUV* p = rec_->pYuv;
        TCtbCache* cache = info_->pCtbCache;
        for (int c = 0; c < 3; c++) {
            const int n = c ? 32 : 64, stride = c ? p->iStrideC : p->iStrideY;
            uint8_t* org = c == 0 ? p->pOrgY : (c == 1 ? p->pOrgU : p->pOrgV);
            uint8_t* s = c == 0 ? cache->aucSrcY : (c == 1 ? cache->aucSrcU : cache->aucSrcV);
            const int w = c ? width_ / 2 : width_, h = c ? height_ / 2 : height_;
            for (int j = 0; j < n; j++)
                for (int i = 0; i < n; i++) {
                    s[j * n + i] = uint8_t(src(c, i, j));
                    if (x * n + i < w && y * n + j < h) org[(y * n + j) * stride + x * n + i] = uint8_t(rec(c, i, j));
                }
        }
    }

    TSaoParam& decide(int x, int y) {
        info_->pCurAddr = &addrs_[size_t(y * cols_ + x)];
        sao_->modeDecisionCtb();
        return records_[size_t(y * cols_ + x)];
    }

    // Squared error of CTB (x, y) component c against the source, before
    // and after the standard's SAO with the CTB's record.
    void sse(int x, int y, int c, int64_t& before, int64_t& after) {
        const YUV* p = rec_->pYuv;
        const int w = c ? width_ / 2 : width_, h = c ? height_ / 2 : height_, n = c ? 32 : 64;
        const int stride = c ? p->iStrideC : p->iStrideY;
        const uint8_t* org = c == 0 ? p->pOrgY : (c == 1 ? p->pOrgU : p->pOrgV);
        sao_ref::Plane recP(w, h), out(w, h);
        for (int j = 0; j < h; j++)
            for (int i = 0; i < w; i++) recP(i, j) = org[j * stride + i];
        out.v = recP.v;
        const TSaoParam& r = records_[size_t(y * cols_ + x)];
        sao_ref::CtbSao s = {};
        const int type = r.saoTypeIdx[c ? 1 : 0];
        if (type != kSaoTypeOff) {
            s.SaoTypeIdx = type == kSaoTypeBand ? 1 : 2;
            s.SaoEoClass = type == kSaoTypeBand ? 0 : type;
            s.sao_band_position = r.saoBandPosition[c];
            for (int k = 0; k < 4; k++) s.SaoOffsetVal[k + 1] = r.saoOffset[c][k];
        }
        sao_ref::ctbModificationProcess(recP, out, x, y, n, s);
        const uint8_t* src = c == 0 ? info_->pCtbCache->aucSrcY
                                    : (c == 1 ? info_->pCtbCache->aucSrcU : info_->pCtbCache->aucSrcV);
        before = after = 0;
        for (int j = 0; j < n && y * n + j < h; j++)
            for (int i = 0; i < n && x * n + i < w; i++) {
                const int d0 = src[j * n + i] - recP(x * n + i, y * n + j);
                const int d1 = src[j * n + i] - out(x * n + i, y * n + j);
                before += d0 * d0;
                after += d1 * d1;
            }
    }

    int lambda() const { return g_lambdaSSDforSAO[info_->iQp]; }

    TEncParam param_ = TEncParam();
    TCtbInfo* info_ = nullptr;
    std::unique_ptr<CEncSao> sao_;
    std::vector<TSaoParam> records_;

private:
    int width_, height_, cols_, rows_;
    TMemPool* pool_ = nullptr;
    std::unique_ptr<SRefPicture> rec_;
    std::vector<TAddr> addrs_;
};

class SaoDecisionTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(InitEncGlobeVar(nullptr), 0u); }
};

int flat(int, int, int) { return 120; }

// --- Offset estimates ----------------------------------------------------------

struct IterCase {
    int typeFlag, start, count, diffSum, lambda;
    int offset, cost;
};

TEST_F(SaoDecisionTest, OffsetRefinementKeepsTheCheapestMagnitude) {
    const IterCase cases[] = {
        {0, 3, 100, 250, 10, 2, -570},  // 3 costs -560, 2 costs -570, 1 costs -380
        {0, 0, 100, 10, 10, 0, 10},     // no estimate: offset 0 at the entry cost
        {1, 1, 10, 3, 100, 0, 100},     // 1 costs 304, more than offset 0
        {1, -2, 50, -100, 5, -2, -180}, // band offsets pay one more bin
        {0, 2, 10, 20, 10, 2, -10},     // 2 and 1 tie: the larger magnitude stays
        {0, -3, 4, -20, 1, -3, -80},    // -3: 36 - 120 + 4
    };
    SaoPicture pic(64, 64, 30);
    for (const IterCase& c : cases) {
        SCOPED_TRACE("start " + std::to_string(c.start) + " n " + std::to_string(c.count) + " s " +
                     std::to_string(c.diffSum));
        pic.sao_->m_iLambda = c.lambda;
        int offset = c.start, cost = c.lambda;
        pic.sao_->estIterOffset(c.typeFlag, offset, c.count, c.diffSum, cost);
        EXPECT_EQ(offset, c.offset);
        EXPECT_EQ(cost, c.cost);
    }
}

TEST_F(SaoDecisionTest, EdgeOffsetsKeepTheirCategorySigns) {
    SaoPicture pic(64, 64, 30);
    CEncSao& s = *pic.sao_;
    s.m_iLambda = 10;
    const int counts[4] = {100, 0, 40, 10}, sums[4] = {-50, 7, -100, 5};
    for (int k = 0; k < 4; k++) {
        s.m_aiEoCount[0][1][k] = counts[k];
        s.m_aiEoDiff[0][1][k] = sums[k];
    }
    int offsets[4];
    // Category 1 with a negative sum and category 4 with a positive one get
    // 0 without a search, an empty category 0; category 3 starts at -3 and
    // settles on -2.
    EXPECT_EQ(s.EoTypeDistEstimation(0, 1, offsets), 10 + 10 - 210 + 10);
    EXPECT_EQ(offsets[0], 0);
    EXPECT_EQ(offsets[1], 0);
    EXPECT_EQ(offsets[2], -2);
    EXPECT_EQ(offsets[3], 0);
    // Positive categories: (s + n / 2) / n, clamped to 3.
    s.m_aiEoCount[0][1][0] = 10;
    s.m_aiEoDiff[0][1][0] = 100;
    s.m_aiEoCount[0][1][2] = 0;
    EXPECT_EQ(s.EoTypeDistEstimation(0, 1, offsets), (90 - 600 + 40) + 10 + 10 + 10);
    EXPECT_EQ(offsets[0], 3);
    EXPECT_EQ(offsets[2], 0);
}

TEST_F(SaoDecisionTest, BandWindowNeverReachesBand31) {
    SaoPicture pic(64, 64, 30);
    CEncSao& s = *pic.sao_;
    s.m_iLambda = 10;
    int offsets[32], position = 0;
    // Nothing anywhere: every window costs 4 lambda, the first wins.
    memset(s.m_aiBoCount, 0, sizeof(s.m_aiBoCount));
    memset(s.m_aiBoDiff, 0, sizeof(s.m_aiBoDiff));
    EXPECT_EQ(s.BoTypeDistEstimation(0, position, offsets), 40);
    EXPECT_EQ(position, 0);
    // Large gains in bands 30 and 31: the window may only start at 27, and
    // band 31's gain stays out.
    s.m_aiBoCount[0][30] = 100;
    s.m_aiBoDiff[0][30] = 200;
    s.m_aiBoCount[0][31] = 1000;
    s.m_aiBoDiff[0][31] = -3000;
    position = 0;
    const int cost30 = 100 * 4 - 2 * 200 * 2 + 10 * 4;  // offset 2
    EXPECT_EQ(s.BoTypeDistEstimation(0, position, offsets), 30 + cost30);
    EXPECT_EQ(position, 27);
    EXPECT_EQ(offsets[30], 2);
    EXPECT_EQ(offsets[31], -3) << "estimated, but outside every window";
    // Gains in bands 10 and 12 tie with a window at 9 and one at 10: the
    // lowest start wins.
    memset(s.m_aiBoCount, 0, sizeof(s.m_aiBoCount));
    memset(s.m_aiBoDiff, 0, sizeof(s.m_aiBoDiff));
    s.m_aiBoCount[0][10] = s.m_aiBoCount[0][12] = 50;
    s.m_aiBoDiff[0][10] = s.m_aiBoDiff[0][12] = -100;
    position = 0;
    s.BoTypeDistEstimation(0, position, offsets);
    EXPECT_EQ(position, 9);
    EXPECT_EQ(offsets[10], -2);
}

// --- Decisions on synthetic CTBs --------------------------------------------

struct SyntheticCase {
    const char* name;
    std::function<int(int, int, int)> rec, src;
    int typeY, typeC;
    std::vector<int> offsetsY;  // expected luma offsets (empty: not checked)
};

TEST_F(SaoDecisionTest, SyntheticCtbsGetOffsetsThatLowerDistortion) {
    const SyntheticCase cases[] = {
        {"source 2 above the reconstruction in bands 10 and 11 (windows 8 to 10 tie, 8 wins)",
         [](int, int i, int j) { return 80 + ((i + j) & 15); },
         [](int, int i, int j) { return 82 + ((i + j) & 15); }, kSaoTypeBand, kSaoTypeBand, {0, 0, 2, 2}},
        {"vertical stripes whose extremes overshoot by 2",
         [](int, int i, int) { return (i & 1) ? 112 : 98; }, [](int, int i, int) { return (i & 1) ? 110 : 100; },
         kSaoTypeEdge0, kSaoTypeEdge0, {2, 0, 0, -2}},
        {"checkerboard: both edge classes cost the same and class 0, tried first, stays",
         [](int, int i, int j) { return ((i + j) & 1) ? 112 : 98; },
         [](int, int i, int j) { return ((i + j) & 1) ? 110 : 100; }, kSaoTypeEdge0, kSaoTypeEdge0, {2, 0, 0, -2}},
        {"horizontal stripes whose minima undershoot by 3",
         [](int, int, int j) { return (j & 1) ? 150 : 97; }, [](int, int, int j) { return (j & 1) ? 150 : 100; },
         kSaoTypeEdge1, kSaoTypeEdge1, {3, 0, 0, 0}},
        {"luma only: chroma exact",
         [](int c, int i, int j) { return c ? 60 : 200 + ((i * 3 + j) & 7); },
         [](int c, int i, int j) { return c ? 60 : 197 + ((i * 3 + j) & 7); }, kSaoTypeBand, kSaoTypeOff, {}},
        {"exact reconstruction stays off", [](int, int i, int j) { return (i * 7 + j * 3) & 255; },
         [](int, int i, int j) { return (i * 7 + j * 3) & 255; }, kSaoTypeOff, kSaoTypeOff, {}},
    };
    for (const SyntheticCase& c : cases) {
        SCOPED_TRACE(c.name);
        SaoPicture pic(64, 64, 27);
        pic.draw(0, 0, c.rec, c.src);
        const TSaoParam& r = pic.decide(0, 0);
        EXPECT_EQ(r.saoTypeIdx[0], c.typeY);
        EXPECT_EQ(r.saoTypeIdx[1], c.typeC);
        EXPECT_EQ(r.saoMergeLeftFlag + r.saoMergeUpFlag, 0) << "the first CTB has nothing to merge with";
        if (!c.offsetsY.empty()) {
            for (int k = 0; k < 4; k++) EXPECT_EQ(r.saoOffset[0][k], c.offsetsY[size_t(k)]) << "offset " << k;
        }
        if (r.saoTypeIdx[0] == kSaoTypeBand) {
            EXPECT_LE(r.saoBandPosition[0], 27);
        }
        for (int comp = 0; comp < 3; comp++) {
            int64_t before, after;
            pic.sse(0, 0, comp, before, after);
            if (r.saoTypeIdx[comp ? 1 : 0] == kSaoTypeOff) {
                EXPECT_EQ(after, before);
            } else {
                EXPECT_LT(after, before) << "component " << comp;
            }
        }
    }
}

// A CTB cut by the picture's right edge, or in a last row below 32 samples,
// stays off: it merges with an off left CTB, else with an off CTB above,
// else codes off itself.
TEST_F(SaoDecisionTest, EdgeCtbsStayOff) {
    struct Case {
        int width, height, x, y;
        bool leftOff, upOff;
        int mergeLeft, mergeUp;
    };
    const Case cases[] = {
        {136, 128, 2, 1, true, true, 1, 0},  {136, 128, 2, 1, false, true, 0, 1},
        {136, 128, 2, 1, false, false, 0, 0}, {136, 128, 2, 0, false, false, 0, 0},
        {192, 72, 1, 1, false, true, 0, 1},   {192, 72, 0, 1, false, false, 0, 0},
        {192, 72, 0, 1, false, true, 0, 1},   {136, 72, 2, 1, true, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " CTB " + std::to_string(c.x) +
                     "," + std::to_string(c.y));
        SaoPicture pic(c.width, c.height, 30);
        const int cols = (c.width + 63) / 64;
        for (TSaoParam& r : pic.records_) {
            r.saoTypeIdx[0] = kSaoTypeBand;
            r.saoTypeIdx[1] = kSaoTypeEdge1;
        }
        if (c.x > 0 && c.leftOff)
            pic.records_[size_t(c.y * cols + c.x - 1)].saoTypeIdx[0] =
                pic.records_[size_t(c.y * cols + c.x - 1)].saoTypeIdx[1] = kSaoTypeOff;
        if (c.y > 0 && c.upOff)
            pic.records_[size_t((c.y - 1) * cols + c.x)].saoTypeIdx[0] =
                pic.records_[size_t((c.y - 1) * cols + c.x)].saoTypeIdx[1] = kSaoTypeOff;
        // A CTB with something to gain, which an edge CTB must not take.
        pic.draw(c.x, c.y, [](int, int i, int j) { return 80 + ((i + j) & 15); },
                 [](int, int i, int j) { return 83 + ((i + j) & 15); });
        const TSaoParam& r = pic.decide(c.x, c.y);
        EXPECT_EQ(r.saoTypeIdx[0], kSaoTypeOff);
        EXPECT_EQ(r.saoTypeIdx[1], kSaoTypeOff);
        EXPECT_EQ(r.saoMergeLeftFlag, c.mergeLeft);
        EXPECT_EQ(r.saoMergeUpFlag, c.mergeUp);
    }
}

// Statistics cover rows 1..59 (chroma 1..29) of a CTB, in the last CTB row
// rows 1..height - 3 (chroma 1..(height - 2) / 2 - 1), and columns 1..60
// (chroma 1..28).
TEST_F(SaoDecisionTest, StatisticsRegion) {
    const struct {
        int height, y, lumaRows, chromaRows;
    } cases[] = {{128, 0, 59, 29}, {104, 1, 37, 18}, {96, 1, 29, 14}, {128, 1, 61, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE("height " + std::to_string(c.height) + " row " + std::to_string(c.y));
        SaoPicture pic(128, c.height, 30);
        pic.draw(0, c.y, [](int, int i, int j) { return (i * 5 + j * 11) & 255; }, flat);
        pic.decide(0, c.y);
        const int rows[3] = {c.lumaRows, c.chromaRows, c.chromaRows};
        const int cols[3] = {60, 28, 28};
        for (int comp = 0; comp < 3; comp++) {
            int bands = 0, edges0 = 0;
            for (int b = 0; b < 32; b++) bands += pic.sao_->m_aiBoCount[comp][b];
            for (int k = 0; k < 4; k++) edges0 += pic.sao_->m_aiEoCount[comp][0][k];
            EXPECT_EQ(bands, rows[comp] * cols[comp]) << "component " << comp;
            EXPECT_LE(edges0, bands);
        }
    }
}

// --- Merges ----------------------------------------------------------------

TEST_F(SaoDecisionTest, MergeCostIsTheDistortionChange) {
    SaoPicture pic(64, 64, 30);
    CEncSao& s = *pic.sao_;
    const int n[4] = {10, 20, 5, 4}, d[4] = {20, -30, 0, 8};
    for (int k = 0; k < 4; k++) {
        s.m_aiBoCount[0][5 + k] = n[k];
        s.m_aiBoDiff[0][5 + k] = d[k];
        s.m_aiEoCount[1][1][k] = n[k];
        s.m_aiEoDiff[1][1][k] = d[k];
        s.m_aiEoCount[2][1][k] = 2 * n[k];
        s.m_aiEoDiff[2][1][k] = 0;
    }
    TSaoParam nb = TSaoParam();
    nb.saoTypeIdx[0] = kSaoTypeBand;
    nb.saoBandPosition[0] = 5;
    const int8_t yo[4] = {1, -1, 0, 2};
    memcpy(nb.saoOffset[0], yo, 4);
    nb.saoTypeIdx[1] = kSaoTypeOff;
    // (10 - 40) + (-20 + 60) x -1 + 0 + (8 - 16) x 2
    EXPECT_EQ(s.CheckMerge(&nb), -30 - 40 - 16);
    nb.saoTypeIdx[1] = kSaoTypeEdge1;
    const int8_t co[4] = {1, 0, 0, -1}, cr[4] = {2, 0, 0, 0};
    memcpy(nb.saoOffset[1], co, 4);
    memcpy(nb.saoOffset[2], cr, 4);
    // Cb: (10 - 40) + (4 + 16); Cr: 20 x 4.
    EXPECT_EQ(s.CheckMerge(&nb), -86 + (-30 + 20) + 80);
    nb.saoTypeIdx[0] = nb.saoTypeIdx[1] = kSaoTypeOff;
    EXPECT_EQ(s.CheckMerge(&nb), 0);
}

// With this CTB exact (own cost: lambda for luma, lambda for chroma, and one
// more lambda below the first row), a neighbour whose offsets add k to the
// squared error wins only when strictly cheaper: k < 2 lambda on the left,
// k + lambda < 3 lambda above.
TEST_F(SaoDecisionTest, MergesWinOnlyWhenStrictlyCheaper) {
    const int qp = 22;  // lambda 13
    for (int up = 0; up < 2; up++)
        for (int delta = -1; delta <= 1; delta++) {
            SCOPED_TRACE(std::string(up ? "above" : "left") + " merge, cost 2 lambda + " + std::to_string(delta));
            SaoPicture pic(128, 128, qp);
            const int lambda = pic.lambda();
            ASSERT_EQ(lambda, 13);
            const int pixels = 2 * lambda + delta;  // band-5 pixels inside the region
            const int x = up ? 0 : 1, y = up ? 1 : 0;
            TSaoParam& nb = pic.records_[0];  // left of (1, 0) and above (0, 1)
            nb = TSaoParam();
            nb.saoTypeIdx[0] = kSaoTypeBand;
            nb.saoTypeIdx[1] = kSaoTypeOff;
            nb.saoBandPosition[0] = 5;
            nb.saoOffset[0][0] = 1;
            auto rec = [pixels](int c, int i, int j) {
                if (c) return 200;
                const int idx = (j - 1) * 60 + (i - 1);
                return (j >= 1 && j <= 59 && i >= 1 && i <= 60 && idx < pixels) ? 40 : 200;
            };
            pic.draw(x, y, rec, rec);
            const TSaoParam& r = pic.decide(x, y);
            const bool merged = delta < 0;
            EXPECT_EQ(r.saoMergeLeftFlag, (!up && merged) ? 1 : 0);
            EXPECT_EQ(r.saoMergeUpFlag, (up && merged) ? 1 : 0);
            EXPECT_EQ(r.saoTypeIdx[0], merged ? kSaoTypeBand : kSaoTypeOff);
            if (merged) {
                EXPECT_EQ(r.saoBandPosition[0], 5);
                EXPECT_EQ(r.saoOffset[0][0], 1);
            }
        }
}

// An off left CTB costs nothing to merge with and wins over an own choice
// that costs more; a first-column CTB looks only up; in the first row only
// left.
// Under rate control or adaptive quantisation the CTB's QP differs from the
// picture's: the lambda follows the CTB (a wavefront row's CTB QP reaches
// the decision only through the CTB's state).
TEST_F(SaoDecisionTest, LambdaFollowsTheCtbQpNotThePictureQp) {
    struct Case {
        int pictureQp, ctbQp;
    } cases[] = {{51, 22}, {20, 40}, {30, 30}};
    for (const Case& c : cases) {
        SaoPicture pic(128, 128, c.pictureQp);
        pic.info_->iQp = c.ctbQp;
        auto ramp = [](int, int i, int j) { return (i * 3 + j * 5) & 255; };
        pic.draw(1, 1, ramp, [](int, int i, int j) { return ((i * 3 + j * 5) & 255) ^ 1; });
        pic.decide(1, 1);
        EXPECT_EQ(pic.sao_->m_iLambda, g_lambdaSSDforSAO[c.ctbQp]) << c.pictureQp << " " << c.ctbQp;
    }
}

TEST_F(SaoDecisionTest, OffNeighboursAndPictureBorders) {
    SaoPicture pic(128, 128, 30);
    for (TSaoParam& r : pic.records_) r = TSaoParam();
    pic.records_[0].saoTypeIdx[0] = pic.records_[0].saoTypeIdx[1] = kSaoTypeOff;
    auto same = [](int, int i, int j) { return (i * 3 + j * 5) & 255; };
    pic.draw(1, 0, same, same);
    TSaoParam r = pic.decide(1, 0);
    EXPECT_EQ(r.saoMergeLeftFlag, 1);
    EXPECT_EQ(r.saoMergeUpFlag, 0);
    // First column, second row: the record above is off.
    pic.draw(0, 1, same, same);
    r = pic.decide(0, 1);
    EXPECT_EQ(r.saoMergeLeftFlag, 0);
    EXPECT_EQ(r.saoMergeUpFlag, 1);
    // The first CTB never merges.
    pic.draw(0, 0, same, same);
    r = pic.decide(0, 0);
    EXPECT_EQ(r.saoMergeLeftFlag + r.saoMergeUpFlag, 0);
    EXPECT_EQ(r.saoTypeIdx[0], kSaoTypeOff);
}

}  // namespace
